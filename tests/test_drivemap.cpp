// The cluster usage map: claims, and the count of clusters that later owners
// claim, asked one question at a time and many at once.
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

// The map is large in neither form; one per test keeps them apart.
std::unique_ptr<TDriveMap> MapOf(int64_t AClusterCount) {
  return std::make_unique<TDriveMap>(AClusterCount);
}

// What one question answers by the plain count and by the pass over many, which
// must agree.
int64_t AskBothWays(const TDriveMap& AMap, int64_t AStart, int64_t AEnd, const void* AExclude,
                    int64_t ADate) {
  std::vector<TDriveMapQuestion> Questions{{AStart, AEnd, AExclude, ADate, -1}};
  AMap.IsUsed(Questions);
  const int64_t Single = AMap.IsUsed(AStart, AEnd, AExclude, ADate);
  EXPECT_EQ(Questions[0].Answer, Single)
      << "IsUsed(" << AStart << ", " << AEnd << ", date " << ADate << ")";
  return Single;
}

class DriveMapOf100Test : public testing::Test {
protected:
  std::unique_ptr<TDriveMap> Map = MapOf(6553600);
};

TEST_F(DriveMapOf100Test, ARangeIsOneClaimHoweverFarItReaches) {
  Map->AddUsing(150, 320, A, 5);
  Map->AddUsing(0, 6553599, B, 6);
  ASSERT_EQ(Map->ClaimCount(), 2u);
  EXPECT_EQ(Map->Claim(0).StartCluster, 150);
  EXPECT_EQ(Map->Claim(0).EndCluster, 320);
  EXPECT_EQ(Map->Claim(0).Owner, A);
  EXPECT_EQ(Map->Claim(0).OwnerDate, 5);
  EXPECT_EQ(Map->Claim(1).EndCluster, 6553599);
  Map->Clear();
  Map->AddUsing(150, 320, A, 5);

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
    EXPECT_EQ(AskBothWays(*Map, Q.Start, Q.End, Q.Exclude, Q.Date), Q.Expected);
  }
}

TEST_F(DriveMapOf100Test, EveryLaterClaimCountsEvenOnSharedClusters) {
  Map->AddUsing(1000, 1009, A, 10);
  Map->AddUsing(1005, 1014, B, 20);
  Map->AddUsing(1000, 1019, nullptr, 30); // a live file has no owner
  Map->AddUsing(1000, 1019, C, 1);        // older than every question below

  EXPECT_EQ(AskBothWays(*Map, 1000, 1019, C, 5), 10 + 10 + 20);
  // The overlap 1005..1009 is counted once per owner, so the answer exceeds the range.
  EXPECT_EQ(AskBothWays(*Map, 1005, 1009, C, 5), 15);
  EXPECT_EQ(AskBothWays(*Map, 1000, 1019, A, 5), 10 + 20);
  // Excluding "no owner" passes over the live file's claim.
  EXPECT_EQ(AskBothWays(*Map, 1000, 1019, nullptr, 5), 10 + 10);
  EXPECT_EQ(AskBothWays(*Map, 1000, 1019, C, 20), 20);
}

TEST_F(DriveMapOf100Test, EmptyAndNegativeRanges) {
  Map->AddUsing(10, 9, A, 5);
  Map->AddUsing(1000, 0, A, 5);
  Map->AddUsing(-20, -1, A, 5); // no such clusters
  EXPECT_EQ(Map->ClaimCount(), 0u);
  Map->AddUsing(10, 10, A, 5);
  Map->AddUsing(-5, 3, B, 5); // only clusters 0 to 3 exist
  ASSERT_EQ(Map->ClaimCount(), 2u);
  EXPECT_EQ(Map->Claim(1).StartCluster, 0);
  EXPECT_EQ(AskBothWays(*Map, 0, 100, C, 0), 1 + 4);
  EXPECT_EQ(AskBothWays(*Map, INT64_MIN, -1, C, 0), 0);
  EXPECT_EQ(AskBothWays(*Map, INT64_MIN, INT64_MAX, C, 0), 5);
  EXPECT_EQ(AskBothWays(*Map, 11, 3, C, 0), 0);
}

TEST_F(DriveMapOf100Test, ClaimsBeyondTheVolumeCount) {
  Map->AddUsing(6553590, 6553700, A, 5);
  Map->AddUsing(9000000000LL, 9000000009LL, A, 5);
  EXPECT_EQ(AskBothWays(*Map, 6553590, 6553700, B, 0), 111);
  EXPECT_EQ(AskBothWays(*Map, 8999999995LL, 9000000005LL, B, 0), 6);
  EXPECT_EQ(AskBothWays(*Map, 6553500, INT64_MAX, B, 0), 121);
  EXPECT_EQ(AskBothWays(*Map, 6553701, 8999999999LL, B, 0), 0);
}

TEST_F(DriveMapOf100Test, ClearAndSetClusterCount) {
  Map->AddUsing(150, 320, A, 5);
  Map->SetClusterCount(6553600);
  EXPECT_EQ(Map->IsUsed(150, 320, B, 0), 171) << "the same count keeps every claim";

  Map->Clear();
  EXPECT_EQ(Map->ClaimCount(), 0u);
  EXPECT_EQ(Map->ClusterCount(), 6553600) << "the count survives Clear";
  EXPECT_EQ(AskBothWays(*Map, 150, 320, B, 0), 0);

  Map->AddUsing(150, 320, A, 5);
  Map->SetClusterCount(1000);
  EXPECT_EQ(Map->ClaimCount(), 0u) << "a new count starts empty";
  EXPECT_EQ(Map->ClusterCount(), 1000);
  Map->AddUsing(150, 320, A, 5);
  EXPECT_EQ(AskBothWays(*Map, 150, 320, B, 0), 171);
}

// A damaged volume can claim every cluster number many times over; answers stop
// at the largest count rather than wrap.
TEST(DriveMapTest, ClaimsOfTheWholeNumberRange) {
  auto Map = MapOf(1000);
  for (int I = 0; I < 4; ++I)
    Map->AddUsing(0, INT64_MAX, A, 10 + I);
  Map->AddUsing(5, 14, B, 20);
  EXPECT_EQ(AskBothWays(*Map, 0, INT64_MAX, C, 0), INT64_MAX);
  EXPECT_EQ(AskBothWays(*Map, 0, 99, C, 0), 4 * 100 + 10);
  EXPECT_EQ(AskBothWays(*Map, 0, 99, C, 12), 100 + 10);
  EXPECT_EQ(AskBothWays(*Map, 0, 99, A, 0), 10);
  EXPECT_EQ(AskBothWays(*Map, INT64_MAX - 9, INT64_MAX, B, 11), 20);
}

// Random claims and questions against a count taken claim by claim over the
// whole ranges, asked one at a time and all at once.
// Which claims the analysis may let go before it asks: a deleted file's own runs meet
// only its own questions, and are let go; a claim that also meets another owner's
// question, or a range two owners ask about, stays.
TEST(DriveMapTest, OwnClaimsThatMeetOnlyTheirOwnersQuestionsGo) {
  const std::vector<TDriveMapQuestion> Questions = {
      {100, 109, A, 5, 0}, {120, 129, A, 5, 0}, // two runs of A
      {200, 209, B, 5, 0},                      // B, next to ...
      {210, 219, A, 5, 0},                      // ... a run of A (adjacent, not merged)
      {300, 309, B, 5, 0}, {305, 314, C, 5, 0}, // B and C ask about shared clusters
  };
  struct TCase {
    int64_t Start, End;
    const void* Owner;
    bool Stays;
  } Cases[] = {
      {100, 109, A, false}, // A's own run
      {95, 125, A, false},  // spans both of A's runs and the gap between
      {100, 109, B, true},  // another owner's claim on A's clusters
      {205, 214, A, true},  // A's claim reaching into B's run
      {210, 219, A, false}, // A's run beside B's
      {300, 304, B, true},  // where B's and C's runs overlap, every claim stays
      {305, 306, B, true},  // and where both ask
      {400, 500, A, false}, // nobody asks
  };
  for (const TCase& Case : Cases) {
    auto Map = MapOf(1000);
    Map->AddUsing(Case.Start, Case.End, Case.Owner, 9);
    Map->DropUncountedClaims(Questions);
    EXPECT_EQ(Map->ClaimCount(), Case.Stays ? 1u : 0u)
        << "claim " << Case.Start << ".." << Case.End;
  }
}

// A volume's worth of claims, many of them a file's own, is gone through in two halves
// at once: what stays, and every answer, are those of a plain count.
TEST(DriveMapTest, AVolumesClaimsAreDroppedAsAPlainCountWould) {
  constexpr int64_t Span = 1 << 20;
  std::mt19937_64 Rng(7);
  struct TClaim {
    int64_t Start, End;
    const void* Owner;
    int64_t Date;
  };
  std::vector<int> Files(500);
  std::vector<TClaim> Claims;
  auto Map = MapOf(Span);
  std::vector<TDriveMapQuestion> Questions;
  for (int I = 0; I < 70000; ++I) {
    const int64_t Start = static_cast<int64_t>(Rng() % Span);
    const TClaim Claim{Start, Start + static_cast<int64_t>(Rng() % 64),
                       I % 3 == 0 ? static_cast<const void*>(&Files[Rng() % Files.size()])
                                  : nullptr,
                       static_cast<int64_t>(Rng() % 100)};
    Claims.push_back(Claim);
    Map->AddUsing(Claim.Start, Claim.End, Claim.Owner, Claim.Date);
    // Some files ask about their own runs, as a deleted file's questions do.
    if (Claim.Owner && Questions.size() < 400 && Rng() % 50 == 0)
      Questions.push_back({Claim.Start, Claim.End, Claim.Owner, Claim.Date, -1});
  }
  std::vector<int64_t> Expected;
  for (const auto& Q : Questions) {
    int64_t Sum = 0;
    for (const auto& C : Claims)
      if (C.Owner != Q.ExcludeOwner && C.Date > Q.OwnerDate)
        Sum += std::max<int64_t>(0, std::min(Q.EndCluster, C.End) -
                                        std::max(Q.StartCluster, C.Start) + 1);
    Expected.push_back(Sum);
  }
  Map->DropUncountedClaims(Questions);
  size_t MeetingOthers = 0, MeetingAny = 0;
  for (const auto& C : Claims) {
    bool Others = false, Any = false;
    for (const auto& Q : Questions)
      if (C.Start <= Q.EndCluster && Q.StartCluster <= C.End) {
        Any = true;
        Others = Others || C.Owner != Q.ExcludeOwner;
      }
    MeetingOthers += Others;
    MeetingAny += Any;
  }
  EXPECT_GE(Map->ClaimCount(), MeetingOthers);
  EXPECT_LE(Map->ClaimCount(), MeetingAny);
  EXPECT_LT(MeetingOthers, MeetingAny); // some claims met only their own owner's questions
  Map->IsUsed(Questions);
  for (size_t I = 0; I < Questions.size(); ++I)
    ASSERT_EQ(Questions[I].Answer, Expected[I]) << "question " << I;
}

class DriveMapModelTest : public testing::TestWithParam<int64_t> {};

TEST_P(DriveMapModelTest, AgreesWithAPlainCount) {
  const int64_t Span = GetParam();
  auto Map = MapOf(Span);
  struct TClaim {
    int64_t Start, End;
    const void* Owner;
    int64_t Date;
  };
  const void* const OwnerChoice[] = {A, B, C, nullptr};
  std::vector<TClaim> Claims;
  std::mt19937_64 Rng(static_cast<uint64_t>(Span));
  auto Cluster = [&] { return static_cast<int64_t>(Rng() % static_cast<uint64_t>(Span)); };
  auto Length = [&] { return static_cast<int64_t>(Rng() % static_cast<uint64_t>(Span / 8 + 3)); };
  for (int I = 0; I < 400; ++I) {
    const int64_t Start = Cluster() - Span / 16; // some reach below cluster 0
    const TClaim Claim{Start, Start + Length() - 1, OwnerChoice[Rng() % 4],
                       static_cast<int64_t>(Rng() % 10)};
    Map->AddUsing(Claim.Start, Claim.End, Claim.Owner, Claim.Date);
    Claims.push_back(Claim);
  }
  std::vector<TDriveMapQuestion> Questions;
  std::vector<int64_t> Expected;
  for (int I = 0; I < 400; ++I) {
    const int64_t Start = Cluster() - Span / 16;
    const int64_t End = Start + Length() - 1;
    const void* Exclude = OwnerChoice[Rng() % 4];
    const int64_t Date = static_cast<int64_t>(Rng() % 10);
    __int128 Sum = 0;
    for (const auto& Claim : Claims) {
      if (Claim.Owner == Exclude || Claim.Date <= Date) continue;
      Sum += std::max<int64_t>(0, std::min(End, Claim.End) -
                                      std::max({Start, Claim.Start, int64_t(0)}) + 1);
    }
    const int64_t Count = Sum > INT64_MAX ? INT64_MAX : static_cast<int64_t>(Sum);
    Questions.push_back({Start, End, Exclude, Date, -1});
    Expected.push_back(Count);
    ASSERT_EQ(Map->IsUsed(Start, End, Exclude, Date), Count)
        << "IsUsed(" << Start << ", " << End << ")";
  }
  Map->IsUsed(Questions);
  for (size_t I = 0; I < Questions.size(); ++I)
    ASSERT_EQ(Questions[I].Answer, Expected[I])
        << "question " << I << ": IsUsed(" << Questions[I].StartCluster << ", "
        << Questions[I].EndCluster << ")";
  // Claims that meet no question go, and so do those that meet only their own owner's
  // questions; every answer stays, for all the questions and for a few of them.
  for (const size_t Asked : {Questions.size(), size_t(5)}) {
    std::vector<TDriveMapQuestion> Some(Questions.begin(), Questions.begin() + Asked);
    auto Copy = MapOf(Span);
    for (const auto& Claim : Claims)
      Copy->AddUsing(Claim.Start, Claim.End, Claim.Owner, Claim.Date);
    Copy->DropUncountedClaims(Some);
    // Every claim that meets another owner's question stays, and none that meets no
    // question (an empty claim claims nothing; one that reaches below cluster 0 claims
    // from cluster 0). Between the two: claims of an owner whose runs overlap another's.
    size_t MeetingOthers = 0, MeetingAny = 0;
    for (const auto& Claim : Claims) {
      auto Meets = [&](bool AOthersOnly) {
        return Claim.Start <= Claim.End && Claim.End >= 0 &&
               std::any_of(Some.begin(), Some.end(), [&](const auto& Q) {
                 return (!AOthersOnly || Q.ExcludeOwner != Claim.Owner) &&
                        Q.StartCluster <= Q.EndCluster &&
                        std::max<int64_t>(Claim.Start, 0) <= Q.EndCluster &&
                        Q.StartCluster <= Claim.End;
               });
      };
      MeetingOthers += Meets(true);
      MeetingAny += Meets(false);
    }
    EXPECT_GE(Copy->ClaimCount(), MeetingOthers);
    EXPECT_LE(Copy->ClaimCount(), MeetingAny);
    Copy->IsUsed(Some);
    for (size_t I = 0; I < Asked; ++I)
      ASSERT_EQ(Some[I].Answer, Expected[I]) << "after dropping, question " << I;
  }
}

INSTANTIATE_TEST_SUITE_P(ClusterSpans, DriveMapModelTest,
                         testing::Values(int64_t(700), int64_t(65536 * 7 + 3), int64_t(1) << 60));

} // namespace
