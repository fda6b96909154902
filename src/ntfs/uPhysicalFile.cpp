/*
 * Serves a raw volume or image as a read-only stream. A drive name is mapped to its device path,
 * any other name is opened as given, and Read, ReadThrough and Size each open the descriptor first
 * if it is not open yet. Read goes through one 64 KiB window: a position outside the window
 * refills it with a single pread starting at that position, so sequential small reads touch the
 * device once per window. ReadThrough reads straight into the caller's buffer and leaves the
 * window as it was.
 */
#include "uPhysicalFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "uDiskUtils.h"
#include "uFSError.h"

TPhysicalFile::TPhysicalFile(const std::string& AName)
    : FCacheBuf(MemoryEx::AllocMem(CacheSize)), FName(AName) {}

TPhysicalFile::~TPhysicalFile() {
  MemoryEx::FreeMem(FCacheBuf);
  Close();
}

std::string TPhysicalFile::DevicePathOf(const std::string& AName) {
  char Letter = 0;
  if (IsDriveName(AName, Letter)) return DriveDevicePath(Letter);
  return AName;
}

int TPhysicalFile::OpenPath(const std::string& AName) {
  const std::string Path = DevicePathOf(AName);
  if (Path.empty()) return -1;
  int Fd;
  do {
    Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (Fd < 0 && errno == EINTR);
  return Fd;
}

bool TPhysicalFile::Exists(const std::string& AName) {
  int Fd = OpenPath(AName);
  if (Fd < 0) return false;
  ::close(Fd);
  return true;
}

void TPhysicalFile::Open() {
  if (Opened()) return;
  // Cleared so that a name with no device path, where open is never called, raises with error 0
  // rather than a stale one.
  errno = 0;
  FHandle = OpenPath(FName);
  if (FHandle < 0) {
    FHandle = -1;
    throw NoDriveException("Drive is not available.", errno);
  }
  // A folder opens for reading too, and would then read as an empty volume.
  struct stat St {};
  if (::fstat(FHandle, &St) == 0 && S_ISDIR(St.st_mode)) {
    Close();
    throw NoDriveException("Drive is not available.", EISDIR);
  }
}

void TPhysicalFile::Close() {
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
}

int64_t TPhysicalFile::Size() {
  Open();
  struct stat St {};
  if (::fstat(FHandle, &St) != 0) return 0;
  // A block device reports st_size 0, so its size comes from BLKGETSIZE64; a failed fstat or ioctl
  // gives 0.
  if (S_ISBLK(St.st_mode)) {
    uint64_t Bytes = 0;
    if (::ioctl(FHandle, BLKGETSIZE64, &Bytes) != 0) return 0;
    return static_cast<int64_t>(Bytes);
  }
  return St.st_size;
}

int64_t TPhysicalFile::Read(int64_t AOffset, int64_t ASize, void* ADest) {
  Open();
  auto Dest = static_cast<uint8_t*>(ADest);
  int64_t Position = AOffset, Remaining = ASize, Total = 0;
  if (Position < 0) return 0;
  while (Remaining > 0) {
    // Example: with the window at [0, 65536), Read(65500, 100) copies 36 bytes, then 65536 falls
    // outside, the window is refilled from 65536 and the other 64 bytes follow.
    if (Position < FCacheStart || Position >= FCacheStart + FCacheSize) {
      ssize_t Got;
      do {
        Got = ::pread(FHandle, FCacheBuf.Ptr, CacheSize, Position);
      } while (Got < 0 && errno == EINTR);
      // A failed read leaves the window as it was; the caller sees a short count.
      if (Got <= 0) break;
      ++FDeviceReads;
      FCacheStart = Position;
      FCacheSize = Got;
    }
    // Bounded by the window's end, which falls short of 64 KiB near the end of the device.
    const int64_t N = std::min(Remaining, FCacheStart + FCacheSize - Position);
    std::memcpy(Dest, FCacheBuf.Ptr + (Position - FCacheStart), static_cast<size_t>(N));
    Dest += N;
    Position += N;
    Remaining -= N;
    Total += N;
  }
  return Total;
}

int64_t TPhysicalFile::ReadThrough(int64_t AOffset, int64_t ASize, void* ADest) {
  Open();
  if (AOffset < 0 || ASize <= 0) return 0;
  auto Dest = static_cast<uint8_t*>(ADest);
  int64_t Total = 0;
  // pread may return fewer bytes than asked; the loop goes on until all are in, and stops at end
  // of data (0) or an error.
  while (Total < ASize) {
    ssize_t Got;
    do {
      Got = ::pread(FHandle, Dest + Total, static_cast<size_t>(ASize - Total), AOffset + Total);
    } while (Got < 0 && errno == EINTR);
    if (Got <= 0) break;
    ++FDeviceReads;
    Total += Got;
  }
  return Total;
}
