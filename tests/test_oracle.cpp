// What The Sleuth Kit reads from the fixture images, the engine must read too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "ntfs/uNTFSAttribute.h"
#include "ntfs/uNTFSNode.h"
#include "test_support.h"

namespace {

struct TListedFile {
  int64_t Record;
  std::string Path;
  bool Deleted;
};

// Files that fls lists with their unnamed data stream (named streams and
// directories are left out: icat's default output for them is another attribute).
std::vector<TListedFile> ListFiles(const std::string& AImage) {
  int Code = 0;
  const TBytes Out = RunCommand("fls -r -p '" + AImage + "'", &Code);
  EXPECT_EQ(Code, 0) << "fls failed on " << AImage;
  std::istringstream In(std::string(Out.begin(), Out.end()));
  static const std::regex Line(
      R"(^([-a-z])/([-a-z]) (\* )?(\d+)-(\d+)-(\d+)(\(realloc\))?:\t(.*)$)");
  std::map<int64_t, TListedFile> ByRecord;
  for (std::string L; std::getline(In, L);) {
    std::smatch M;
    if (!std::regex_match(L, M, Line)) continue;
    if (M[2] != "r") continue;
    const std::string Path = M[8];
    if (Path.find(':') != std::string::npos) continue;
    const int64_t Record = std::stoll(M[4]);
    if (Record != 0 && Record < 16) continue; // metadata files other than $MFT
    ByRecord.emplace(Record, TListedFile{Record, Path, M[3].matched});
  }
  std::vector<TListedFile> Files;
  for (auto& [R, F] : ByRecord)
    Files.push_back(F);
  return Files;
}

// The fixture tool's account of what it wrote of one record; Size -1 when it wrote none.
TMapEntry MapEntry(const std::string& AImage, int64_t ARecord) {
  for (const TMapEntry& E : ReadFixtureMap(AImage))
    if (E.Record == ARecord) return E;
  return {};
}

TBytes EngineCat(PNTFSVolume AVolume, int64_t ARecord) {
  TNodeRef Node(AVolume, MFT_REF::Build(ARecord));
  TAttributeSearch S(Node.Get());
  if (!NTFSAttribute::FindFirst(ATTR_DATA, 0, S.Rec())) return {};
  auto Stream = NTFSAttribute::GetDataStream(S.Rec());
  TBytes B(size_t(Stream->Size()), 0);
  Stream->Read(0, int64_t(B.size()), B.data());
  return B;
}

class Oracle : public testing::TestWithParam<const char*> {};

TEST_P(Oracle, EveryListedFileReadsAsIcatReadsIt) {
  const std::string Image = FixturePath(GetParam());
  const auto Files = ListFiles(Image);
  ASSERT_FALSE(Files.empty());
  TVolumeRef Volume(NTFSVolumeInit(Image));
  ASSERT_TRUE(Volume->Initialized);
  int Deleted = 0;
  for (const auto& F : Files) {
    SCOPED_TRACE(std::to_string(F.Record) + " " + F.Path + (F.Deleted ? " (deleted)" : ""));
    int Code = 0;
    const TBytes Expected = RunCommand("icat '" + Image + "' " + std::to_string(F.Record), &Code);
    ASSERT_EQ(Code, 0);
    const TBytes Actual = EngineCat(Volume.Get(), F.Record);
    const auto Map = MapEntry(Image, F.Record);
    if (F.Deleted && Map.Notes.find("attrlist") != std::string::npos) {
      // libntfs-3g shortens a deleted file's attribute list by one entry without
      // rewriting it, so its last extent is no longer listed: icat stops where
      // the listed extents end, the engine keeps the file's size and leaves the
      // unlisted tail as a hole.
      EXPECT_EQ(int64_t(Actual.size()), Map.Size);
      ASSERT_LE(Expected.size(), Actual.size());
      EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), Actual.begin()))
          << "contents differ";
      continue;
    }
    EXPECT_EQ(Actual.size(), Expected.size());
    EXPECT_TRUE(Actual == Expected) << "contents differ";
    Deleted += F.Deleted;
  }
  RecordProperty("files", int(Files.size()));
  RecordProperty("deleted", Deleted);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Oracle,
                         testing::Values("basic.img", "attrlist.img", "mft2.img", "sector4k.img",
                                         "sample.img"),
                         [](const testing::TestParamInfo<const char*>& I) {
                           std::string N = I.param;
                           return N.substr(0, N.find('.'));
                         });

TEST(OracleGeometry, SectorAndRecordSizesMatchFsstat) {
  for (const char* Name : {"basic.img", "sector4k.img"}) {
    SCOPED_TRACE(Name);
    const std::string Image = FixturePath(Name);
    const TBytes Out = RunCommand("fsstat '" + Image + "'");
    const std::string Text(Out.begin(), Out.end());
    TVolumeRef Volume(NTFSVolumeInit(Image));
    std::smatch M;
    ASSERT_TRUE(std::regex_search(Text, M, std::regex(R"(Sector Size: (\d+))")));
    EXPECT_EQ(std::stoul(M[1]), Volume->SectorSize);
    ASSERT_TRUE(std::regex_search(Text, M, std::regex(R"(Cluster Size: (\d+))")));
    EXPECT_EQ(std::stoul(M[1]), Volume->ClusterSize);
    ASSERT_TRUE(std::regex_search(Text, M, std::regex(R"(Size of MFT Entries: (\d+) bytes)")));
    EXPECT_EQ(std::stoul(M[1]), Volume->MFTRecordSize);
  }
}

// The MFT grew into a second extent: records there must come from their own clusters.
TEST(OracleMft, SecondExtentRecordsReadAfterOpening) {
  const std::string Image = FixturePath("mft2.img");
  TVolumeRef Volume(NTFSVolumeInit(Image));
  auto Runs = MFTRunList::New();
  {
    TNodeRef Mft(Volume.Get(), MFT_REF::Build(0));
    TAttributeSearch S(Mft.Get());
    ASSERT_TRUE(NTFSAttribute::FindFirst(ATTR_DATA, 0, S.Rec()));
    NTFSAttribute::RunListBuild(S.Rec(), Runs);
  }
  ASSERT_GE(Runs->ItemCount(), 2);
  // The first record of the second run.
  const auto Second = Runs->Item(1);
  ASSERT_NE(Second.LCN, Runs->Item(0).LCN + Runs->Item(0).Length) << "the MFT is contiguous";
  const int64_t FirstRecord = Second.VCN * Volume->ClusterSize / Volume->MFTRecordSize;
  ASSERT_LT(FirstRecord, Volume->MFTRecordCount);

  int Named = 0;
  for (int64_t R = FirstRecord; R < Volume->MFTRecordCount; ++R) {
    TNodeRef Node(Volume.Get(), MFT_REF::Build(R));
    if (std::memcmp(Node->MFTRecord.Ptr, "FILE", 4) != 0) continue;
    auto F = NTFSAttribute::GetFileNameAttribute(Node->MFTRecord.Ptr, Volume->MFTRecordSize, 1);
    if (!F) continue;
    // istat names the same file for that record.
    const TBytes Out = RunCommand("istat '" + Image + "' " + std::to_string(R));
    const std::string Text(Out.begin(), Out.end());
    EXPECT_NE(Text.find("Name: " + NTFSFileNameToString(F)), std::string::npos) << "record " << R;
    ++Named;
  }
  EXPECT_GT(Named, 0);
}

} // namespace
