// Whole disks and containers as sources: the partition table reader against libblkid
// and mmls, every container read as the raw disk it was made from, a partition read as
// the bare volume it holds, and damaged tables and containers refused with a message.
#include <gtest/gtest.h>

#include <blkid/blkid.h>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "context/uAppContext.h"
#include "foundation/uStreamEx.h"
#include "ntfs/uDiskContainer.h"
#include "ntfs/uPartitionTable.h"
#include "ntfs/uSourceDisk.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t MiB = 1 << 20;
const char* const Containers[] = {"gpt-disk.vhd",   "gpt-disk.vhdx", "gpt-disk.vmdk",
                                  "gpt-disk.qcow2", "gpt-disk.E01",  "gpt-disk-compressed.qcow2"};

struct TRow {
  int Number;
  int64_t Start, Length;
  bool operator==(const TRow&) const = default;
};

std::ostream& operator<<(std::ostream& AOut, const TRow& ARow) {
  return AOut << ARow.Number << "@" << ARow.Start << "+" << ARow.Length;
}

// The data lines of `partitions`, split at the tabs.
std::vector<std::vector<std::string>> PartitionLines(const std::string& AOut) {
  std::vector<std::vector<std::string>> Rows;
  bool InTable = false;
  for (const std::string& L : Lines(AOut)) {
    if (L.rfind("#\t", 0) == 0) {
      InTable = true;
      continue;
    }
    if (!InTable) continue;
    std::vector<std::string> Cells;
    std::stringstream S(L);
    for (std::string Cell; std::getline(S, Cell, '\t');)
      Cells.push_back(Cell);
    Rows.push_back(Cells);
  }
  return Rows;
}

std::vector<TRow> RowsOf(const std::vector<std::vector<std::string>>& ALines) {
  std::vector<TRow> Rows;
  for (const auto& C : ALines)
    Rows.push_back({std::stoi(C.at(0)), std::stoll(C.at(1)), std::stoll(C.at(2))});
  return Rows;
}

// libblkid's reading of the table, the data partitions only (as `partitions` lists them).
std::vector<TRow> BlkidRows(const std::string& AImage) {
  std::vector<TRow> Rows;
  std::unique_ptr<blkid_struct_probe, void (*)(blkid_probe)> Probe(
      blkid_new_probe_from_filename(AImage.c_str()), blkid_free_probe);
  if (!Probe) return Rows;
  blkid_probe_enable_partitions(Probe.get(), 1);
  blkid_partlist List = blkid_probe_get_partitions(Probe.get());
  if (!List) return Rows;
  for (int I = 0; I < blkid_partlist_numof_partitions(List); ++I) {
    blkid_partition P = blkid_partlist_get_partition(List, I);
    if (blkid_partition_is_extended(P)) continue;
    Rows.push_back({blkid_partition_get_partno(P), blkid_partition_get_start(P) * 512,
                    blkid_partition_get_size(P) * 512});
  }
  return Rows;
}

// mmls's data partitions (slots "NNN" for GPT, "NNN:NNN" for MBR), start and length.
std::vector<std::pair<int64_t, int64_t>> MmlsExtents(const std::string& AImage) {
  const TBytes Out = RunCommand("mmls " + Quote(AImage));
  std::vector<std::pair<int64_t, int64_t>> Extents;
  const std::regex Row(R"(^\d+:\s+\d+(:\d+)?\s+(\d+)\s+\d+\s+(\d+)\s)");
  for (const std::string& L : Lines(std::string(Out.begin(), Out.end()))) {
    std::smatch M;
    if (std::regex_search(L, M, Row))
      Extents.push_back({std::stoll(M[2]) * 512, std::stoll(M[3]) * 512});
  }
  return Extents;
}

// scan --json without its first line, which names the source.
std::string ScanBody(const std::string& AArgs) {
  const TCliResult R = RunCli("scan --json " + AArgs);
  EXPECT_EQ(R.Code, 0) << AArgs << ": " << R.Err;
  const auto Eol = R.Out.find("\n  \"groups\"");
  return Eol == std::string::npos ? R.Out : R.Out.substr(Eol);
}

// Every file below ARoot with its bytes.
std::map<std::string, TBytes> FilesBelow(const std::string& ARoot) {
  std::map<std::string, TBytes> Files;
  for (const auto& E : fs::recursive_directory_iterator(ARoot))
    if (E.is_regular_file())
      Files[fs::relative(E.path(), ARoot).string()] = ReadFileBytes(E.path().string());
  return Files;
}

std::map<std::string, TBytes> Recovered(const std::string& ASourceArgs) {
  TTempDir Dir;
  const TCliResult R =
      RunCli("recover " + ASourceArgs + " --select all --to " + Quote(Dir.Path + "/out"));
  EXPECT_EQ(R.Code, 0) << ASourceArgs << ": " << R.Err;
  // The report names the source and the hour it was written, so it differs by source.
  auto Files = FilesBelow(Dir.Path + "/out");
  EXPECT_EQ(Files.erase("quenwick-report.xml"), 1u);
  return Files;
}

// A copy of a fixture in a temp folder, changed by AChange; a VMDK descriptor's extent
// file is copied beside it.
struct TDamagedCopy {
  TTempDir Dir;
  std::string Path;
  TDamagedCopy(const std::string& AName, const std::function<void(TBytes&)>& AChange) {
    Path = Dir.Path + "/" + AName;
    TBytes Bytes = ReadFileBytes(FixturePath(AName));
    AChange(Bytes);
    WriteText(Path, std::string(Bytes.begin(), Bytes.end()));
  }
};

void Damage(TBytes& ABytes, size_t AOffset, size_t ALength) {
  for (size_t I = AOffset; I < AOffset + ALength && I < ABytes.size(); ++I)
    ABytes[I] ^= 0x5A;
}

TBytes Sector(std::initializer_list<std::pair<size_t, uint8_t>> ABytes) {
  TBytes S(512, 0);
  for (auto [Offset, Value] : ABytes)
    S[Offset] = Value;
  S[510] = 0x55;
  S[511] = 0xAA;
  return S;
}

// An MBR slot: type, first sector, sector count.
void PutSlot(TBytes& ADisk, size_t ASector, int ASlot, uint8_t AType, uint32_t AStart,
             uint32_t ACount) {
  const size_t E = ASector * 512 + 446 + 16 * ASlot;
  ADisk[E + 4] = AType;
  PutLE<uint32_t>(ADisk, E + 8, AStart);
  PutLE<uint32_t>(ADisk, E + 12, ACount);
  ADisk[ASector * 512 + 510] = 0x55;
  ADisk[ASector * 512 + 511] = 0xAA;
}

TPartitionTable TableOf(const TBytes& ADisk) {
  TMemoryStreamEx Stream(ADisk.data(), static_cast<int32_t>(ADisk.size()));
  return ReadPartitionTable(Stream);
}

} // namespace

// ---- the table, against the oracles ----

TEST(SourcePartitions, RawDisksAgreeWithLibblkidAndMmls) {
  const struct {
    const char* Disk;
    std::vector<TRow> Want;
    std::vector<std::string> Ntfs, Labels;
  } Cases[] = {
      {"gpt-disk.img",
       {{1, 1 * MiB, 8 * MiB}, {2, 9 * MiB, 8 * MiB}, {3, 17 * MiB, 1 * MiB}},
       {"yes", "yes", "no"},
       {"Basic", "Sample", "Other"}},
      // The logicals are numbered from 5 in chain order; the extended one is no volume.
      {"mbr-disk.img",
       {{1, 1 * MiB, 1 * MiB}, {5, 3 * MiB, 1 * MiB}, {6, 5 * MiB, 8 * MiB}},
       {"no", "no", "yes"},
       {"", "", "MFT2"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Disk);
    const std::string Disk = FixturePath(C.Disk);
    const TCliResult R = RunCli("partitions " + Quote(Disk));
    ASSERT_EQ(R.Code, 0) << R.Err;
    const auto Lines = PartitionLines(R.Out);
    EXPECT_EQ(RowsOf(Lines), C.Want);
    EXPECT_EQ(BlkidRows(Disk), C.Want);
    std::vector<std::pair<int64_t, int64_t>> Extents;
    for (const TRow& W : C.Want)
      Extents.push_back({W.Start, W.Length});
    EXPECT_EQ(MmlsExtents(Disk), Extents);
    for (size_t I = 0; I < Lines.size() && I < C.Ntfs.size(); ++I) {
      EXPECT_EQ(Lines[I].at(5), C.Ntfs[I]);
      EXPECT_EQ(Lines[I].at(4), C.Labels[I]);
    }
  }
}

TEST(SourcePartitions, EveryContainerListsTheTableOfTheDiskItHolds) {
  const TCliResult Raw = RunCli("partitions " + Quote(FixturePath("gpt-disk.img")));
  ASSERT_EQ(Raw.Code, 0) << Raw.Err;
  for (const char* Name : Containers) {
    SCOPED_TRACE(Name);
    const TCliResult R = RunCli("partitions " + Quote(FixturePath(Name)));
    ASSERT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(PartitionLines(R.Out), PartitionLines(Raw.Out));
    EXPECT_NE(R.Out.find("Disk size: 19922944\n"), std::string::npos) << R.Out;
  }
}

TEST(SourcePartitions, ContainersAreKnownByContentNotByName) {
  // A VHDX and an E01 segment under names that say nothing, or the wrong thing.
  for (const auto& [Name, Renamed, Kind] : {std::tuple{"gpt-disk.vhdx", "disk.img", "VHDX"},
                                            std::tuple{"gpt-disk.qcow2", "disk.vhd", "QCOW2"}}) {
    SCOPED_TRACE(Name);
    TTempDir Dir;
    fs::copy_file(FixturePath(Name), Dir.Path + "/" + Renamed);
    const TCliResult R = RunCli("partitions " + Quote(Dir.Path + "/" + Renamed));
    ASSERT_EQ(R.Code, 0) << R.Err;
    EXPECT_NE(R.Out.find(std::string("Container: ") + Kind), std::string::npos) << R.Out;
    EXPECT_EQ(PartitionLines(R.Out).size(), 3u);
  }
}

TEST(SourcePartitions, ABareVolumeHasNoTable) {
  const TCliResult R = RunCli("partitions " + Quote(FixturePath("sample.img")));
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_NE(R.Out.find("Partition table: none"), std::string::npos) << R.Out;
  EXPECT_TRUE(PartitionLines(R.Out).empty());
}

// ---- reading a partition ----

TEST(SourcePartitions, APartitionScansAsTheBareVolumeItHolds) {
  const std::string Sample = ScanBody(Quote(FixturePath("sample.img")));
  const std::string Basic = ScanBody(Quote(FixturePath("basic.img")));
  ASSERT_NE(Sample, Basic);
  EXPECT_EQ(ScanBody("--partition 1 " + Quote(FixturePath("gpt-disk.img"))), Basic);
  EXPECT_EQ(ScanBody("--partition 2 " + Quote(FixturePath("gpt-disk.img"))), Sample);
  for (const char* Name : Containers) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(ScanBody("--partition 2 " + Quote(FixturePath(Name))), Sample);
  }
  // One NTFS partition on the disk: taken without being named.
  EXPECT_EQ(ScanBody(Quote(FixturePath("mbr-disk.img"))), ScanBody(Quote(FixturePath("mft2.img"))));
}

TEST(SourcePartitions, RecoveryFromAPartitionWritesTheBareVolumesBytes) {
  const auto Want = Recovered(Quote(FixturePath("sample.img")));
  ASSERT_GE(Want.size(), 10u);
  std::vector<std::string> Sources{"gpt-disk.img"};
  Sources.insert(Sources.end(), std::begin(Containers), std::end(Containers));
  for (const std::string& Name : Sources) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(Recovered("--partition 2 " + Quote(FixturePath(Name))), Want);
  }
}

TEST(SourcePartitions, InfoAndCatReadThePartitionNotTheDisk) {
  const TCliResult Bare = RunCli("info " + Quote(FixturePath("mft2.img")));
  const TCliResult Part = RunCli("info --partition 6 " + Quote(FixturePath("mbr-disk.img")));
  ASSERT_EQ(Part.Code, 0) << Part.Err;
  EXPECT_EQ(Part.Out, Bare.Out);
  // $Volume's record read through the slice, as on the bare volume.
  EXPECT_EQ(RunCli("cat --partition 1 " + Quote(FixturePath("gpt-disk.E01")) + " 0").Out,
            RunCli("cat " + Quote(FixturePath("basic.img")) + " 0").Out);
}

// ---- choices refused ----

TEST(SourcePartitions, AChoiceThatCannotBeMadeIsAUsageError) {
  const std::string Gpt = Quote(FixturePath("gpt-disk.img"));
  const struct {
    std::string Args;
    std::vector<std::string> Said;
  } Cases[] = {
      // Two NTFS partitions and none named: the list, and how to name one.
      {"scan " + Gpt,
       {"2 NTFS partitions", "1 (8.0 MiB, \"Basic\")", "2 (8.0 MiB, \"Sample\")", "--partition"}},
      {"scan --partition 3 " + Gpt, {"partition 3", "holds no NTFS"}},
      {"info --partition 4 " + Gpt, {"no partition 4"}},
      {"scan --partition 1 " + Quote(FixturePath("sample.img")), {"no partition table"}},
      // The extended partition is a container of logicals, not a volume.
      {"info --partition 2 " + Quote(FixturePath("mbr-disk.img")), {"no partition 2"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Args);
    const TCliResult R = RunCli(C.Args);
    EXPECT_EQ(R.Code, 2);
    EXPECT_EQ(R.Out, "");
    for (const std::string& S : C.Said)
      EXPECT_NE(R.Err.find(S), std::string::npos) << R.Err;
  }
  TTempDir Dir;
  const TCliResult R = RunCli("recover " + Gpt + " --to " + Quote(Dir.Path + "/out"));
  EXPECT_EQ(R.Code, 2);
  EXPECT_FALSE(fs::exists(Dir.Path + "/out"));
}

// ---- damage ----

TEST(SourcePartitions, ADamagedPrimaryGptIsReadFromItsBackup) {
  // The primary header's CRC no longer matches; then its entries' CRC.
  for (size_t Offset : {size_t(512 + 24), size_t(1024 + 60)}) {
    SCOPED_TRACE(Offset);
    TDamagedCopy Copy("gpt-disk.img", [Offset](TBytes& B) { Damage(B, Offset, 4); });
    const TCliResult R = RunCli("partitions " + Quote(Copy.Path));
    ASSERT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(PartitionLines(R.Out).size(), 3u);
    EXPECT_NE(R.Err.find("backup"), std::string::npos) << R.Err;
  }
}

TEST(SourcePartitions, DamagedTablesAndContainersAreRefusedWithAMessage) {
  const struct {
    const char* Name;
    std::function<void(TBytes&)> Change;
    const char* Said;
  } Cases[] = {
      {"gpt-disk.img",
       [](TBytes& B) {
         Damage(B, 512 + 24, 4);
         Damage(B, B.size() - 512 + 24, 4);
       },
       "GPT is damaged"},
      {"mbr-disk.img", [](TBytes& B) { PutLE<uint32_t>(B, 446 + 16 + 8, 0x7FFFFFF0); },
       "past the disk's end"},
      {"gpt-disk.vhdx", [](TBytes& B) { Damage(B, 64 * 1024, 128 * 1024); }, "VHDX"},
      {"gpt-disk.qcow2", [](TBytes& B) { Damage(B, 4, 60); }, "QCOW2"},
      // The dynamic disk header after the footer's copy.
      {"gpt-disk.vhd", [](TBytes& B) { Damage(B, 512, 512); }, "VHD"},
      {"gpt-disk.E01", [](TBytes& B) { B.resize(100); }, "EWF"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TDamagedCopy Copy(C.Name, C.Change);
    for (const std::string Command : {"partitions", "scan"}) {
      const TCliResult R = RunCli("timeout 60", Command + " " + Quote(Copy.Path));
      EXPECT_EQ(R.Code, 2) << R.Err;
      EXPECT_NE(R.Err.find(C.Said), std::string::npos) << R.Err;
      EXPECT_EQ(Lines(R.Err).size(), 1u) << R.Err;
    }
  }
}

TEST(SourcePartitions, AContainerWithoutAllItsFilesIsRefused) {
  const struct {
    const char* Open;
    std::vector<std::string> Copied;
    const char* Said;
  } Cases[] = {
      // A split set with its fifth segment gone.
      {"gpt-disk.E01",
       {"gpt-disk.E01", "gpt-disk.E02", "gpt-disk.E03", "gpt-disk.E04", "gpt-disk.E06"},
       "segment file"},
      // A VMDK descriptor without the extent file it names.
      {"gpt-disk.vmdk", {"gpt-disk.vmdk"}, "gpt-disk-flat.vmdk"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Open);
    TTempDir Dir;
    for (const std::string& Name : C.Copied)
      fs::copy_file(FixturePath(Name), Dir.Path + "/" + Name);
    const TCliResult R = RunCli("scan --partition 2 " + Quote(Dir.Path + "/" + C.Open));
    EXPECT_EQ(R.Code, 2);
    EXPECT_NE(R.Err.find("container cannot be opened"), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find(C.Said), std::string::npos) << R.Err;
  }
}

TEST(SourcePartitions, ACutShortContainerReadsShortAndNeverCrashes) {
  // Cut at the header, inside the tables, and inside a cluster of data (libqcow once
  // copied past its buffer on such a cluster).
  for (const char* Name : {"gpt-disk.qcow2", "gpt-disk-compressed.qcow2", "gpt-disk.vhd",
                           "gpt-disk.vhdx", "gpt-disk.E01"}) {
    for (const double Fraction : {0.001, 0.02, 0.3, 0.77}) {
      SCOPED_TRACE(std::string(Name) + " cut to " + std::to_string(Fraction));
      TDamagedCopy Copy(Name, [Fraction](TBytes& B) {
        B.resize(static_cast<size_t>(static_cast<double>(B.size()) * Fraction) | 1);
      });
      for (const std::string Command : {"partitions ", "scan --partition 1 "}) {
        const TCliResult R = RunCli("timeout 60", Command + Quote(Copy.Path));
        EXPECT_TRUE(R.Code == 0 || R.Code == 2) << R.Code << " " << R.Err;
      }
    }
  }
}

// ---- the source guard ----

TEST(SourcePartitions, AContainerNamesEveryFileThatHoldsItsDisk) {
  const std::vector<std::string> Vmdk = SourceFiles(FixturePath("gpt-disk.vmdk"));
  EXPECT_EQ(Vmdk, (std::vector<std::string>{FixturePath("gpt-disk.vmdk"),
                                            FixturePath("gpt-disk-flat.vmdk")}));
  const std::vector<std::string> Ewf = SourceFiles(FixturePath("gpt-disk.E01"));
  ASSERT_GE(Ewf.size(), 2u);
  EXPECT_EQ(Ewf[0], FixturePath("gpt-disk.E01"));
  EXPECT_EQ(Ewf[1], FixturePath("gpt-disk.E02"));
  EXPECT_EQ(SourceFiles(FixturePath("gpt-disk.img")),
            std::vector<std::string>{FixturePath("gpt-disk.img")});
}

// A partition of a VMDK's extent file mounted through a loop device at its offset: a
// target there is on the source, though the source named is the descriptor.
TEST(SourcePartitions, ATargetOnAMountedPartitionOfAnExtentIsRefused) {
  if (const std::string Why = MountsUnavailable(); !Why.empty())
    GTEST_SKIP() << "real mounts need root, ntfs-3g and /dev/fuse: " << Why;
  TTempDir Dir;
  for (const char* Name : {"gpt-disk.vmdk", "gpt-disk-flat.vmdk"})
    fs::copy_file(FixturePath(Name), Dir.Path + "/" + Name);
  const std::string Point = Dir.Path + "/mnt";
  fs::create_directory(Point);
  std::string Loop;
  if (RunWithSbin("losetup -f --show -r -o " + std::to_string(9 * MiB) + " --sizelimit " +
                      std::to_string(8 * MiB) + " " + Quote(Dir.Path + "/gpt-disk-flat.vmdk"),
                  &Loop) != 0)
    GTEST_SKIP() << "no loop device: " << Loop;
  Loop.erase(Loop.find_last_not_of('\n') + 1);
  std::string Out;
  const bool Mounted = RunWithSbin("ntfs-3g -o ro " + Quote(Loop) + " " + Quote(Point), &Out) == 0;
  const std::unique_ptr<void, std::function<void(void*)>> Cleanup(
      reinterpret_cast<void*>(1), [&](void*) {
        if (Mounted) RunWithSbin("umount " + Quote(Point) + " || fusermount -u " + Quote(Point));
        RunWithSbin("losetup -d " + Quote(Loop));
      });
  if (!Mounted) GTEST_SKIP() << "ntfs-3g: " << Out;

  TAppContext Context;
  Context.SetSourceDrive(Dir.Path + "/gpt-disk.vmdk");
  Context.SetSourcePartition(2);
  EXPECT_FALSE(Context.TargetDirIsValid(Point + "/new/folder"));
  EXPECT_TRUE(Context.TargetDirIsValid(Dir.Path + "/out"));
  const TCliResult R = RunCli("recover --partition 2 " + Quote(Dir.Path + "/gpt-disk.vmdk") +
                              " --to " + Quote(Point + "/out"));
  EXPECT_EQ(R.Code, 2);
  EXPECT_NE(R.Err.find("lies on the source volume"), std::string::npos) << R.Err;
}

// ---- the reader on crafted tables ----

TEST(PartitionTable, ExtendedChainsEndOnLoopsAndAreBoundedByTheDisk) {
  TBytes Disk(64 * 512, 0);
  PutSlot(Disk, 0, 0, 0x05, 8, 40);
  PutSlot(Disk, 8, 0, 0x83, 2, 4);
  PutSlot(Disk, 8, 1, 0x05, 8, 10); // the next link is at 16
  PutSlot(Disk, 16, 0, 0x07, 2, 4);
  PutSlot(Disk, 16, 1, 0x05, 1, 10); // on to sector 9, an empty link...
  PutSlot(Disk, 9, 1, 0x05, 8, 10);  // ... that leads back to 16: a loop
  const TPartitionTable T = TableOf(Disk);
  ASSERT_EQ(T.Kind, TTableKind::Mbr);
  ASSERT_EQ(T.Entries.size(), 3u);
  EXPECT_TRUE(T.Entries[0].Extended);
  EXPECT_EQ(T.Entries[1].Number, 5);
  EXPECT_EQ(T.Entries[1].Offset, 10 * 512);
  EXPECT_EQ(T.Entries[2].Number, 6);
  EXPECT_EQ(T.Entries[2].Offset, 18 * 512);
  EXPECT_NE(T.Warning.find("loops"), std::string::npos) << T.Warning;

  // A link past the disk's end, and a logical outside its extended partition.
  TBytes Far = Disk;
  PutSlot(Far, 16, 1, 0x05, 1000, 10);
  EXPECT_THROW(TableOf(Far), TPartitionTableError);
  TBytes Outside = Disk;
  PutSlot(Outside, 8, 0, 0x83, 2, 400);
  EXPECT_THROW(TableOf(Outside), TPartitionTableError);
}

TEST(PartitionTable, BootSectorsAndEmptyTablesAreNoTables) {
  // Boot code where the slots are (a boot flag that is neither 0 nor 0x80), an empty
  // table, no signature, a disk shorter than a sector.
  const TBytes Code = Sector({{446, 0x33}, {450, 0x07}, {458, 0x10}});
  const TBytes Empty = Sector({});
  TBytes Unsigned = Code;
  Unsigned[446] = 0;
  Unsigned[511] = 0;
  const TBytes Short(100, 0);
  for (const TBytes* B : {&Code, &Empty, static_cast<const TBytes*>(&Unsigned), &Short})
    EXPECT_EQ(TableOf(*B).Kind, TTableKind::None);
}

TEST(PartitionTable, GptFieldsOutOfRangeAreDamageNotReads) {
  const TBytes Disk = ReadFileBytes(FixturePath("gpt-disk.img"));
  // Fields changed in both headers, the CRCs made right again: a header that checks out
  // but asks for nonsense.
  auto Crafted = [&Disk](size_t AField, uint32_t AValue) {
    TBytes B = Disk;
    for (size_t Header : {size_t(512), B.size() - 512}) {
      PutLE<uint32_t>(B, Header + AField, AValue);
      PutLE<uint32_t>(B, Header + 16, 0);
      PutLE<uint32_t>(B, Header + 16, Crc32(B.data() + Header, 92));
    }
    return B;
  };
  for (const auto& [Field, Value] : {std::pair<size_t, uint32_t>{80, 0xFFFFFFFF},
                                     {84, 0},
                                     {84, 0x10000000},
                                     {12, 0xFFFF},
                                     {72, 0xFFFFFF}}) {
    SCOPED_TRACE(std::to_string(Field) + "=" + std::to_string(Value));
    EXPECT_THROW(TableOf(Crafted(Field, Value)), TPartitionTableError);
  }
}

TEST(PartitionTable, SliceStreamsStopAtTheirEnd) {
  TBytes Data(100);
  for (size_t I = 0; I < Data.size(); ++I)
    Data[I] = static_cast<uint8_t>(I);
  const IStreamExPtr Base = StreamEx::GetMemoryStream(Data.data(), 100);
  const IStreamExPtr Slice = StreamEx::GetSliceStream(Base, 10, 20);
  uint8_t Buf[64] = {};
  EXPECT_EQ(Slice->Size(), 20);
  EXPECT_EQ(Slice->Read(15, 64, Buf), 5);
  EXPECT_EQ(Buf[0], 25);
  EXPECT_EQ(Slice->Read(20, 1, Buf), 0);
  EXPECT_EQ(Slice->Read(-1, 1, Buf), 0);
  EXPECT_EQ(Slice->ReadThrough(0, 64, Buf), 20);
  // A slice past what the stream holds is as short as the stream.
  EXPECT_EQ(StreamEx::GetSliceStream(Base, 90, 50)->Size(), 10);
  EXPECT_EQ(StreamEx::GetSliceStream(Base, 200, 50)->Size(), 0);
  EXPECT_THROW(StreamEx::GetSliceStream(Base, INT64_MAX - 5, 10), std::exception);
  EXPECT_THROW(StreamEx::GetSliceStream(Base, -1, 10), std::exception);
}

// The report says which partition the files came from, also when the disk's one NTFS
// partition was taken without being named, and the serial of that volume, not of the disk.
TEST(SourcePartitions, TheReportNamesThePartitionAndItsVolumesSerial) {
  const auto ReportOf = [](const std::string& ASourceArgs) {
    TTempDir Dir;
    const TCliResult R =
        RunCli("recover " + ASourceArgs + " --select all --to " + Quote(Dir.Path + "/out"));
    EXPECT_EQ(R.Code, 0) << ASourceArgs << ": " << R.Err;
    const TBytes Bytes = ReadFileBytes(Dir.Path + "/out/quenwick-report.xml");
    return std::string(Bytes.begin(), Bytes.end());
  };
  const auto Field = [](const std::string& AReport, const std::string& AName) {
    std::smatch M;
    const std::regex Re("<" + AName + ">([^<]*)</" + AName + ">");
    return std::regex_search(AReport, M, Re) ? M[1].str() : std::string("(none)");
  };
  const std::string Bare = ReportOf(Quote(FixturePath("sample.img")));
  ASSERT_NE(Field(Bare, "qw:volume_serial"), "(none)");
  EXPECT_EQ(Field(Bare, "qw:partition"), "(none)");

  const std::string Gpt = ReportOf("--partition 2 " + Quote(FixturePath("gpt-disk.img")));
  EXPECT_EQ(Field(Gpt, "qw:partition"), "2");
  EXPECT_EQ(Field(Gpt, "qw:volume_serial"), Field(Bare, "qw:volume_serial"));

  const std::string Logical = ReportOf(Quote(FixturePath("mbr-disk.img")));
  EXPECT_EQ(Field(Logical, "qw:partition"), "6");
  EXPECT_EQ(Field(Logical, "qw:volume_serial"),
            Field(ReportOf(Quote(FixturePath("mft2.img"))), "qw:volume_serial"));
}
