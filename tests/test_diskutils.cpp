// The drive table built from a fake platform, plus one run against this machine.
#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "context/uAppContext.h"
#include "ntfs/uDiskUtils.h"
#include "ntfs/uPhysicalFile.h"
#include "ntfs/uSourceDisk.h"
#include "test_support.h"

namespace {

struct TFakeSource : TVolumeSource {
  std::vector<TBlockDevice> Devices;
  std::string Mounts;
  std::vector<TBlockDevice> BlockDevices() const override { return Devices; }
  std::string MountInfo() const override { return Mounts; }
  bool AnswersNtfsAttributes(const std::string& AMountPoint) const override {
    return std::find(NtfsMountPoints.begin(), NtfsMountPoints.end(), AMountPoint) !=
           NtfsMountPoints.end();
  }
  std::vector<std::string> NtfsMountPoints;
};

TBlockDevice Ntfs(const std::string& APath, const std::string& ALabel = "",
                  const std::string& AUuid = "", TDriveType AKind = dtFixed,
                  const std::string& ANumber = "") {
  return TBlockDevice{APath, ANumber, AKind, psKnown, "ntfs", ALabel, AUuid};
}

TBlockDevice Device(const std::string& APath, TProbeState AState, TDriveType AKind = dtFixed,
                    const std::string& ANumber = "", const std::string& AType = "") {
  return TBlockDevice{APath, ANumber, AKind, AState, AType, "", ""};
}

std::string MountLine(const std::string& ANumber, const std::string& AType,
                      const std::string& ASource, const std::string& AMountPoint = "/mnt/x") {
  return "40 28 " + ANumber + " / " + AMountPoint + " rw,relatime shared:7 - " + AType + " " +
         ASource + " rw\n";
}

const TVolumeInformationRecord& Entry(char ALetter) {
  return DriveTable()[static_cast<size_t>(ALetter - 'A')];
}

std::vector<std::string> Offered() {
  std::vector<std::string> Names;
  for (const TVolumeInformationRecord* E : OfferedDrives())
    Names.push_back(DriveDisplayName(*E));
  return Names;
}

// Letter by letter, the device of every letter in use; '-' for letters not in use.
std::string LettersInUse() {
  std::string Text;
  for (char L = 'A'; L <= 'Z'; ++L)
    if (Entry(L).DriveType != dtUnknown)
      Text += std::string(1, L) + "=" + Entry(L).DevicePath + " ";
  return Text;
}

// Other tests of the process expect every letter to be free.
class DiskUtilsTest : public testing::Test {
protected:
  void SetUp() override { DriveTable() = TDriveTable{}; }
  void TearDown() override { DriveTable() = TDriveTable{}; }
  TFakeSource Source;
};

TEST_F(DiskUtilsTest, AMachineWithFixedOpticalAndNetworkDrives) {
  Source.Devices = {Device("/dev/sr0", psNoMedium, dtCDROM), Ntfs("/dev/sdb1"),
                    Ntfs("/dev/sda1", "Data", "00000000DEADBEEF"),
                    Device("/dev/sda2", psKnown, dtFixed, "8:2", "ext4")};
  Source.Mounts = MountLine("0:51", "cifs", "//server/share") +
                  MountLine("0:52", "nfs4", "server:/export") +
                  MountLine("8:2", "ext4", "/dev/sda2", "/");
  RefreshDriveTable(Source);

  EXPECT_EQ(LettersInUse(), "C=/dev/sda1 D=/dev/sdb1 E=/dev/sr0 ");
  EXPECT_EQ(Offered(), (std::vector<std::string>{"Data (C: [NTFS])", "Local Drive (D: [NTFS])"}));

  const TVolumeInformationRecord& C = Entry('C');
  EXPECT_EQ(C.Letter, 'C');
  EXPECT_EQ(C.RootPathName, "C:\\");
  EXPECT_EQ(C.VolumeName, "Data");
  EXPECT_EQ(C.FileSystemName, "NTFS");
  EXPECT_EQ(C.SerialNumber, 0xDEADBEEFu);
  EXPECT_EQ(C.MaximumComponentLength, 255u);
  EXPECT_EQ(C.DriveType, dtFixed);

  // An empty optical drive has a letter but answers no volume query.
  const TVolumeInformationRecord& E = Entry('E');
  EXPECT_EQ(E.DriveType, dtCDROM);
  EXPECT_EQ(E.VolumeName, "Local Drive");
  EXPECT_EQ(E.FileSystemName, "");
  EXPECT_EQ(DriveDisplayName(E), "Local Drive (E:)");
}

TEST_F(DiskUtilsTest, EveryLocalKindOfDriveIsOfferedWhenItHoldsNtfs) {
  Source.Devices = {Ntfs("/dev/sdb1", "Stick", "", dtFloppy), Ntfs("/dev/sr0", "Disc", "", dtCDROM),
                    Ntfs("/dev/zram0", "Ram", "", dtRAM), Ntfs("/dev/nvme0n1p3", "Sys")};
  RefreshDriveTable(Source);
  EXPECT_EQ(Offered(), (std::vector<std::string>{"Sys (C: [NTFS])", "Stick (D: [NTFS])",
                                                 "Disc (E: [NTFS])", "Ram (F: [NTFS])"}));
  EXPECT_EQ(Entry('D').DriveType, dtFloppy);
  EXPECT_EQ(Entry('E').DriveType, dtCDROM);
  EXPECT_EQ(Entry('F').DriveType, dtRAM);

  // A disc of another file system shows its name but is not offered.
  Source.Devices = {Device("/dev/sr0", psKnown, dtCDROM, "", "iso9660")};
  RefreshDriveTable(Source);
  EXPECT_EQ(DriveDisplayName(Entry('E')), "Local Drive (E: [ISO9660])");
  EXPECT_TRUE(Offered().empty());
}

TEST_F(DiskUtilsTest, DisksAreTypedByNameAndRemovableFlag) {
  const struct {
    const char* Name;
    bool Removable;
    TDriveType Expected;
  } Cases[] = {
      {"sda", false, dtFixed}, {"nvme0n1", false, dtFixed}, {"loop3", false, dtFixed},
      {"sdb", true, dtFloppy}, {"mmcblk0", true, dtFloppy}, {"sr0", true, dtCDROM},
      {"sr1", false, dtCDROM}, {"ram0", false, dtRAM},      {"zram0", false, dtRAM},
      {"srv", false, dtFixed}, {"ramdisk", false, dtFixed},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(DriveTypeOfDisk(Case.Name, Case.Removable), Case.Expected)
        << Case.Name << (Case.Removable ? " removable" : "");
}

TEST_F(DiskUtilsTest, NetworkDrivesAreNeverKept) {
  // Whatever type a mount claims, a place on another machine is not a local volume.
  for (const std::string& Line :
       {MountLine("0:40", "cifs", "//nas/ntfs"), MountLine("0:41", "smb3", "//nas/c$"),
        MountLine("0:42", "nfs", "nas:/volume1"), MountLine("0:43", "fuse.sshfs", "me@host:/"),
        MountLine("0:44", "ntfs3", "//nas/share"), MountLine("0:45", "fuse.ntfs-3g", "nas:/img")}) {
    SCOPED_TRACE(Line);
    Source.Mounts = Line;
    RefreshDriveTable(Source);
    EXPECT_EQ(LettersInUse(), "");
    EXPECT_TRUE(Offered().empty());
  }

  // A device the platform calls a network drive keeps its letter but is recorded as
  // unknown and not queried.
  DriveTable() = TDriveTable{};
  Source.Mounts.clear();
  Source.Devices = {Ntfs("/dev/nbd0", "Remote", "", dtNetwork), Ntfs("/dev/sda1", "Data")};
  RefreshDriveTable(Source);
  EXPECT_EQ(Entry('C').DevicePath, "/dev/nbd0");
  EXPECT_EQ(Entry('C').DriveType, dtUnknown);
  EXPECT_EQ(Entry('C').VolumeName, "");
  EXPECT_EQ(DriveDevicePath('C'), "");
  EXPECT_EQ(Offered(), std::vector<std::string>{"Data (D: [NTFS])"});
}

TEST_F(DiskUtilsTest, LettersFollowTheNaturalOrderOfDevicePaths) {
  const std::vector<TBlockDevice> Disks = {Ntfs("/dev/sda10"),     Ntfs("/dev/sda2"),
                                           Ntfs("/dev/nvme0n1p1"), Ntfs("/dev/sda1"),
                                           Ntfs("/dev/sdb1"),      Ntfs("/dev/sda2")};
  const std::string Expected = "C=/dev/nvme0n1p1 D=/dev/sda1 E=/dev/sda2 F=/dev/sda10 G=/dev/sdb1 ";
  Source.Devices = Disks;
  RefreshDriveTable(Source);
  EXPECT_EQ(LettersInUse(), Expected);

  // The same disks listed in another order give the same letters.
  DriveTable() = TDriveTable{};
  Source.Devices.assign(Disks.rbegin(), Disks.rend());
  RefreshDriveTable(Source);
  EXPECT_EQ(LettersInUse(), Expected);
}

TEST_F(DiskUtilsTest, ALetterWhoseVolumeLeavesTurnsUnknownAndComesBackWithIt) {
  Source.Devices = {Ntfs("/dev/sda1", "Data", "1111111122222222"),
                    Ntfs("/dev/sdb1", "Stick", "", dtFloppy)};
  RefreshDriveTable(Source);
  EXPECT_EQ(DriveDevicePath('D'), "/dev/sdb1");

  Source.Devices = {Ntfs("/dev/sda1", "Data")};
  RefreshDriveTable(Source);
  EXPECT_EQ(Entry('D').DriveType, dtUnknown);
  EXPECT_EQ(Entry('D').VolumeName, "Stick"); // old names stay, out of the list
  EXPECT_EQ(Entry('D').FileSystemName, "NTFS");
  EXPECT_EQ(DriveDevicePath('D'), "");
  EXPECT_EQ(Offered(), std::vector<std::string>{"Data (C: [NTFS])"});

  // A volume that returns gets its old letter back, and one that arrives does not move
  // the letters of those already there.
  Source.Devices = {Ntfs("/dev/sdb1"), Ntfs("/dev/sda1")};
  RefreshDriveTable(Source);
  EXPECT_EQ(LettersInUse(), "C=/dev/sda1 D=/dev/sdb1 ");
  Source.Devices = {Ntfs("/dev/sda1"), Ntfs("/dev/sda2"), Ntfs("/dev/sdb1")};
  RefreshDriveTable(Source);
  EXPECT_EQ(LettersInUse(), "C=/dev/sda1 D=/dev/sdb1 E=/dev/sda2 ");

  // A letter left behind is free for the next newcomer.
  Source.Devices = {Ntfs("/dev/sda1"), Ntfs("/dev/sdb1")};
  RefreshDriveTable(Source);
  Source.Devices = {Ntfs("/dev/sda3"), Ntfs("/dev/sda1"), Ntfs("/dev/sdb1")};
  RefreshDriveTable(Source);
  EXPECT_EQ(LettersInUse(), "C=/dev/sda1 D=/dev/sdb1 E=/dev/sda3 ");
}

TEST_F(DiskUtilsTest, AAndBAreNeverUsedAndVolumesBeyondZGetNoLetter) {
  for (int I = 0; I < 26; ++I)
    Source.Devices.push_back(Ntfs("/dev/loop" + std::to_string(I)));
  RefreshDriveTable(Source);
  for (char L : {'A', 'B'}) {
    EXPECT_EQ(Entry(L).Letter, 0);
    EXPECT_EQ(Entry(L).DevicePath, "");
    EXPECT_EQ(Entry(L).RootPathName, "");
  }
  EXPECT_EQ(DriveDevicePath('C'), "/dev/loop0");
  EXPECT_EQ(DriveDevicePath('Z'), "/dev/loop23");
  EXPECT_EQ(OfferedDrives().size(), 24u);
  for (const TVolumeInformationRecord& E : DriveTable())
    EXPECT_NE(E.DevicePath, "/dev/loop24");
}

TEST_F(DiskUtilsTest, MountsServeWhenProbingIsNotPermitted) {
  Source.Devices = {Device("/dev/sda1", psUnknown, dtFixed, "8:1"),
                    Device("/dev/sdb1", psUnknown, dtFloppy, "8:17"),
                    Device("/dev/sdc1", psUnknown, dtFixed, "8:33"),
                    Device("/dev/sdd1", psUnknown, dtFixed, "8:49"),
                    Device("/dev/sde1", psUnknown, dtFixed, "8:65"),
                    Device("/dev/sdf1", psKnown, dtFixed, "8:81", "exfat"),
                    Device("/dev/sr0", psUnknown, dtCDROM, "11:0")};
  Source.NtfsMountPoints = {"/media/ntfs 3g", "/media/f"};
  Source.Mounts =
      // named through a link: the device number finds the listed device
      MountLine("8:1", "ntfs3", "/dev/disk/by-uuid/0123456789ABCDEF", "/media/a") +
      MountLine("8:1", "ntfs3", "/dev/disk/by-uuid/0123456789ABCDEF", "/media/a-again") +
      MountLine("8:17", "fuseblk.ntfs-3g", "/dev/sdb1", "/media/b") +
      // plain fuseblk can be exFAT just as well
      MountLine("8:33", "fuseblk", "/dev/sdc1", "/media/c") +
      MountLine("8:49", "ext4", "/dev/sdd1", "/") +
      // ntfs-3g itself mounts as plain fuseblk, known by what its mount point answers
      MountLine("8:65", "fuseblk", "/dev/sde1", "/media/ntfs\\0403g") +
      // ...but a device known to hold something else is not asked
      MountLine("8:81", "fuseblk", "/dev/sdf1", "/media/f") +
      // not in the device list (no /sys in a container), known by its path only
      MountLine("259:7", "ntfs", "/dev/nvme1n1p2", "/media/e") +
      MountLine("11:0", "ntfs-3g", "/dev/sr0", "/media/cd");
  RefreshDriveTable(Source);

  EXPECT_EQ(LettersInUse(), "C=/dev/nvme1n1p2 D=/dev/sda1 E=/dev/sdb1 F=/dev/sde1 G=/dev/sr0 ");
  for (char L = 'C'; L <= 'G'; ++L)
    EXPECT_EQ(DriveDisplayName(Entry(L)), "Local Drive (" + std::string(1, L) + ": [NTFS])");
  EXPECT_EQ(OfferedDrives().size(), 5u);
  EXPECT_EQ(Entry('C').DriveType, dtFixed);
  EXPECT_EQ(Entry('E').DriveType, dtFloppy);
  EXPECT_EQ(Entry('G').DriveType, dtCDROM);
}

TEST_F(DiskUtilsTest, AVolumeBothProbedAndMountedIsOneVolumeWithItsProbedFacts) {
  Source.Devices = {Ntfs("/dev/sda1", "Data", "0123456789ABCDEF", dtFixed, "8:1"),
                    Device("/dev/sdb1", psKnown, dtFixed, "8:17", "")};
  Source.Mounts = MountLine("8:1", "ntfs3", "/dev/sda1") +
                  MountLine("8:1", "fuseblk", "/dev/sda1") +
                  // the kernel mounted it as NTFS though the probe recognised nothing
                  MountLine("8:17", "ntfs3", "/dev/sdb1");
  RefreshDriveTable(Source);
  EXPECT_EQ(LettersInUse(), "C=/dev/sda1 D=/dev/sdb1 ");
  EXPECT_EQ(Entry('C').VolumeName, "Data");
  EXPECT_EQ(Entry('C').SerialNumber, 0x89ABCDEFu);
  EXPECT_EQ(DriveDisplayName(Entry('D')), "Local Drive (D: [NTFS])");
}

TEST_F(DiskUtilsTest, MountInfoIsReadFieldByField) {
  const std::string Text =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "61 28 8:1 / /media/My\\040Disk rw,relatime shared:33 master:2 - ntfs3 "
      "/dev/disk/by-label/My\\040Disk rw,iocharset=utf8\n"
      "62 28 8:2 /sub\\134dir /mnt/tab\\011here rw - fuseblk.ntfs-3g /dev/sda2 rw\n"
      "broken line\n"
      "63 28 8:3 / /mnt rw shared:1 no separator here at all\n"
      "\n"
      "64 28 8:4 / /last rw - ntfs /dev/sda4"; // no super options, no newline
  const std::vector<TMountEntry> Entries = ParseMountInfo(Text);
  ASSERT_EQ(Entries.size(), 4u);
  EXPECT_EQ(Entries[0].FileSystemType, "proc");
  EXPECT_EQ(Entries[1].Number, "8:1");
  EXPECT_EQ(Entries[1].MountPoint, "/media/My Disk");
  EXPECT_EQ(Entries[1].FileSystemType, "ntfs3");
  EXPECT_EQ(Entries[1].Source, "/dev/disk/by-label/My Disk");
  EXPECT_EQ(Entries[1].SuperOptions, "rw,iocharset=utf8");
  EXPECT_EQ(Entries[2].Root, "/sub\\dir");
  EXPECT_EQ(Entries[2].MountPoint, "/mnt/tab\there");
  EXPECT_EQ(Entries[2].FileSystemType, "fuseblk.ntfs-3g");
  EXPECT_EQ(Entries[3].Source, "/dev/sda4");
  EXPECT_EQ(Entries[3].SuperOptions, "");

  // An escaped source is the path the table remembers, and the name "C:" opens it.
  Source.Mounts = MountLine("7:9", "ntfs3", "/dev/disk/by-label/My\\040Disk");
  RefreshDriveTable(Source);
  EXPECT_EQ(DriveDevicePath('C'), "/dev/disk/by-label/My Disk");
}

TEST_F(DiskUtilsTest, TheSerialNumberIsTheLowHalfOfTheNtfsSerial) {
  const struct {
    const char* Uuid;
    uint32_t Serial;
  } Cases[] = {
      {"0123456789ABCDEF", 0x89ABCDEF},
      {"0123456789abcdef", 0x89ABCDEF},
      {"00000000000000FF", 0xFF},
      {"1A2B-3C4D", 0x1A2B3C4D},
      {"", 0},
      {"not-hex", 0},
      {"0123456789ABCDEF0", 0}, // longer than 64 bits
  };
  for (const auto& Case : Cases) {
    Source.Devices = {Ntfs("/dev/sda1", "", Case.Uuid)};
    RefreshDriveTable(Source);
    EXPECT_EQ(Entry('C').SerialNumber, Case.Serial) << Case.Uuid;
  }
}

TEST_F(DiskUtilsTest, AFailedVolumeQueryLeavesNoFileSystem) {
  TVolumeInformationRecord E;
  E.Letter = 'G';
  ASSERT_TRUE(
      ReadVolumeInformation('G', E, TVolumeAnswer{true, "Backup", "NTFS", 0x1122334455667788}));
  EXPECT_EQ(DriveDisplayName(E), "Backup (G: [NTFS])");
  EXPECT_EQ(E.SerialNumber, 0x55667788u);

  // Whatever a failed query left in its buffers counts as empty.
  EXPECT_FALSE(ReadVolumeInformation('G', E, TVolumeAnswer{false, "Stale", "NTFS", 7}));
  EXPECT_EQ(E.VolumeName, "Local Drive");
  EXPECT_EQ(E.FileSystemName, "");
  EXPECT_EQ(E.SerialNumber, 0u);
  EXPECT_EQ(DriveDisplayName(E), "Local Drive (G:)");
}

TEST_F(DiskUtilsTest, UdevRecordsNameTheFileSystemOfDevicesNobodyMayProbe) {
  TBlockDevice D = Device("/dev/sdb1", psUnknown);
  EXPECT_TRUE(ApplyUdevRecord("S:disk/by-uuid/0123456789ABCDEF\n"
                              "E:ID_FS_LABEL=My_Disk\n"
                              "E:ID_FS_LABEL_ENC=My\\x20Disk\\x5c\n"
                              "E:ID_FS_UUID=0123456789ABCDEF\n"
                              "E:ID_FS_TYPE=ntfs\n",
                              D));
  EXPECT_EQ(D.State, psKnown);
  EXPECT_EQ(D.Type, "ntfs");
  EXPECT_EQ(D.Label, "My Disk\\");
  EXPECT_EQ(D.Uuid, "0123456789ABCDEF");

  TBlockDevice Unlabelled = Device("/dev/sdc1", psUnknown);
  EXPECT_TRUE(ApplyUdevRecord("E:ID_FS_TYPE=ntfs\nE:ID_FS_LABEL=Old_Name\n", Unlabelled));
  EXPECT_EQ(Unlabelled.Label, "Old_Name");

  TBlockDevice Blank = Device("/dev/sdd", psUnknown);
  EXPECT_FALSE(ApplyUdevRecord("E:ID_PART_TABLE_TYPE=gpt\n", Blank));
  EXPECT_EQ(Blank.State, psUnknown);
  EXPECT_FALSE(ApplyUdevRecord("", Blank));
}

TEST_F(DiskUtilsTest, ADriveNameOpensTheDeviceOfItsLetter) {
  char Template[] = "/tmp/qw-diskutils-XXXXXX";
  const int Fd = ::mkstemp(Template);
  ASSERT_GE(Fd, 0);
  const std::unique_ptr<char, int (*)(const char*)> Removal(Template, ::unlink);
  ASSERT_EQ(::write(Fd, "NTFS volume", 11), 11);
  ::close(Fd);

  Source.Devices = {Ntfs(Template, "Image")};
  RefreshDriveTable(Source);
  ASSERT_TRUE(TPhysicalFile::Exists("C:"));
  {
    TPhysicalFile F("c:");
    EXPECT_EQ(F.Size(), 11);
    char Bytes[4] = {};
    EXPECT_EQ(F.Read(0, 4, Bytes), 4);
    EXPECT_EQ(std::string(Bytes, 4), "NTFS");
  }
  Source.Devices.clear();
  RefreshDriveTable(Source);
  EXPECT_FALSE(TPhysicalFile::Exists("C:"));
}

// A whole disk the kernel did not split (a loop device of a disk image made without
// partition scanning) offers its NTFS partitions, each under a letter of its own that
// opens that partition.
TEST_F(DiskUtilsTest, PartitionsOfAnUnsplitDiskGetLettersOfTheirOwn) {
  // Letters follow the devices' names; the disk is reached through a link under /tmp so
  // that it sorts after /dev/sdb1 wherever the checkout lies.
  char Dir[] = "/tmp/qw-unsplit-XXXXXX";
  ASSERT_NE(::mkdtemp(Dir), nullptr);
  const std::string Disk = std::string(Dir) + "/disk.img";
  ASSERT_EQ(::symlink(FixturePath("gpt-disk.img").c_str(), Disk.c_str()), 0);
  const std::unique_ptr<char, void (*)(char*)> Removal(Dir, [](char* ADir) {
    ::unlink((std::string(ADir) + "/disk.img").c_str());
    ::rmdir(ADir);
  });
  TBlockDevice First = Ntfs(Disk, "Basic"), Second = Ntfs(Disk, "Sample");
  First.Partition = 1;
  Second.Partition = 2;
  Source.Devices = {Second, Ntfs("/dev/sdb1", "Data"), First};
  RefreshDriveTable(Source);
  EXPECT_EQ(Offered(), (std::vector<std::string>{"Data (C: [NTFS])", "Basic (D: [NTFS])",
                                                 "Sample (E: [NTFS])"}));
  EXPECT_EQ(Entry('D').DevicePath, Disk);
  EXPECT_EQ(Entry('D').Partition, 1);
  EXPECT_EQ(Entry('E').Partition, 2);
  // A letter stays with its partition, as it stays with a device, when it goes and comes
  // back.
  Source.Devices = {Second};
  RefreshDriveTable(Source);
  Source.Devices = {First, Second};
  RefreshDriveTable(Source);
  EXPECT_EQ(Entry('D').Partition, 1);
  EXPECT_EQ(Entry('E').Partition, 2);

  // The letter opens its partition: the sample volume.
  EXPECT_EQ(NtfsVolumeLabel(TSourceDisk("E:").VolumeStream(0)),
            NtfsVolumeLabel(TSourceDisk(FixturePath("sample.img")).VolumeStream(0)));
  TAppContext ByLetter, Bare;
  ByLetter.SetSourceDrive("E:\\");
  Bare.SetSourceDrive(FixturePath("sample.img"));
  ASSERT_TRUE(ByLetter.ProcessScan());
  ASSERT_TRUE(Bare.ProcessScan());
  EXPECT_EQ(ByLetter.Items().size(), Bare.Items().size());
}

// The same through the real platform, on a loop device made without partition scanning.
TEST_F(DiskUtilsTest, TheSystemOffersThePartitionsOfAnUnsplitLoopDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  std::string Loop;
  if (RunWithSbin("losetup -f --show -r " + Quote(FixturePath("gpt-disk.img")), &Loop) != 0)
    GTEST_SKIP() << "no loop device: " << Loop;
  Loop.erase(Loop.find_last_not_of("\n") + 1);
  const std::unique_ptr<void, std::function<void(void*)>> Detach(
      reinterpret_cast<void*>(1), [&Loop](void*) { RunWithSbin("losetup -d " + Quote(Loop)); });
  RefreshDriveTable();
  std::vector<int> Found;
  for (const TVolumeInformationRecord* E : OfferedDrives())
    if (E->DevicePath == Loop) Found.push_back(E->Partition);
  std::sort(Found.begin(), Found.end());
  EXPECT_EQ(Found, (std::vector<int>{1, 2}));
}

// Whatever this machine has, the real platform fills a well-formed table and keeps
// no device open.
TEST_F(DiskUtilsTest, TheSystemSourceFillsAWellFormedTable) {
  const int Before = OpenDescriptors();
  RefreshDriveTable();
  RefreshDriveTable();
  EXPECT_EQ(OpenDescriptors(), Before);
  EXPECT_EQ(Entry('A').DevicePath, "");
  EXPECT_EQ(Entry('B').DevicePath, "");
  for (char L = 'C'; L <= 'Z'; ++L) {
    const TVolumeInformationRecord& E = Entry(L);
    if (E.DriveType == dtUnknown) continue;
    SCOPED_TRACE(DriveDisplayName(E) + " " + E.DevicePath);
    EXPECT_EQ(E.Letter, L);
    EXPECT_EQ(E.RootPathName, std::string(1, L) + ":\\");
    EXPECT_EQ(E.DevicePath[0], '/');
    EXPECT_NE(E.DriveType, dtNetwork);
  }
  for (const TVolumeInformationRecord* E : OfferedDrives())
    std::cout << "  offered: " << DriveDisplayName(*E) << " " << E->DevicePath << "\n";
}

} // namespace
