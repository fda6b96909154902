#pragma once
// The settings archive: a ZIP archive whose entry "settings.xml" is protected with the
// traditional PKWARE encryption, opened in memory.
#include <string>

#include "foundation/uException.h"

// Not a ZIP archive, no such entry, a wrong password or damaged data.
class ESettingsArchiveError : public Exception {
public:
  using Exception::Exception;
};

// The bytes of the entry AEntry of the archive AArchive, decrypted with APassword.
std::string ExtractArchiveEntry(const std::string& AArchive, const std::string& AEntry,
                                const std::string& APassword);
