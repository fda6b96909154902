/*
 * Builds the table of drive letters C to Z from the volumes a TVolumeSource reports. The system
 * source lists /sys/class/block and probes each device with libblkid. When it may not open a
 * device, it reads the device's udev record instead. For a whole disk the kernel did not split, it
 * reads the partition table itself. FindVolumes keeps NTFS devices and optical drives, adds NTFS
 * mounts from the mount table, and keys them in natural order. RefreshDriveTable then gives each
 * volume a letter, keeping the letters of volumes seen before, and fills the single static table
 * that DriveDevicePath and OfferedDrives read.
 */
#include "uDiskUtils.h"

#include <algorithm>
#include <blkid/blkid.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/xattr.h>
#include <unistd.h>

#include "uLittleEndian.h"
#include "uSourceDisk.h"

// A function-local static, so every caller shares one table; until the first refresh all 26
// entries are dtUnknown with no device.
TDriveTable& DriveTable() {
  static TDriveTable Table;
  return Table;
}

// Lower case is accepted and raised: "e:" gives 'E'. ALetter is left untouched when the answer is
// false.
bool IsDriveName(const std::string& AName, char& ALetter) {
  if (AName.size() != 2 || AName[1] != ':') return false;
  const unsigned char C = static_cast<unsigned char>(AName[0]);
  if (!std::isalpha(C)) return false;
  ALetter = static_cast<char>(std::toupper(C));
  return true;
}

// Only capitals are looked up, so pass the letter IsDriveName produced. An entry turned dtUnknown
// at a refresh still holds its old DevicePath, so the type test is what hides it.
std::string DriveDevicePath(char ALetter) {
  if (ALetter < 'A' || ALetter > 'Z') return {};
  const auto& Entry = DriveTable()[static_cast<size_t>(ALetter - 'A')];
  if (Entry.DriveType == dtUnknown || Entry.DriveType == dtNoDrive) return {};
  return Entry.DevicePath;
}

namespace {

constexpr size_t FirstLetter = 2; // A and B are the floppy letters and never used
const char* const NoLabel = "Local Drive";

bool StartsWith(const std::string& AText, const std::string& APrefix) {
  return AText.compare(0, APrefix.size(), APrefix) == 0;
}

bool IsDigit(char AChar) {
  return AChar >= '0' && AChar <= '9';
}

// -1 marks a character that is not a hex digit, which makes UnescapeHex copy the sequence as plain
// text.
int HexValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

// The kernel writes space, tab, newline and backslash in mountinfo as \ooo.
std::string UnescapeOctal(const std::string& AText) {
  // A first digit of 0 to 3 keeps the value within a byte: "/mnt/my\040disk" becomes "/mnt/my
  // disk". A backslash without three octal digits after it is copied as it is.
  std::string Result;
  Result.reserve(AText.size());
  for (size_t I = 0; I < AText.size(); ++I) {
    if (AText[I] == '\\' && I + 3 < AText.size()) {
      const char A = AText[I + 1], B = AText[I + 2], C = AText[I + 3];
      if (A >= '0' && A <= '3' && B >= '0' && B <= '7' && C >= '0' && C <= '7') {
        Result += static_cast<char>((A - '0') * 64 + (B - '0') * 8 + (C - '0'));
        I += 3;
        continue;
      }
    }
    Result += AText[I];
  }
  return Result;
}

// blkid_encode_string writes what is unsafe in a udev value as \xhh.
std::string UnescapeHex(const std::string& AText) {
  // "\x20" becomes a space. A backslash not followed by x and two hex digits stays literal.
  std::string Result;
  for (size_t I = 0; I < AText.size(); ++I) {
    if (AText[I] == '\\' && I + 3 < AText.size() && AText[I + 1] == 'x') {
      const int Hi = HexValue(AText[I + 2]), Lo = HexValue(AText[I + 3]);
      if (Hi >= 0 && Lo >= 0) {
        Result += static_cast<char>(Hi * 16 + Lo);
        I += 3;
        continue;
      }
    }
    Result += AText[I];
  }
  return Result;
}

// sda2 before sda10, so letters follow the order people count partitions in.
bool NaturalLess(const std::string& A, const std::string& B) {
  // Runs of digits compare by value: leading zeros are skipped down to one digit, a shorter run is
  // smaller, and equal lengths compare as text. For "sda2" against "sda10", the runs "2" and "10"
  // have lengths 1 and 2, so sda2 comes first. Other characters compare as unsigned bytes.
  size_t I = 0, J = 0;
  while (I < A.size() && J < B.size()) {
    if (IsDigit(A[I]) && IsDigit(B[J])) {
      size_t IEnd = I, JEnd = J;
      while (IEnd < A.size() && IsDigit(A[IEnd]))
        ++IEnd;
      while (JEnd < B.size() && IsDigit(B[JEnd]))
        ++JEnd;
      while (I + 1 < IEnd && A[I] == '0')
        ++I;
      while (J + 1 < JEnd && B[J] == '0')
        ++J;
      if (IEnd - I != JEnd - J) return IEnd - I < JEnd - J;
      const int Order = A.compare(I, IEnd - I, B, J, JEnd - J);
      if (Order != 0) return Order < 0;
      I = IEnd;
      J = JEnd;
      continue;
    }
    if (A[I] != B[J]) return static_cast<unsigned char>(A[I]) < static_cast<unsigned char>(B[J]);
    ++I;
    ++J;
  }
  // After the loop, the string with less left over comes first. The final plain comparison puts
  // "sda01" before "sda1", so the map keeps both as distinct keys.
  if (A.size() - I != B.size() - J) return A.size() - I < B.size() - J;
  return A < B; // "sda01" and "sda1" still need an order of their own
}

struct TNaturalLess {
  bool operator()(const std::string& A, const std::string& B) const { return NaturalLess(A, B); }
};

std::string Upper(std::string AText) {
  for (char& C : AText)
    C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return AText;
}

// The NTFS serial is 64 bits; the volume query answers its low half, as a FAT
// "ABCD-1234" id is answered whole.
uint64_t SerialOfUuid(const std::string& AUuid) {
  // Dashes are dropped and the rest is parsed as hex: "ABCD-1234" gives 0xABCD1234. More than 16
  // digits, such as a 32-digit UUID, or any non-hex character gives 0.
  std::string Digits;
  for (char C : AUuid)
    if (C != '-') Digits += C;
  if (Digits.empty() || Digits.size() > 16) return 0;
  uint64_t Value = 0;
  const auto [End, Error] =
      std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value, 16);
  if (Error != std::errc() || End != Digits.data() + Digits.size()) return 0;
  return Value;
}

TVolumeAnswer AnswerOfDevice(const TBlockDevice& ADevice) {
  TVolumeAnswer Answer;
  // A device that was not probed, or where nothing was found, answers nothing, so its entry gets
  // no file-system name and is not offered.
  if (ADevice.State != psKnown || ADevice.Type.empty()) return Answer;
  Answer.Answered = true;
  Answer.Label = ADevice.Label;
  Answer.FileSystemName = Upper(ADevice.Type);
  Answer.Serial = SerialOfUuid(ADevice.Uuid);
  return Answer;
}

// FUSE mounts carry the name of their file system after "fuse." or "fuseblk.".
std::string WithoutFusePrefix(const std::string& AType) {
  // "fuse.sshfs" becomes "sshfs"; a bare "fuseblk" has no dot after it and is returned unchanged.
  for (const std::string Prefix : {"fuse.", "fuseblk."})
    if (StartsWith(AType, Prefix)) return AType.substr(Prefix.size());
  return AType;
}

bool IsNetworkMount(const TMountEntry& AMount) {
  static const char* const NetworkTypes[] = {
      "cifs", "smb3",      "smbfs",    "nfs",     "nfs4",   "ncpfs",     "ncp",   "afs",
      "ceph", "9p",        "coda",     "lustre",  "davfs",  "glusterfs", "sshfs", "rclone",
      "s3fs", "curlftpfs", "smbnetfs", "gcsfuse", "httpfs", "webdav"};
  const std::string Type = WithoutFusePrefix(AMount.FileSystemType);
  for (const char* Name : NetworkTypes)
    if (Type == Name) return true;
  // "//server/share" and "host:/export" name a place on another machine.
  const std::string& Source = AMount.Source;
  // "//server/share" matches by its prefix. "host:/export" matches because it does not start with
  // '/' and holds a colon. "/dev/sda1" and an empty source do not match.
  if (StartsWith(Source, "//")) return true;
  return !Source.empty() && Source[0] != '/' && Source.find(':') != std::string::npos;
}

bool IsNtfsMountType(const std::string& AType) {
  const std::string Type = WithoutFusePrefix(AType);
  // ntfs-3g mounts report plain "fuseblk", which fails here; FindVolumes tests those through
  // AnswersNtfsAttributes.
  return Type == "ntfs" || Type == "ntfs3" || Type == "ntfs-3g" || Type == "lowntfs-3g";
}

struct TVolume {
  TDriveType Kind = dtFixed;
  TVolumeAnswer Answer;
  std::string Path;
  int Partition = 0;
};
// Keyed by the device, then by the partition read through the device's own table.
using TVolumes = std::map<std::string, TVolume, TNaturalLess>;

// "/dev/loop0" with partition 2 gives "/dev/loop0 partition 2", and partition 0 gives the path
// alone. RefreshDriveTable builds the same key from a table entry to recognise a volume it met
// before.
std::string VolumeKey(const std::string& APath, int APartition) {
  return APartition > 0 ? APath + " partition " + std::to_string(APartition) : APath;
}

TVolumes FindVolumes(const TVolumeSource& ASource) {
  TVolumes Volumes;
  const std::vector<TBlockDevice> Devices = ASource.BlockDevices();
  for (const TBlockDevice& Device : Devices) {
    // An optical drive keeps its letter with no disc in it, like a drive letter does.
    const bool Ntfs = Device.State == psKnown && Device.Type == "ntfs";
    // Only probed NTFS devices and optical drives enter. try_emplace keeps the first device when
    // two give the same key.
    if (Device.Path.empty() || (!Ntfs && Device.Kind != dtCDROM)) continue;
    Volumes.try_emplace(
        VolumeKey(Device.Path, Device.Partition),
        TVolume{Device.Kind, AnswerOfDevice(Device), Device.Path, Device.Partition});
  }

  // The mount table also tells of volumes the device list could not see into.
  for (const TMountEntry& Mount : ParseMountInfo(ASource.MountInfo())) {
    if (IsNetworkMount(Mount)) continue;
    const TBlockDevice* Device = nullptr;
    // A number starting "0:" names no block device, so such a mount is matched by its source path
    // instead. When several devices match, the last one wins.
    if (!StartsWith(Mount.Number, "0:"))
      for (const TBlockDevice& D : Devices)
        if (D.Number == Mount.Number) Device = &D;
    if (!Device)
      for (const TBlockDevice& D : Devices)
        if (D.Path == Mount.Source) Device = &D;
    const bool DeviceKnown = Device && Device->State == psKnown && !Device->Type.empty();
    // A mount whose type is not NTFS is taken only when it is "fuseblk" and the probe found no
    // file system on its device. Its mount point must also answer NTFS attributes, which ntfs-3g
    // does and an exFAT mount does not.
    if (!IsNtfsMountType(Mount.FileSystemType) &&
        (Mount.FileSystemType != "fuseblk" || DeviceKnown ||
         !ASource.AnswersNtfsAttributes(Mount.MountPoint)))
      continue;
    const std::string Path = Device ? Device->Path : Mount.Source;
    // Sources that are not absolute paths, such as "none", give no volume.
    if (Path.empty() || Path[0] != '/') continue;

    // The kernel mounted it as NTFS: that outweighs a probe that saw nothing or
    // something else, but it tells no label and no serial, so a probed NTFS answer stays.
    TVolume& Volume = Volumes[Path];
    Volume.Path = Path;
    // Without a matched device, the kind comes from the last path component: "/dev/sr0" gives
    // "sr0", which is dtCDROM.
    Volume.Kind = Device ? Device->Kind : DriveTypeOfDisk(Path.substr(Path.rfind('/') + 1), false);
    // An answer the probe already called NTFS keeps its label and serial. Anything else is
    // replaced with an NTFS answer with no label and serial 0.
    if (Volume.Answer.FileSystemName != "NTFS") Volume.Answer = TVolumeAnswer{true, {}, "NTFS", 0};
  }
  return Volumes;
}

// --- The system's own source --------------------------------------------------

std::string ReadSmallFile(const std::string& APath) {
  // The whole file is read; a file that is missing or cannot be opened gives an empty string.
  std::ifstream In(APath, std::ios::binary);
  if (!In) return {};
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

std::string FirstLine(const std::string& APath) {
  std::string Text = ReadSmallFile(APath);
  // sysfs values end in a newline, so "1\n" becomes "1".
  const size_t End = Text.find_first_of("\r\n");
  if (End != std::string::npos) Text.resize(End);
  return Text;
}

std::string ProbeValue(blkid_probe AProbe, const char* AName) {
  const char* Data = nullptr;
  size_t Size = 0;
  // Trailing zero bytes counted in Size are dropped, so that a test such as Type == "ntfs" can
  // hold.
  if (blkid_probe_lookup_value(AProbe, AName, &Data, &Size) != 0 || !Data) return {};
  std::string Value(Data, Size);
  while (!Value.empty() && Value.back() == '\0')
    Value.pop_back();
  return Value;
}

void ProbeDevice(TBlockDevice& ADevice) {
  // O_NONBLOCK lets an empty optical drive answer at once instead of waiting for a disc.
  const int Fd = ::open(ADevice.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) {
    // A permission error means we may not look (psUnknown), which lets the udev record be tried.
    // Any other failure counts as no medium.
    ADevice.State = (errno == EACCES || errno == EPERM) ? psUnknown : psNoMedium;
    return;
  }
  // This stays the state when the probe cannot be created or bound, or when blkid_do_safeprobe
  // reports an error (-1).
  ADevice.State = psNoMedium;
  if (blkid_probe Probe = blkid_new_probe()) {
    if (blkid_probe_set_device(Probe, Fd, 0, 0) == 0) {
      blkid_probe_enable_superblocks(Probe, 1);
      blkid_probe_set_superblocks_flags(Probe,
                                        BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
      const int Result = blkid_do_safeprobe(Probe);
      if (Result == 0) {
        ADevice.State = psKnown;
        ADevice.Type = ProbeValue(Probe, "TYPE");
        ADevice.Label = ProbeValue(Probe, "LABEL");
        ADevice.Uuid = ProbeValue(Probe, "UUID");
      } else if (Result == 1 || Result == -2) {
        ADevice.State = psKnown; // read, but nothing (or nothing unambiguous) recognised
      }
    }
    blkid_free_probe(Probe);
  }
  ::close(Fd);
}

// In sysfs a disk's partitions are subdirectories named after the disk, with a suffix and a
// "partition" file, as "sda1" under "sda". An error while listing ends the search with false.
bool HasKernelPartitions(const std::filesystem::path& ADiskDir, const std::string& AName) {
  std::error_code Error;
  for (std::filesystem::directory_iterator It(ADiskDir, Error), End; !Error && It != End;
       It.increment(Error)) {
    const std::string Child = It->path().filename().string();
    if (Child.size() > AName.size() && Child.compare(0, AName.size(), AName) == 0 &&
        std::filesystem::exists(It->path() / "partition", Error))
      return true;
  }
  return false;
}

// Each NTFS partition found in the disk's own table becomes a copy of the disk device, with
// Partition set and the label and serial read from the volume. Partitions pushed before an
// exception stay in ADevices.
void AddUnsplitPartitions(const TBlockDevice& ADisk, std::vector<TBlockDevice>& ADevices) {
  try {
    const TSourceDisk Disk(ADisk.Path);
    for (const TSourcePartition& P : Disk.Partitions()) {
      if (!P.Ntfs) continue;
      TBlockDevice Part = ADisk;
      Part.Partition = P.Entry.Number;
      Part.Type = "ntfs";
      const IStreamExPtr Volume = Disk.PartitionStream(P.Entry);
      Part.Label = NtfsVolumeLabel(Volume);
      uint8_t Serial[8] = {};
      // Offset 0x48 of the NTFS boot sector holds the 64-bit volume serial. It is written as 16
      // uppercase hex digits so that SerialOfUuid reads it back: 0x1122334455667788 becomes
      // "1122334455667788".
      if (StreamEx::ReadFully(*Volume, 0x48, 8, Serial) == 8) {
        char Hex[17];
        std::snprintf(Hex, sizeof Hex, "%016llX",
                      static_cast<unsigned long long>(ReadLE<uint64_t>(Serial)));
        Part.Uuid = Hex;
      }
      ADevices.push_back(std::move(Part));
    }
  } catch (const std::exception&) {
    // A disk that cannot be read, or a damaged table: it offers no partitions.
  }
}

class TSystemVolumeSource final : public TVolumeSource {
public:
  // Each entry of /sys/class/block gives one device. The partitions AddUnsplitPartitions adds are
  // pushed before the disk they come from.
  std::vector<TBlockDevice> BlockDevices() const override {
    namespace fs = std::filesystem;
    std::vector<TBlockDevice> Devices;
    std::error_code Error;
    fs::directory_iterator It("/sys/class/block", Error), End;
    for (; !Error && It != End; It.increment(Error)) {
      const fs::path Entry = It->path();
      const std::string Name = Entry.filename().string();
      TBlockDevice Device;
      Device.Path = "/dev/" + Name;
      // sysfs writes '/' in kernel names as '!', so "cciss!c0d0" becomes "/dev/cciss/c0d0".
      std::replace(Device.Path.begin(), Device.Path.end(), '!', '/'); // "cciss!c0d0"
      Device.Number = FirstLine(Entry / "dev");

      // A partition sits in its disk's directory; the disk says whether it is removable.
      std::string Disk = Name;
      if (fs::exists(Entry / "partition", Error)) {
        // A partition's entry resolves to a directory inside its disk's, so the parent's name is
        // the disk: .../sda/sda1 gives "sda". On error, Disk stays the entry's own name.
        const fs::path Real = fs::canonical(Entry, Error);
        if (!Error) Disk = Real.parent_path().filename().string();
      }
      Error.clear();
      // A removable disk becomes dtFloppy, unless its name marks it as optical or RAM.
      const bool Removable = FirstLine("/sys/class/block/" + Disk + "/removable") == "1";
      Device.Kind = DriveTypeOfDisk(Disk, Removable);

      // A size of "0" sectors means no medium.
      if (FirstLine(Entry / "size") == "0")
        Device.State = psNoMedium; // no need to open what holds nothing
      else
        ProbeDevice(Device);
      // Only devices we could not open are looked up in udev, under "b" plus major:minor, as in
      // "b8:17". If the record names no file system, the device stays psUnknown.
      if (Device.State == psUnknown && !Device.Number.empty())
        ApplyUdevRecord(ReadSmallFile("/run/udev/data/b" + Device.Number), Device);
      // A whole disk with no file system and no kernel partitions may still hold a
      // table: a loop device of a disk image made without partition scanning.
      if (Device.State == psKnown && Device.Type.empty() && Device.Kind != dtCDROM &&
          Disk == Name && !HasKernelPartitions(Entry, Name))
        AddUnsplitPartitions(Device, Devices);
      Devices.push_back(std::move(Device));
    }
    return Devices;
  }

  std::string MountInfo() const override { return ReadSmallFile("/proc/self/mountinfo"); }

  bool AnswersNtfsAttributes(const std::string& AMountPoint) const override {
    // Asking for the value's size with a null buffer succeeds only when the attribute exists; any
    // failure gives false.
    return ::getxattr(AMountPoint.c_str(), "system.ntfs_attrib", nullptr, 0) >= 0;
  }
};

} // namespace

// Fields are split on whitespace, which works because spaces in paths are escaped. The optional
// fields vary in number, so the "-" is sought from index 6. Since Separator starts at 6, passing
// the size test means at least nine fields, so Fields[2] exists. For "36 35 98:0 /mnt1 /mnt2 rw
// master:1 - ext3 /dev/root rw", Separator is 7, the type is "ext3" and the source is "/dev/root".
std::vector<TMountEntry> ParseMountInfo(const std::string& AText) {
  std::vector<TMountEntry> Entries;
  std::istringstream Lines(AText);
  std::string Line;
  while (std::getline(Lines, Line)) {
    std::istringstream Words(Line);
    std::vector<std::string> Fields;
    for (std::string Word; Words >> Word;)
      Fields.push_back(Word);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    size_t Separator = 6;
    while (Separator < Fields.size() && Fields[Separator] != "-")
      ++Separator;
    if (Separator + 3 > Fields.size() || Fields[2].find(':') == std::string::npos) continue;
    TMountEntry Entry;
    Entry.Number = Fields[2];
    Entry.Root = UnescapeOctal(Fields[3]);
    Entry.MountPoint = UnescapeOctal(Fields[4]);
    Entry.FileSystemType = UnescapeOctal(Fields[Separator + 1]);
    Entry.Source = UnescapeOctal(Fields[Separator + 2]);
    if (Separator + 3 < Fields.size()) Entry.SuperOptions = UnescapeOctal(Fields[Separator + 3]);
    Entries.push_back(std::move(Entry));
  }
  return Entries;
}

// A digit must follow the prefix: "sr0" is dtCDROM and "zram1" is dtRAM, while "srv" falls through
// to the removable flag.
TDriveType DriveTypeOfDisk(const std::string& ADiskName, bool ARemovable) {
  const auto Named = [&ADiskName](const std::string& APrefix) {
    return StartsWith(ADiskName, APrefix) && ADiskName.size() > APrefix.size() &&
           IsDigit(ADiskName[APrefix.size()]);
  };
  if (Named("sr")) return dtCDROM;
  if (Named("ram") || Named("zram")) return dtRAM;
  return ARemovable ? dtFloppy : dtFixed;
}

// Properties sit on lines of the form "E:KEY=VALUE", and a later duplicate overwrites an earlier
// one. Without ID_FS_TYPE the device is left untouched.
bool ApplyUdevRecord(const std::string& AText, TBlockDevice& ADevice) {
  std::string Type, Label, EncodedLabel, Uuid;
  std::istringstream Lines(AText);
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (!StartsWith(Line, "E:")) continue;
    const size_t Equals = Line.find('=');
    if (Equals == std::string::npos) continue;
    const std::string Key = Line.substr(2, Equals - 2), Value = Line.substr(Equals + 1);
    if (Key == "ID_FS_TYPE")
      Type = Value;
    else if (Key == "ID_FS_LABEL")
      Label = Value;
    else if (Key == "ID_FS_LABEL_ENC")
      EncodedLabel = Value;
    else if (Key == "ID_FS_UUID")
      Uuid = Value;
  }
  if (Type.empty()) return false;
  ADevice.State = psKnown;
  ADevice.Type = Type;
  // ID_FS_LABEL has its spaces turned into underscores; the encoded one keeps them.
  ADevice.Label = EncodedLabel.empty() ? Label : UnescapeHex(EncodedLabel);
  ADevice.Uuid = Uuid;
  return true;
}

// By default no mount point answers, so a "fuseblk" mount is never taken as NTFS.
bool TVolumeSource::AnswersNtfsAttributes(const std::string&) const {
  return false;
}

const TVolumeSource& SystemVolumeSource() {
  static const TSystemVolumeSource Source;
  return Source;
}

void RefreshDriveTable() {
  RefreshDriveTable(SystemVolumeSource());
}

void RefreshDriveTable(const TVolumeSource& ASource) {
  // Volumes come in natural order. Each first looks for a letter whose remembered device and
  // partition give its key, and Chosen stops two volumes from sharing a letter. An entry that went
  // dtUnknown keeps those fields, so a volume that returns gets its old letter back unless a
  // newcomer has taken it in between.
  const TVolumes Volumes = FindVolumes(ASource);
  TDriveTable& Table = DriveTable();
  std::array<const TVolumes::value_type*, 26> Chosen{};

  std::vector<const TVolumes::value_type*> Newcomers;
  for (const auto& Volume : Volumes) {
    bool Kept = false;
    for (size_t L = FirstLetter; L < Table.size() && !Kept; ++L)
      if (!Chosen[L] && !Table[L].DevicePath.empty() &&
          VolumeKey(Table[L].DevicePath, Table[L].Partition) == Volume.first) {
        Chosen[L] = &Volume;
        Kept = true;
      }
    if (!Kept) Newcomers.push_back(&Volume);
  }
  // Free only rises, so newcomers take the lowest letters still unchosen, in natural order. With C
  // kept by /dev/sdb1, the newcomers /dev/sda1 and /dev/sdc1 get D and E.
  size_t Free = FirstLetter;
  for (const auto* Volume : Newcomers) {
    while (Free < Table.size() && Chosen[Free])
      ++Free;
    if (Free == Table.size()) break; // more volumes than letters: the rest get none
    Chosen[Free] = Volume;
  }

  for (size_t L = FirstLetter; L < Table.size(); ++L) {
    TVolumeInformationRecord& Entry = Table[L];
    if (!Chosen[L]) {
      Entry.DriveType = dtUnknown;
      continue;
    }
    // L = 2 gives 'C' with root "C:\".
    Entry.Letter = static_cast<TDriveLetter>('A' + L);
    Entry.RootPathName = std::string(1, Entry.Letter) + ":\\";
    Entry.DevicePath = Chosen[L]->second.Path;
    Entry.Partition = Chosen[L]->second.Partition;
    Entry.DriveType = Chosen[L]->second.Kind;
    // A dtNetwork volume gets its device fields recorded but stays dtUnknown, so it is neither
    // opened nor offered.
    if (Entry.DriveType == dtNetwork) {
      Entry.DriveType = dtUnknown;
      continue;
    }
    ReadVolumeInformation(Entry.Letter, Entry, Chosen[L]->second.Answer);
  }
}

bool ReadVolumeInformation(TDriveLetter, TVolumeInformationRecord& AEntry,
                           const TVolumeAnswer& AAnswer) {
  const bool Answered = AAnswer.Answered;
  // Only the low 32 bits are kept: 0x1122334455667788 gives 0x55667788. A volume that did not
  // answer gets zeros, "Local Drive" and no file-system name.
  AEntry.SerialNumber = Answered ? static_cast<uint32_t>(AAnswer.Serial) : 0;
  // Every file system this platform lists allows 255-character names.
  AEntry.MaximumComponentLength = Answered ? 255 : 0;
  AEntry.FileSystemFlags = 0;
  AEntry.VolumeName = Answered && !AAnswer.Label.empty() ? AAnswer.Label : NoLabel;
  AEntry.FileSystemName = Answered ? AAnswer.FileSystemName : std::string();
  return Answered;
}

std::string DriveDisplayName(const TVolumeInformationRecord& AEntry) {
  const std::string Letter(1, AEntry.Letter);
  if (!AEntry.FileSystemName.empty())
    return AEntry.VolumeName + " (" + Letter + ": [" + AEntry.FileSystemName + "])";
  return AEntry.VolumeName + " (" + Letter + ":)";
}

std::vector<const TVolumeInformationRecord*> OfferedDrives() {
  std::vector<const TVolumeInformationRecord*> Offered;
  const TDriveTable& Table = DriveTable();
  // dtFloppy and above leaves out dtUnknown and dtNoDrive, and the name must contain "NTFS", so
  // only volumes that answered as NTFS appear.
  for (size_t L = FirstLetter; L < Table.size(); ++L)
    if (Table[L].DriveType >= dtFloppy && Table[L].FileSystemName.find("NTFS") != std::string::npos)
      Offered.push_back(&Table[L]);
  return Offered;
}
