#pragma once
#include <cstdint>
#include <string>

// rmOriginal: the folders the files lived in on the volume, rebuilt under the target.
enum TRestoreMode : uint8_t { rmTree = 0, rmFlat = 1, rmOriginal = 2 };
// The spelling is the one stored files and callers know.
enum TResolveConflictMode : uint8_t { rcmOvewrite = 0, rcmRename = 1, rcmDontSave = 2 };

// What the target-directory page sees of the application context.
class ISupportTargetDir {
public:
  virtual ~ISupportTargetDir() = default;
  virtual void SetTargetDir(const std::string& AValue) = 0;
  virtual std::string GetTargetDir() = 0;
  virtual bool TargetDirIsValid(const std::string& AValue) = 0;
  virtual TRestoreMode GetRestoreMode() = 0;
  virtual void SetRestoreMode(TRestoreMode AValue) = 0;
  virtual TResolveConflictMode GetResolveConflictMode() = 0;
  virtual void SetResolveConflictMode(TResolveConflictMode AValue) = 0;
};
