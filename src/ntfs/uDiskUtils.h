#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The table of local volumes, one entry per drive letter. A name "X:" opens the
// device that the entry of X remembers.
enum TDriveType : uint8_t {
  dtUnknown = 0,
  dtNoDrive = 1,
  dtFloppy = 2,
  dtFixed = 3,
  dtNetwork = 4,
  dtCDROM = 5,
  dtRAM = 6
};

using TDriveLetter = char;

struct TVolumeInformationRecord {
  TDriveLetter Letter = 0;
  std::string RootPathName;
  std::string VolumeName;
  uint32_t SerialNumber = 0;
  uint32_t MaximumComponentLength = 0;
  uint32_t FileSystemFlags = 0;
  std::string FileSystemName;
  TDriveType DriveType = dtUnknown;
  // Where the letter leads on this platform: a block device path.
  std::string DevicePath;
  // A partition of the whole disk DevicePath that the kernel did not split (a loop device
  // of a disk image without partition scanning), by its number in the disk's table;
  // 0 when the device is the volume.
  int Partition = 0;
};

using TDriveTable = std::array<TVolumeInformationRecord, 26>;
TDriveTable& DriveTable();

// "X:" (a letter and a colon, nothing else) names a drive; ALetter gets its capital.
bool IsDriveName(const std::string& AName, char& ALetter);
// The device of a letter in use, or empty when the letter is not available.
std::string DriveDevicePath(char ALetter);

// --- What the platform shows of its volumes ---------------------------------

// How much is known of the medium in a device.
enum TProbeState : uint8_t {
  psKnown = 0,    // Type, Label and Uuid tell what the medium holds (Type empty: nothing known)
  psNoMedium = 1, // no medium, or it cannot be read
  psUnknown = 2   // not permitted to look (not root)
};

// One block device or partition.
struct TBlockDevice {
  std::string Path;          // the device node, e.g. "/dev/sdb1"
  std::string Number;        // "major:minor", as the mount table names the device
  TDriveType Kind = dtFixed; // dtFloppy, dtFixed, dtCDROM or dtRAM
  TProbeState State = psUnknown;
  std::string Type; // as libblkid names it: "ntfs", "vfat", "iso9660"...
  std::string Label;
  std::string Uuid; // for ntfs the 64-bit volume serial in hex
  // A volume in partition N of the whole disk Path that has no kernel partitions of
  // its own (found by reading the disk's table); 0 for the device itself.
  int Partition = 0;
};

// One line of /proc/self/mountinfo, with the octal escapes of its paths undone.
struct TMountEntry {
  std::string Number; // "major:minor" of the mounted device; "0:n" when there is none
  std::string Root;
  std::string MountPoint;
  std::string FileSystemType;
  std::string Source;
  std::string SuperOptions;
};
// Lines that do not have the mountinfo shape are skipped.
std::vector<TMountEntry> ParseMountInfo(const std::string& AText);

// The drive type of a whole disk by its kernel name and its removable flag.
TDriveType DriveTypeOfDisk(const std::string& ADiskName, bool ARemovable);

// Fills Type, Label and Uuid of a device from its record in the udev database
// (/run/udev/data/b<major>:<minor>), which anyone may read; answers whether the record
// names a file system.
bool ApplyUdevRecord(const std::string& AText, TBlockDevice& ADevice);

// Where the refresh learns of the volumes; tests put a fake in its place.
class TVolumeSource {
public:
  virtual ~TVolumeSource() = default;
  // Every block device and partition, with what probing (read-only) found on it.
  virtual std::vector<TBlockDevice> BlockDevices() const = 0;
  // The mount table, in the format of /proc/self/mountinfo.
  virtual std::string MountInfo() const = 0;
  // ntfs-3g mounts show as plain "fuseblk", like exFAT ones; only ntfs-3g answers
  // its NTFS attributes on the mount point, which anyone may ask.
  virtual bool AnswersNtfsAttributes(const std::string& AMountPoint) const;
};
// libblkid over /sys/class/block, the udev database, and /proc/self/mountinfo.
const TVolumeSource& SystemVolumeSource();

// --- The table ----------------------------------------------------------------

// What the volume query answers for one device.
struct TVolumeAnswer {
  bool Answered = false; // false: no medium, or nothing could be read
  std::string Label;
  std::string FileSystemName; // "NTFS" for the volumes this program reads
  uint64_t Serial = 0;
};

// Refills the entries C to Z. A volume keeps the letter it had at an earlier refresh
// while it is there (a chosen source drive does not change under the user); new
// volumes take the lowest free letters in natural order of device path. Letters
// without a volume turn dtUnknown and keep their other fields.
void RefreshDriveTable();
void RefreshDriveTable(const TVolumeSource& ASource);

// Fills the volume fields of AEntry from AAnswer; answers AAnswer.Answered.
bool ReadVolumeInformation(TDriveLetter ALetter, TVolumeInformationRecord& AEntry,
                           const TVolumeAnswer& AAnswer);

// "Data (C: [NTFS])", or "Local Drive (E:)" when there is no file-system name.
std::string DriveDisplayName(const TVolumeInformationRecord& AEntry);

// The entries the source-drive page offers, C to Z in order.
std::vector<const TVolumeInformationRecord*> OfferedDrives();
