// The cluster usage map: layout of the chains, claims split across chains, and the
// count of clusters that later owners claim.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "ntfs/uDriveMap.h"

namespace {

// Owners are only compared, never looked behind.
int Owners[3];
const void* const A = &Owners[0];
const void* const B = &Owners[1];
const void* const C = &Owners[2];

size_t ClaimsIn(const TDriveMap& AMap, int64_t AChain) {
  const auto& Items = AMap.Chain(AChain).Items;
  return Items ? Items->size() : 0;
}

size_t AllClaims(const TDriveMap& AMap) {
  size_t Result = 0;
  for (int64_t I = 0; I < TDriveMap::ChainCount; ++I)
    Result += ClaimsIn(AMap, I);
  return Result;
}

// The map is large; keep it off the stack.
std::unique_ptr<TDriveMap> MapOf(int64_t AClusterCount) {
  return std::make_unique<TDriveMap>(AClusterCount);
}

TEST(DriveMapTest, ChainLayout) {
  struct TCase {
    int64_t Clusters, ChainSize;
  };
  for (const auto& Case : std::vector<TCase>{{6553600, 100},
                                             {6553601, 101},
                                             {6553599, 100},
                                             {65536, 1},
                                             {65537, 2},
                                             {1000, 1},
                                             {1, 1},
                                             {0, 1},
                                             {INT64_MAX, INT64_MAX / 65536 + 1}}) {
    SCOPED_TRACE(Case.Clusters);
    auto Map = MapOf(Case.Clusters);
    EXPECT_EQ(Map->ClusterCount(), Case.Clusters);
    ASSERT_EQ(Map->ChainSize(), Case.ChainSize);
    EXPECT_EQ(Map->Chain(0).StartCluster, 0);
    EXPECT_EQ(Map->Chain(0).EndCluster, Case.ChainSize - 1);
    EXPECT_EQ(Map->Chain(1).StartCluster, Case.ChainSize);
    EXPECT_EQ(Map->Chain(32768).StartCluster, 32768 * Case.ChainSize);
    EXPECT_EQ(Map->Chain(32768).EndCluster, 32769 * Case.ChainSize - 1);
    EXPECT_EQ(Map->Chain(65535).StartCluster, 65535 * Case.ChainSize);
    // The last chain takes every cluster number beyond the others.
    EXPECT_EQ(Map->Chain(65535).EndCluster, INT64_MAX);
    EXPECT_EQ(AllClaims(*Map), 0u);
  }
}

class DriveMapOf100Test : public testing::Test {
protected:
  std::unique_ptr<TDriveMap> Map = MapOf(6553600);
};

TEST_F(DriveMapOf100Test, ARangeBecomesOneClaimPerChain) {
  Map->AddUsing(150, 320, A, 5);
  ASSERT_EQ(AllClaims(*Map), 3u);
  struct TPiece {
    int64_t Chain, Start, End;
  };
  for (const auto& P : std::vector<TPiece>{{1, 150, 199}, {2, 200, 299}, {3, 300, 320}}) {
    SCOPED_TRACE(P.Chain);
    ASSERT_EQ(ClaimsIn(*Map, P.Chain), 1u);
    const auto& Claim = Map->Chain(P.Chain).Items->front();
    EXPECT_EQ(Claim.StartCluster, P.Start);
    EXPECT_EQ(Claim.EndCluster, P.End);
    EXPECT_EQ(Claim.Owner, A);
    EXPECT_EQ(Claim.OwnerDate, 5);
  }

  struct TQuery {
    int64_t Start, End;
    const void* Exclude;
    int64_t Date, Expected;
  };
  for (const auto& Q : std::vector<TQuery>{{190, 310, B, 4, 121},
                                           {190, 310, A, 4, 0},
                                           {190, 310, B, 5, 0},
                                           {190, 310, B, 6, 0},
                                           {0, 149, B, 0, 0},
                                           {321, 1000, B, 0, 0},
                                           {320, 320, B, 0, 1},
                                           {0, 6553599, B, 0, 171},
                                           {199, 200, nullptr, 0, 2},
                                           {310, 190, B, 0, 0}}) {
    SCOPED_TRACE(testing::Message()
                 << "IsUsed(" << Q.Start << ", " << Q.End << ", date " << Q.Date << ")");
    EXPECT_EQ(Map->IsUsed(Q.Start, Q.End, Q.Exclude, Q.Date), Q.Expected);
  }
}

TEST_F(DriveMapOf100Test, ClaimsAreFoundFromTheChainsAQuestionTouches) {
  Map->AddUsing(50, 120, A, 5);
  EXPECT_EQ(Map->IsUsed(110, 115, B, 0), 6);
  EXPECT_EQ(Map->IsUsed(90, 99, B, 0), 10);
  EXPECT_EQ(Map->IsUsed(99, 100, B, 0), 2);
}

TEST_F(DriveMapOf100Test, EveryLaterClaimCountsEvenOnSharedClusters) {
  Map->AddUsing(1000, 1009, A, 10);
  Map->AddUsing(1005, 1014, B, 20);
  Map->AddUsing(1000, 1019, nullptr, 30); // a live file has no owner
  Map->AddUsing(1000, 1019, C, 1);        // older than every question below

  EXPECT_EQ(Map->IsUsed(1000, 1019, C, 5), 10 + 10 + 20);
  // The overlap 1005..1009 is counted once per owner, so the answer exceeds the range.
  EXPECT_EQ(Map->IsUsed(1005, 1009, C, 5), 15);
  EXPECT_EQ(Map->IsUsed(1000, 1019, A, 5), 10 + 20);
  // Excluding "no owner" passes over the live file's claim.
  EXPECT_EQ(Map->IsUsed(1000, 1019, nullptr, 5), 10 + 10);
  EXPECT_EQ(Map->IsUsed(1000, 1019, C, 20), 20);
}

TEST_F(DriveMapOf100Test, EmptyRangesAddNothing) {
  Map->AddUsing(10, 9, A, 5);
  Map->AddUsing(1000, 0, A, 5);
  EXPECT_EQ(AllClaims(*Map), 0u);
  Map->AddUsing(10, 10, A, 5);
  EXPECT_EQ(AllClaims(*Map), 1u);
  EXPECT_EQ(Map->IsUsed(0, 100, B, 0), 1);
}

TEST_F(DriveMapOf100Test, ClaimsBeyondTheVolumeFallIntoTheLastChain) {
  Map->AddUsing(6553590, 6553700, A, 5);
  Map->AddUsing(9000000000LL, 9000000009LL, A, 5);
  EXPECT_EQ(ClaimsIn(*Map, 65535), 2u);
  EXPECT_EQ(Map->IsUsed(6553590, 6553700, B, 0), 111);
  EXPECT_EQ(Map->IsUsed(8999999995LL, 9000000005LL, B, 0), 6);
  EXPECT_EQ(Map->IsUsed(6553500, INT64_MAX, B, 0), 121);
  EXPECT_EQ(Map->IsUsed(6553701, 8999999999LL, B, 0), 0);
}

TEST_F(DriveMapOf100Test, ClearAndSetClusterCount) {
  Map->AddUsing(150, 320, A, 5);
  Map->SetClusterCount(6553600);
  EXPECT_EQ(Map->IsUsed(150, 320, B, 0), 171) << "the same count keeps every claim";

  Map->Clear();
  EXPECT_EQ(AllClaims(*Map), 0u);
  EXPECT_EQ(Map->ChainSize(), 100) << "the layout survives Clear";
  EXPECT_EQ(Map->IsUsed(150, 320, B, 0), 0);

  Map->AddUsing(150, 320, A, 5);
  Map->SetClusterCount(1000);
  EXPECT_EQ(AllClaims(*Map), 0u);
  EXPECT_EQ(Map->ChainSize(), 1);
  EXPECT_EQ(Map->Chain(65535).StartCluster, 65535);
  Map->AddUsing(150, 320, A, 5);
  EXPECT_EQ(AllClaims(*Map), 171u);
  EXPECT_EQ(Map->IsUsed(150, 320, B, 0), 171);
}

TEST(DriveMapTest, SmallAndEmptyVolumesCountLikeLargeOnes) {
  for (int64_t Clusters : {int64_t(0), int64_t(1000), int64_t(65535)}) {
    SCOPED_TRACE(Clusters);
    auto Map = MapOf(Clusters);
    Map->AddUsing(0, 0, A, 5);
    Map->AddUsing(10, 20, A, 5);
    Map->AddUsing(990, 1010, B, 7); // crosses the end of the 1,000-cluster volume
    Map->AddUsing(70000, 70009, B, 7);
    EXPECT_EQ(Map->IsUsed(0, 999, C, 0), 1 + 11 + 10);
    EXPECT_EQ(Map->IsUsed(0, 0, C, 0), 1);
    EXPECT_EQ(Map->IsUsed(15, 995, A, 0), 6);
    EXPECT_EQ(Map->IsUsed(1000, 1010, C, 6), 11);
    EXPECT_EQ(Map->IsUsed(65530, INT64_MAX, C, 0), 10);
    EXPECT_EQ(Map->IsUsed(70005, 70005, A, 6), 1);
  }
}

// Random claims and questions against a count taken claim by claim over the whole ranges.
class DriveMapModelTest : public testing::TestWithParam<int64_t> {};

TEST_P(DriveMapModelTest, AgreesWithAPlainCount) {
  const int64_t Clusters = GetParam();
  auto Map = MapOf(Clusters);
  struct TClaim {
    int64_t Start, End;
    const void* Owner;
    int64_t Date;
  };
  const void* const OwnerChoice[] = {A, B, C, nullptr};
  std::vector<TClaim> Claims;
  std::mt19937_64 Rng(static_cast<uint64_t>(Clusters));
  const int64_t Span = std::max<int64_t>(Clusters, 1000) + 5 * Map->ChainSize();
  auto Cluster = [&] { return static_cast<int64_t>(Rng() % static_cast<uint64_t>(Span)); };
  for (int I = 0; I < 400; ++I) {
    const int64_t Start = Cluster();
    const int64_t Length =
        static_cast<int64_t>(Rng() % static_cast<uint64_t>(4 * Map->ChainSize() + 3));
    const TClaim Claim{Start, Start + Length - 1, OwnerChoice[Rng() % 4],
                       static_cast<int64_t>(Rng() % 10)};
    Map->AddUsing(Claim.Start, Claim.End, Claim.Owner, Claim.Date);
    Claims.push_back(Claim);
  }
  for (int I = 0; I < 400; ++I) {
    const int64_t Start = Cluster();
    const int64_t End =
        Start + static_cast<int64_t>(Rng() % static_cast<uint64_t>(6 * Map->ChainSize() + 5));
    const void* Exclude = OwnerChoice[Rng() % 4];
    const int64_t Date = static_cast<int64_t>(Rng() % 10);
    int64_t Expected = 0;
    for (const auto& Claim : Claims) {
      if (Claim.Owner == Exclude || Claim.Date <= Date) continue;
      Expected += std::max<int64_t>(0, std::min(End, Claim.End) - std::max(Start, Claim.Start) + 1);
    }
    SCOPED_TRACE(testing::Message() << "IsUsed(" << Start << ", " << End << ")");
    ASSERT_EQ(Map->IsUsed(Start, End, Exclude, Date), Expected);
  }
}

INSTANTIATE_TEST_SUITE_P(ClusterCounts, DriveMapModelTest,
                         testing::Values(int64_t(700), int64_t(65536 * 7 + 3), int64_t(6553600)));

} // namespace
