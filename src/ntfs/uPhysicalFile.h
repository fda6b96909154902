#pragma once
#include <atomic>
#include <string>

#include "foundation/uMemoryEx.h"
#include "foundation/uStreamEx.h"

// The engine's one way to the disk: a read-only stream over a raw volume (a
// block device or a volume image file) served through a 64 KiB read window.
// The source is only ever opened for reading.
class TPhysicalFile final : public IStreamEx {
public:
  static constexpr int32_t CacheSize = 65536;

  explicit TPhysicalFile(const std::string& AName);
  ~TPhysicalFile() override;
  TPhysicalFile(const TPhysicalFile&) = delete;
  TPhysicalFile& operator=(const TPhysicalFile&) = delete;

  // Whether the name opens; never raises.
  static bool Exists(const std::string& AName);

  int64_t Read(int64_t AOffset, int64_t ASize, void* ADest) override;
  // Straight from the device into ADest, the window neither used nor changed.
  int64_t ReadThrough(int64_t AOffset, int64_t ASize, void* ADest) override;
  int64_t Size() override;

  const std::string& Name() const { return FName; }
  int Handle() const { return FHandle; }
  bool Opened() const { return FHandle >= 0; }
  // Device reads that went past the window (for tests of the window's behaviour).
  int64_t DeviceReads() const { return FDeviceReads; }

private:
  void Open();
  void Close();
  // A drive letter and a colon maps through the drive table; any other name is a path.
  static std::string DevicePathOf(const std::string& AName);
  static int OpenPath(const std::string& AName);

  TMem FCacheBuf;
  int64_t FCacheStart = 0;
  int64_t FCacheSize = 0;
  std::string FName;
  int FHandle = -1;
  // Counted from the sweep's reading thread too.
  std::atomic<int64_t> FDeviceReads = 0;
};
