// Bytes past an attribute's initialized size are zeros, as Windows and The Sleuth Kit
// read them, even where the clusters there still hold other bytes (initsize.img).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "test_support.h"

namespace {

struct TInitEntry {
  int64_t Record = 0;
  std::string Path;
  int64_t Size = 0, Initialized = 0;
  std::string Hash;
};

// The map's files whose initialized size the recipe set (note initialized=N).
std::vector<TInitEntry> InitEntries(const std::string& AImage) {
  static const std::regex Note(R"((^|,)initialized=(\d+)(,|$))");
  std::vector<TInitEntry> Result;
  for (const TMapEntry& E : ReadFixtureMap(AImage)) {
    std::smatch M;
    if (!std::regex_search(E.Notes, M, Note)) continue;
    Result.push_back({E.Record, E.Path, E.Size, std::stoll(M[2]), E.Hash});
  }
  return Result;
}

TEST(InitializedSize, ReadAsIcatReadsItWithZerosPastIt) {
  const std::string Image = FixturePath("initsize.img");
  const auto Entries = InitEntries(Image);
  ASSERT_GE(Entries.size(), 5u);
  const TBytes Disk = ReadFileBytes(Image);
  constexpr int64_t Cluster = 4096;
  for (const auto& E : Entries) {
    SCOPED_TRACE(std::to_string(E.Record) + " " + E.Path);
    int Code = 0;
    const TBytes Icat = RunCommand("icat " + Quote(Image) + " " + std::to_string(E.Record), &Code);
    ASSERT_EQ(Code, 0);
    const auto Cat = RunCli("cat " + Quote(Image) + " " + std::to_string(E.Record));
    ASSERT_EQ(Cat.Code, 0) << Cat.Err;
    EXPECT_EQ(int64_t(Cat.Out.size()), E.Size);
    EXPECT_TRUE(Cat.Out == std::string(Icat.begin(), Icat.end())) << "differs from icat";
    EXPECT_EQ(Fnv1a64(Cat.Out), E.Hash);
    ASSERT_LE(E.Initialized, int64_t(Cat.Out.size()));
    EXPECT_TRUE(
        std::all_of(Cat.Out.begin() + E.Initialized, Cat.Out.end(), [](char C) { return C == 0; }));

    // The fixture is worth its name only if the clusters past the initialized size
    // hold something else than zeros.
    int IstatCode = 0;
    const auto Clusters = DataClusters(Image, E.Record, &IstatCode);
    EXPECT_EQ(IstatCode, 0);
    ASSERT_EQ(int64_t(Clusters.size()), (E.Size + Cluster - 1) / Cluster);
    bool Stale = false;
    for (int64_t Pos = E.Initialized; Pos < E.Size && !Stale; ++Pos) {
      const size_t At = size_t(Clusters[size_t(Pos / Cluster)] * Cluster + Pos % Cluster);
      ASSERT_LT(At, Disk.size());
      Stale = Disk[At] != 0;
    }
    EXPECT_TRUE(Stale) << "nothing but zeros past the initialized size on disk";
  }
}

} // namespace
