// Which file systems write into the source's own bytes: a fake block layer and mount
// table for each way a source can be mounted, then real loop and FUSE mounts of an
// image when this machine allows them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "context/uSourceGuard.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Builds one line in the /proc/self/mountinfo layout: mount id 36, parent 25, the device number as
// "major:minor", root "/", mount point /mnt/x, options, the optional field shared:1, the "-"
// separator, then file system type and source. Each case varies only the number, the type and the
// source.
std::string MountLine(const std::string& ANumber, const std::string& AType,
                      const std::string& ASource) {
  return "36 25 " + ANumber + " / /mnt/x rw,relatime shared:1 - " + AType + " " + ASource + " rw\n";
}

// Turns "major:minor" text into a device number with makedev, so the Expected strings can be
// compared with the numbers FileSystemsBackedBy returns; for example "8:17" becomes makedev(8,
// 17). Text without two unsigned fields throws, so a typo in a case fails loudly.
uint64_t Number(const std::string& AText) {
  unsigned Major = 0, Minor = 0;
  if (std::sscanf(AText.c_str(), "%u:%u", &Major, &Minor) != 2)
    throw std::runtime_error("bad number " + AText);
  return makedev(Major, Minor);
}

// The next search starts after the inserted text, so a replacement that contains AWhat is not
// scanned again. Example: Replace("{T}/a{T}", "{T}", "/tmp/x") gives "/tmp/x/a/tmp/x".
std::string Replace(std::string AText, const std::string& AWhat, const std::string& AWith) {
  for (size_t At = AText.find(AWhat); At != std::string::npos;
       At = AText.find(AWhat, At + AWith.size()))
    AText.replace(At, AWhat.size(), AWith);
  return AText;
}

// One entry of /sys/block. Backing empty: no loop device. Number "<fifo>": the "dev"
// attribute is a fifo, which must not stall the scan.
struct TFakeDisk {
  // Name is the folder under sys/block, Number the text of its "dev" file, Backing the text of
  // loop/backing_file; Backing may hold {T} and {D} placeholders.
  std::string Name, Number, Backing;
  // Pairs of a partition's folder name and its "dev" number.
  std::vector<std::pair<std::string, std::string>> Parts;
};

void WriteDisk(const std::string& ASysBlock, const TFakeDisk& ADisk) {
  const std::string Dir = ASysBlock + "/" + ADisk.Name;
  fs::create_directories(Dir);
  if (ADisk.Number == "<fifo>") {
    if (::mkfifo((Dir + "/dev").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  } else {
    WriteText(Dir + "/dev", ADisk.Number + "\n");
  }
  // Only disks with a Backing get a loop/backing_file, which is what makes them loop devices here.
  if (!ADisk.Backing.empty()) WriteText(Dir + "/loop/backing_file", ADisk.Backing + "\n");
  for (const auto& [Name, Part] : ADisk.Parts) {
    // A partition folder is marked by a "partition" file. The entry named Name + "x" below has
    // none.
    WriteText(Dir + "/" + Name + "/partition", "1\n");
    WriteText(Dir + "/" + Name + "/dev", Part + "\n");
  }
  // What else a disk's folder holds with a "dev" of its own: the device behind it (an
  // NVMe controller), and an entry named like a partition that is none.
  WriteText(Dir + "/device/dev", "254:0\n");
  // Neither 254:0 nor 254:1 appears in any Expected set, so a scan that counted these folders
  // would fail every case that has a disk.
  WriteText(Dir + "/" + ADisk.Name + "x/dev", "254:1\n");
}

struct TCase {
  // Label printed when the case fails.
  const char* What;
  std::string Source;
  std::vector<TFakeDisk> Disks;
  // Lines that are joined, after placeholder expansion, into the whole mount table.
  std::vector<std::string> Mounts;
  // Device numbers as "major:minor" text that the guard must report, and nothing else.
  std::set<std::string> Expected;
  bool NeedsNodes = false; // a block device as the source, made with mknod
};

// A folder with the files and nodes every case may use: src.img, its hard link
// link.img, other.img, "my src.img", a folder sub/, and (when this process may make
// device nodes) nodes/sdb 8:16, nodes/sdb1 and nodes/sdb1-alias 8:17, nodes/loop0 7:0.
class SourceGuardFake : public testing::Test {
protected:
  // Nodes starts true and any failed mknod clears it, so block-device cases are skipped rather
  // than failed where mknod is not allowed.
  void SetUp() override {
    WriteText(T.Path + "/src.img", "image");
    WriteText(T.Path + "/other.img", "image");
    WriteText(T.Path + "/my src.img", "image");
    // A hard link shares the inode with src.img, so cases can name the same image by two paths.
    ASSERT_EQ(::link((T.Path + "/src.img").c_str(), (T.Path + "/link.img").c_str()), 0);
    fs::create_directories(T.Path + "/sub");
    fs::create_directories(T.Path + "/nodes");
    Nodes = true;
    for (const auto& [Name, Major, Minor] : std::vector<std::tuple<const char*, int, int>>{
             {"sdb", 8, 16}, {"sdb1", 8, 17}, {"sdb1-alias", 8, 17}, {"loop0", 7, 0}})
      if (::mknod((T.Path + "/nodes/" + Name).c_str(), S_IFBLK | 0600, makedev(Major, Minor)) != 0)
        Nodes = false;
  }

  // {T} becomes the shared temp folder and {D} the fake /dev folder of one row.
  std::string Expand(const std::string& AText, const std::string& ADevDir) const {
    return Replace(Replace(AText, "{T}", T.Path), "{D}", ADevDir);
  }

  void Check(const TCase& ACase, size_t ARow);

  // One temp folder holds the files for every case; each case builds its block layer in a rowN
  // folder of its own.
  TTempDir T;
  bool Nodes = false;
};

// Built once; a case's index picks its row folder, so rows never collide. In the junk case,
// loop0–loop4 drop out for a malformed, out-of-range, empty, fifo or unmatched number or backing,
// while loop5 stays even though its partition's number "259:x" is dropped.
const std::vector<TCase>& BackingCases() {
  static const std::vector<TCase> Cases = {
      {"a loop on the image and what is mounted from it",
       "{T}/src.img",
       {{"loop0", "7:0", "{T}/src.img", {}}, {"loop1", "7:1", "{T}/other.img", {}}},
       {MountLine("7:0", "ntfs3", "/dev/loop0"), MountLine("0:50", "fuse", "{D}/loop0"),
        MountLine("7:1", "fuseblk", "{D}/loop1"), MountLine("0:51", "fuse", "{D}/loop1")},
       {"7:0", "0:50"}},
      {"a loop on a hard link of the image",
       "{T}/src.img",
       {{"loop0", "7:0", "{T}/link.img", {}}},
       {},
       {"7:0"}},
      {"a loop on another path to the image",
       "{T}/link.img",
       {{"loop0", "7:0", "{T}/sub/../src.img", {}}},
       {MountLine("0:50", "fuse", "{D}/loop0")},
       {"7:0", "0:50"}},
      {"a loop on another file",
       "{T}/src.img",
       {{"loop0", "7:0", "{T}/other.img", {}}},
       {MountLine("7:0", "ntfs3", "/dev/loop0"), MountLine("0:50", "fuse", "{D}/loop0")},
       {}},
      // The loop holds the unlinked file; src.img now is a new one at the old name.
      {"a loop whose file was unlinked",
       "{T}/src.img",
       {{"loop0", "7:0", "{T}/src.img (deleted)", {}}},
       {MountLine("0:50", "fuse", "{D}/loop0")},
       {}},
      {"the partitions of a loop on the image",
       "{T}/src.img",
       {{"loop0", "7:0", "{T}/src.img", {{"loop0p1", "259:0"}, {"loop0p2", "259:1"}}}},
       {MountLine("259:0", "fuseblk", "{D}/loop0p1"), MountLine("0:52", "fuse", "{D}/loop0p2")},
       {"7:0", "259:0", "259:1", "0:52"}},
      {"FUSE straight on the image, by any of its names",
       "{T}/src.img",
       {},
       {MountLine("0:53", "fuse", "{T}/src.img"), MountLine("0:54", "fuse", "{T}/link.img"),
        MountLine("0:55", "fuseblk", "{T}/sub/../src.img")},
       {"0:53", "0:54", "0:55"}},
      {"FUSE on an image whose name the mount table escapes",
       "{T}/my src.img",
       {},
       {MountLine("0:56", "fuse", "{T}/my\\040src.img")},
       {"0:56"}},
      {"mounts of other things",
       "{T}/src.img",
       {},
       {MountLine("0:57", "fuse", "{T}/other.img"),
        MountLine("0:58", "fuse.sshfs", "host:{T}/src.img"), MountLine("0:59", "tmpfs", "tmpfs"),
        MountLine("0:60", "fuse", "{T}/sub")},
       {}},
      {"junk in the block layer and the mount table around one good loop",
       "{T}/src.img",
       {{"loop0", "7:0:1", "{T}/src.img", {}},
        {"loop1", "4096:1", "{T}/src.img", {}},
        {"loop2", "", "{T}/src.img", {}},
        {"loop3", "<fifo>", "{T}/src.img", {}},
        {"loop4", "7:4", "{T}/" + std::string(5000, 'a'), {}},
        {"loop5", "7:5", "{T}/src.img", {{"loop5p1", "259:x"}}}},
       {"garbage\n", "\n", "1 2 x:y / /m rw - fuse {T}/src.img rw\n", "1 2 0:61 / /m rw - fuse\n",
        MountLine("4096:0", "fuse", "{T}/src.img"), MountLine("0:62", "fuse", "{T}/src.img")},
       {"7:5", "0:62"}},
      {"a source that does not exist", "{T}/missing.img", {}, {}, {}},
      {"a folder as the source",
       "{T}/sub",
       {{"loop0", "7:0", "{T}/sub", {}}},
       {MountLine("0:63", "fuse", "{T}/sub")},
       {}},
      {"a whole disk, its partitions and what is mounted from them",
       "{T}/nodes/sdb",
       {{"sdb", "8:16", "", {{"sdb1", "8:17"}, {"sdb2", "8:18"}}},
        {"sdc", "8:32", "", {{"sdc1", "8:33"}}}},
       {MountLine("8:17", "ntfs3", "/dev/sdb1"), MountLine("0:64", "fuse", "{D}/sdb2"),
        MountLine("0:65", "fuse", "{T}/nodes/sdb1-alias"), MountLine("8:33", "ntfs3", "/dev/sdc1"),
        MountLine("0:66", "fuse", "{D}/sdc1")},
       {"8:16", "8:17", "8:18", "0:64", "0:65"},
       true},
      {"a partition leaves its siblings and its disk out",
       "{T}/nodes/sdb1",
       {{"sdb", "8:16", "", {{"sdb1", "8:17"}, {"sdb2", "8:18"}}}},
       {MountLine("0:64", "fuse", "{D}/sdb2"), MountLine("0:65", "fuse", "{T}/nodes/sdb1-alias"),
        MountLine("0:67", "fuse", "{T}/nodes/sdb")},
       {"8:17", "0:65"},
       true},
      {"a loop device also reaches what is mounted from its file",
       "{T}/nodes/loop0",
       {{"loop0", "7:0", "{T}/src.img", {}}, {"loop1", "7:1", "{T}/link.img", {}}},
       {MountLine("0:68", "fuse", "{T}/src.img"), MountLine("7:1", "ntfs3", "/dev/loop1"),
        MountLine("0:69", "fuse", "{T}/other.img")},
       {"7:0", "7:1", "0:68"},
       true},
  };
  return Cases;
}

// Each case in a block layer and mount table of its own.
void SourceGuardFake::Check(const TCase& ACase, size_t ARow) {
  // Each row has its own sys/block and dev folders, so one case's loops and mounts never show up
  // in another case's scan.
  const std::string Row = T.Path + "/row" + std::to_string(ARow);
  TSystemView View;
  View.SysBlock = Row + "/sys/block";
  View.DevDir = Row + "/dev";
  fs::create_directories(View.SysBlock);
  // Disk is taken by value, so expanding its Backing leaves the static table unchanged for later
  // rows.
  for (TFakeDisk Disk : ACase.Disks) {
    Disk.Backing = Expand(Disk.Backing, View.DevDir);
    WriteDisk(View.SysBlock, Disk);
  }
  std::string Mounts;
  for (const std::string& M : ACase.Mounts)
    Mounts += Expand(M, View.DevDir);
  // The expanded text is captured by value, so the view outlives the local string.
  View.MountInfo = [Mounts] { return Mounts; };
  std::set<uint64_t> Expected;
  for (const std::string& N : ACase.Expected)
    Expected.insert(Number(N));
  // The source goes through the same expansion as the table, though only {T} occurs in it.
  EXPECT_EQ(FileSystemsBackedBy(Expand(ACase.Source, View.DevDir), View), Expected) << ACase.What;
}

// Runs every case that needs no device nodes.
TEST_F(SourceGuardFake, FileSystemsBackedByAnImageFile) {
  for (size_t I = 0; I < BackingCases().size(); ++I)
    if (!BackingCases()[I].NeedsNodes) Check(BackingCases()[I], I);
}

TEST_F(SourceGuardFake, FileSystemsBackedByABlockDevice) {
  // The block-device cases point their Source at nodes made in SetUp, so without them there is
  // nothing to test.
  if (!Nodes) GTEST_SKIP() << "needs the right to make block device nodes (mknod), as root has";
  for (size_t I = 0; I < BackingCases().size(); ++I)
    if (BackingCases()[I].NeedsNodes) Check(BackingCases()[I], I);
}

TEST_F(SourceGuardFake, TargetIsJudgedByItsNearestExistingFolder) {
  // The fake table says the temp folder's own file system is ntfs-3g on src.img.
  struct stat St {};
  // The temp folder's own device number becomes the mount in the fake table.
  ASSERT_EQ(::stat(T.Path.c_str(), &St), 0);
  TSystemView View;
  View.SysBlock = T.Path + "/nosys";
  // The table says the temp folder's file system is FUSE on src.img, so any target that resolves
  // into the temp folder lies on src.img.
  View.MountInfo = [&] {
    return MountLine(std::to_string(major(St.st_dev)) + ":" + std::to_string(minor(St.st_dev)),
                     "fuse", T.Path + "/src.img");
  };
  // A path through "away" resolves to /proc, whose device is not in the fake table.
  ASSERT_EQ(::symlink("/proc", (T.Path + "/away").c_str()), 0);
  const std::string Src = T.Path + "/src.img";

  EXPECT_TRUE(TargetLiesOnSource(Src, T.Path + "/sub", View));
  // The folder does not exist yet, so it is judged by its nearest existing ancestor, T.Path/sub.
  EXPECT_TRUE(TargetLiesOnSource(Src, T.Path + "/sub/not/made/yet", View));
  // link.img is the same inode as src.img, so it counts as the same source.
  EXPECT_TRUE(TargetLiesOnSource(T.Path + "/link.img", T.Path + "/new", View));
  // A folder that leads off the mount through a link lies where the link leads.
  EXPECT_FALSE(TargetLiesOnSource(Src, T.Path + "/away/new", View));
  EXPECT_FALSE(TargetLiesOnSource(Src, "/proc/no/such/folder", View));
  EXPECT_FALSE(TargetLiesOnSource(T.Path + "/other.img", T.Path + "/new", View));
  // A source that does not exist matches no mount.
  EXPECT_FALSE(TargetLiesOnSource(T.Path + "/missing.img", T.Path + "/new", View));
  // An empty target lies nowhere.
  EXPECT_FALSE(TargetLiesOnSource(Src, "", View));
}

TEST_F(SourceGuardFake, FileIdentityFollowsLinksOnlyWhereAsked) {
  const std::string Src = T.Path + "/src.img";
  // A relative symlink, resolved against the folder it sits in.
  ASSERT_EQ(::symlink("src.img", (T.Path + "/sym").c_str()), 0);
  // A folder descriptor for the overload that looks a name up relative to it.
  const int Dir = ::open(T.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(Dir, 0);
  // Closes the descriptor on every exit, including a failed ASSERT later on.
  struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } Closer{Dir};

  EXPECT_TRUE(SameFile(FileIdOf(Src), FileIdOf(T.Path + "/link.img")));
  // The path overload follows the symlink to src.img.
  EXPECT_TRUE(SameFile(FileIdOf(Src), FileIdOf(T.Path + "/sym")));
  EXPECT_TRUE(SameFile(FileIdOf(Src), FileIdOf(Dir, "src.img")));
  // The descriptor overload does not follow it: "sym" gets a valid id of the link itself, unequal
  // to src.img's.
  EXPECT_TRUE(FileIdOf(Dir, "sym").Valid);
  EXPECT_FALSE(SameFile(FileIdOf(Src), FileIdOf(Dir, "sym")));
  EXPECT_FALSE(SameFile(FileIdOf(Src), FileIdOf(T.Path + "/other.img")));

  const TFileId Missing = FileIdOf(T.Path + "/missing");
  EXPECT_FALSE(Missing.Valid);
  EXPECT_FALSE(FileIdOf(Dir, "missing").Valid);
  EXPECT_FALSE(FileIdOf(-1, "src.img").Valid);
  // Two invalid ids never compare equal, so missing files cannot match each other.
  EXPECT_FALSE(SameFile(Missing, Missing));
}

// ---- real mounts ----

// A scratch copy of the sample image, a hard link to it and an unmounted second image.
struct TScratchImages {
  // Dir is declared first so that Dir.Path is set before the paths below are built from it.
  TTempDir Dir;
  std::string Image = Dir.Path + "/sample.img";
  std::string Link = Dir.Path + "/sample-link.img";
  std::string Other = Dir.Path + "/other.img";
  TScratchImages() {
    // Mounts go on copies, so the fixture itself is never mounted.
    fs::copy_file(FixturePath("sample.img"), Image);
    fs::copy_file(FixturePath("sample.img"), Other);
    if (::link(Image.c_str(), Link.c_str()) != 0) throw std::runtime_error("link failed");
  }
};

void ExpectGuarded(const TScratchImages& AImages, const std::string& APoint) {
  // A folder that does not exist yet inside the mount.
  const std::string Inside = APoint + "/Users/new/folder";
  EXPECT_TRUE(TargetLiesOnSource(AImages.Image, Inside));
  EXPECT_TRUE(TargetLiesOnSource(AImages.Image, APoint));
  EXPECT_TRUE(TargetLiesOnSource(AImages.Link, Inside));
  EXPECT_FALSE(TargetLiesOnSource(AImages.Image, "/tmp/qwguard-elsewhere/folder"));
  // The image's own folder is on the temp file system, not on the mounted volume.
  EXPECT_FALSE(TargetLiesOnSource(AImages.Image, AImages.Dir.Path + "/out"));
  // The second image has the same content but is not mounted, so nothing is found for it.
  EXPECT_FALSE(TargetLiesOnSource(AImages.Other, Inside));
}

TEST(SourceGuardMounts, NtfsStraightOnTheImageFile) {
  if (const std::string Why = MountsUnavailable(); !Why.empty())
    GTEST_SKIP() << "real mounts need root, ntfs-3g and /dev/fuse: " << Why;
  TScratchImages Images;
  TImageMount Mount;
  // The machine may pass the checks and still fail the mount; that also skips instead of failing.
  if (const std::string Why = Mount.NtfsOnFile(Images.Image); !Why.empty())
    GTEST_SKIP() << "real mounts: " << Why;
  ExpectGuarded(Images, Mount.Point());
}

TEST(SourceGuardMounts, NtfsThroughALoopDevice) {
  if (const std::string Why = MountsUnavailable(); !Why.empty())
    GTEST_SKIP() << "real mounts need root, ntfs-3g and /dev/fuse: " << Why;
  TScratchImages Images;
  TImageMount Mount;
  if (const std::string Why = Mount.NtfsThroughLoop(Images.Image); !Why.empty())
    GTEST_SKIP() << "real mounts: " << Why;
  // The loop path checks that mounts through /dev/loopN are traced back to the image file.
  ExpectGuarded(Images, Mount.Point());
  // The loop device as the source is the same volume.
  EXPECT_TRUE(TargetLiesOnSource(Mount.Loop(), Mount.Point() + "/Users/new/folder"));
}

} // namespace
