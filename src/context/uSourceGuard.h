#pragma once
// Whether a recovery target would write into the volume being recovered from. The
// source may be a block device or an image file; an image file can be mounted through
// a loop device or by a FUSE driver (ntfs-3g) straight on the file, and either way a
// target inside that mount overwrites the very clusters the recovery reads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

// A file's identity: the device it lies on and its inode. Names are no identity: one
// file has as many paths as it has links, and the mount table spells them its own way.
struct TFileId {
  bool Valid = false;
  uint64_t Device = 0;
  uint64_t Inode = 0;
};
// stat() (follows links); Valid is false when it fails.
TFileId FileIdOf(const std::string& APath);
// fstatat() without following a link in the last component.
TFileId FileIdOf(int ADirFd, const std::string& AName);
// Both valid and the same file.
bool SameFile(const TFileId& A, const TFileId& B);

// Where the system is looked at; tests point these at a fake tree and a mount table.
struct TSystemView {
  std::string SysBlock = "/sys/block";
  std::string DevDir = "/dev";
  // The mount table in the format of /proc/self/mountinfo; when empty, the system's.
  std::function<std::string()> MountInfo;
};

// The device numbers (st_dev values) of every file system whose backing store is the
// source. A block device gives its own number, its partitions' numbers when it is a
// whole disk, and those of the mounts made from any of them; a loop device also counts
// what is mounted from its backing file. An image file gives the loop devices backed by
// it (and their partitions) with the mounts made from them, and every mount whose
// source is the file itself. Empty when the source cannot be examined.
std::set<uint64_t> FileSystemsBackedBy(const std::string& ASourcePath,
                                       const TSystemView& AView = {});

// True when ATarget lies on a file system whose backing store is the source. The
// target need not exist yet: its nearest existing folder is judged.
bool TargetLiesOnSource(const std::string& ASourcePath, const std::string& ATarget,
                        const TSystemView& AView = {});

// The nearest folder of a path that exists, for questions about a target that is
// not made yet (where it will lie, how much room it has).
std::filesystem::path NearestExisting(const std::string& APath);
