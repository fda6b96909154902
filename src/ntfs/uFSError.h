#pragma once
#include <string>

#include "foundation/uException.h"

// Conditions of the disk and its file system.
class FSError : public Exception {
public:
  explicit FSError(const std::string& AMessage) : Exception(AMessage) {}
};

class CustomDriveException : public FSError {
public:
  explicit CustomDriveException(const std::string& AMessage) : FSError(AMessage) {}
};

// The device cannot be opened.
class NoDriveException : public CustomDriveException {
public:
  explicit NoDriveException(const std::string& AMessage = "Drive is not available.",
                            int ASystemError = 0)
      : CustomDriveException(AMessage), SystemError(ASystemError) {}
  // The operating system's reason (an errno value), 0 when there is none.
  int SystemError;
};
