#include "uSourceGuard.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "ntfs/uDiskUtils.h"

namespace fs = std::filesystem;

namespace {
// A sysfs attribute is at most a page, a backing file's name at most PATH_MAX; the
// mount table of a crowded container host runs to a few megabytes.
constexpr size_t MaxAttributeSize = PATH_MAX + 64;
constexpr size_t MaxMountInfoSize = size_t(16) << 20;
constexpr size_t MaxBlockDevices = 65536;
constexpr size_t MaxDiskEntries = 4096;
// The kernel's dev_t: 12 bits of major, 20 of minor.
constexpr uint64_t MaxMajor = (uint64_t(1) << 12) - 1;
constexpr uint64_t MaxMinor = (uint64_t(1) << 20) - 1;

TFileId IdOf(const struct stat& ASt) {
  return TFileId{true, static_cast<uint64_t>(ASt.st_dev), static_cast<uint64_t>(ASt.st_ino)};
}

// A sysfs attribute without its final line break; false when it is no plain file or
// longer than any attribute could be.
bool ReadAttribute(const std::string& APath, std::string& AText) {
  int Fd;
  do {
    // A fifo in a fake or damaged tree must not stall the check.
    Fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (Fd < 0 && errno == EINTR);
  if (Fd < 0) return false;
  struct TFd {
    int Fd;
    ~TFd() { ::close(Fd); }
  } Guard{Fd};
  struct stat St {};
  if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) return false;
  AText.clear();
  char Buffer[4096];
  for (;;) {
    const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return false;
    if (N == 0) break;
    AText.append(Buffer, static_cast<size_t>(N));
    if (AText.size() > MaxAttributeSize) return false;
  }
  if (!AText.empty() && AText.back() == '\n') AText.pop_back();
  return true;
}

// "major:minor" as sysfs and the mount table write a device number.
bool ParseDeviceNumber(const std::string& AText, uint64_t& ANumber) {
  size_t I = 0;
  const auto Digits = [&](uint64_t& AValue, uint64_t AMax) {
    const size_t Start = I;
    AValue = 0;
    for (; I < AText.size() && AText[I] >= '0' && AText[I] <= '9'; ++I) {
      AValue = AValue * 10 + uint64_t(AText[I] - '0');
      if (AValue > AMax) return false;
    }
    return I > Start;
  };
  uint64_t Major = 0, Minor = 0;
  if (!Digits(Major, MaxMajor) || I >= AText.size() || AText[I++] != ':' ||
      !Digits(Minor, MaxMinor) || I != AText.size())
    return false;
  ANumber = makedev(static_cast<unsigned>(Major), static_cast<unsigned>(Minor));
  return true;
}

bool ReadDeviceNumber(const std::string& ADir, uint64_t& ANumber) {
  std::string Text;
  return ReadAttribute(ADir + "/dev", Text) && ParseDeviceNumber(Text, ANumber);
}

struct TBlockNode {
  std::string Name;
  uint64_t Number = 0;
};

// The entry names of a folder, at most AMax of them (sysfs links are followed).
std::vector<std::string> EntryNames(const std::string& ADir, size_t AMax) {
  std::vector<std::string> Names;
  std::error_code Ec;
  for (fs::directory_iterator It(ADir, Ec);
       !Ec && It != fs::directory_iterator() && Names.size() < AMax; It.increment(Ec))
    Names.push_back(It->path().filename().string());
  return Names;
}

// The disks of the block layer (partitions live below their disk).
std::vector<TBlockNode> WholeDisks(const TSystemView& AView) {
  std::vector<TBlockNode> Disks;
  for (std::string& Name : EntryNames(AView.SysBlock, MaxBlockDevices)) {
    uint64_t Number = 0;
    if (ReadDeviceNumber(AView.SysBlock + "/" + Name, Number))
      Disks.push_back({std::move(Name), Number});
  }
  return Disks;
}

// A disk's folder also holds "device", "holders", "queue"...; some of those carry a
// "dev" of their own (an NVMe controller's is a character device), so only entries
// named after the disk and marked as partitions count.
std::vector<TBlockNode> PartitionsOf(const TSystemView& AView, const std::string& ADisk) {
  std::vector<TBlockNode> Parts;
  const std::string DiskDir = AView.SysBlock + "/" + ADisk;
  std::string Ignored;
  for (std::string& Name : EntryNames(DiskDir, MaxDiskEntries)) {
    uint64_t Number = 0;
    if (Name.size() > ADisk.size() && Name.compare(0, ADisk.size(), ADisk) == 0 &&
        ReadAttribute(DiskDir + "/" + Name + "/partition", Ignored) &&
        ReadDeviceNumber(DiskDir + "/" + Name, Number))
      Parts.push_back({std::move(Name), Number});
  }
  return Parts;
}

// The file behind a loop device. The kernel names it by the path it has now, or adds
// " (deleted)" once that name is unlinked. The text is looked up as written: a file now
// found at the name with " (deleted)" cut off would be another file, and the inode
// comparison rejects whatever else stands at the full text.
TFileId BackingFileOf(const TSystemView& AView, const std::string& ADisk) {
  std::string Path;
  if (!ReadAttribute(AView.SysBlock + "/" + ADisk + "/loop/backing_file", Path) || Path.empty())
    return {};
  return FileIdOf(Path);
}

// Everything whose contents are the source's bytes.
struct TBacking {
  std::set<uint64_t> Devices;  // block devices
  std::set<std::string> Nodes; // their paths, as a mount table may name them
  TFileId File;                // the image file, when there is one
};

void AddDisk(const TSystemView& AView, const TBlockNode& ADisk, TBacking& ABacking) {
  ABacking.Devices.insert(ADisk.Number);
  ABacking.Nodes.insert(AView.DevDir + "/" + ADisk.Name);
  for (const TBlockNode& Part : PartitionsOf(AView, ADisk.Name)) {
    ABacking.Devices.insert(Part.Number);
    ABacking.Nodes.insert(AView.DevDir + "/" + Part.Name);
  }
}

// Whether a mount source names one of the backing devices or the image file itself.
// A relative source (tmpfs, server:/share) is no path of this system; looking it up
// would ask the current folder.
bool MadeFrom(const std::string& ASource, const TBacking& ABacking) {
  if (ABacking.Nodes.count(ASource)) return true;
  if (ASource.empty() || ASource[0] != '/') return false;
  struct stat St {};
  if (::stat(ASource.c_str(), &St) != 0) return false;
  if (S_ISBLK(St.st_mode)) return ABacking.Devices.count(St.st_rdev) != 0;
  return S_ISREG(St.st_mode) && SameFile(ABacking.File, IdOf(St));
}

} // namespace

TFileId FileIdOf(const std::string& APath) {
  struct stat St {};
  if (APath.empty() || ::stat(APath.c_str(), &St) != 0) return {};
  return IdOf(St);
}

TFileId FileIdOf(int ADirFd, const std::string& AName) {
  struct stat St {};
  if (AName.empty() || ::fstatat(ADirFd, AName.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return IdOf(St);
}

bool SameFile(const TFileId& A, const TFileId& B) {
  return A.Valid && B.Valid && A.Device == B.Device && A.Inode == B.Inode;
}

std::set<uint64_t> FileSystemsBackedBy(const std::string& ASourcePath, const TSystemView& AView) {
  struct stat St {};
  if (ASourcePath.empty() || ::stat(ASourcePath.c_str(), &St) != 0) return {};
  const bool Device = S_ISBLK(St.st_mode);
  if (!Device && !S_ISREG(St.st_mode)) return {};

  const std::vector<TBlockNode> Disks = WholeDisks(AView);
  TBacking Backing;
  if (Device) {
    Backing.Devices.insert(St.st_rdev);
    Backing.Nodes.insert(ASourcePath);
    // A whole disk takes its partitions along; a loop device its file, which may be
    // mounted on its own or through other loops.
    for (const TBlockNode& Disk : Disks)
      if (Disk.Number == St.st_rdev) {
        AddDisk(AView, Disk, Backing);
        Backing.File = BackingFileOf(AView, Disk.Name);
      }
  } else {
    Backing.File = IdOf(St);
  }
  if (Backing.File.Valid)
    for (const TBlockNode& Disk : Disks)
      if (SameFile(BackingFileOf(AView, Disk.Name), Backing.File)) AddDisk(AView, Disk, Backing);

  std::string Mounts = AView.MountInfo ? AView.MountInfo() : SystemVolumeSource().MountInfo();
  if (Mounts.size() > MaxMountInfoSize) {
    const size_t LastLine = Mounts.rfind('\n', MaxMountInfoSize - 1);
    Mounts.resize(LastLine == std::string::npos ? 0 : LastLine + 1);
  }
  // A kernel mount carries its device's own number; a FUSE mount a number of its own,
  // known only by its source.
  std::set<uint64_t> Result = Backing.Devices;
  for (const TMountEntry& Mount : ParseMountInfo(Mounts)) {
    uint64_t Number = 0;
    if (ParseDeviceNumber(Mount.Number, Number) && !Result.count(Number) &&
        MadeFrom(Mount.Source, Backing))
      Result.insert(Number);
  }
  return Result;
}

bool TargetLiesOnSource(const std::string& ASourcePath, const std::string& ATarget,
                        const TSystemView& AView) {
  if (ATarget.empty()) return false;
  const TFileId Folder = FileIdOf(NearestExisting(ATarget).string());
  return Folder.Valid && FileSystemsBackedBy(ASourcePath, AView).count(Folder.Device) != 0;
}

std::filesystem::path NearestExisting(const std::string& APath) {
  std::error_code Ec;
  fs::path P = fs::absolute(fs::path(APath), Ec);
  if (Ec) P = fs::path(APath);
  while (!P.empty()) {
    if (fs::is_directory(P, Ec)) return P;
    const fs::path Parent = P.parent_path();
    if (Parent == P) break;
    P = Parent;
  }
  return fs::path("/");
}
