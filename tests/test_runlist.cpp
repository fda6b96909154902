// Decoding of mapping pairs, cluster lookups, streams over the clusters a run list names,
// and what of them a source shorter than its volume cannot give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/uMemoryEx.h"
#include "foundation/uStreamEx.h"
#include "ntfs/uMFTRunList.h"
#include "ntfs/uNTFSNode.h"
#include "ntfs/uNTFSVolume.h"
#include "test_support.h"

// Beside the element type, where comparisons and gtest's printer look for them.
static bool operator==(const RunListElement& A, const RunListElement& B) {
  return A.VCN == B.VCN && A.LCN == B.LCN && A.Length == B.Length;
}

static void PrintTo(const RunListElement& E, std::ostream* AOut) {
  *AOut << "(" << E.VCN << ", " << E.LCN << ", " << E.Length << ")";
}

namespace {

using TBytes = std::vector<uint8_t>;
using TRuns = std::vector<RunListElement>;

TRuns RunsOf(const IMFTRunListPtr& AList) {
  TRuns Result;
  for (int32_t I = 0; I < AList->ItemCount(); ++I)
    Result.push_back(AList->Item(I));
  return Result;
}

int64_t SumOfLengths(const TRuns& ARuns) {
  int64_t Sum = 0;
  for (const auto& R : ARuns)
    Sum += R.Length;
  return Sum;
}

// One mapping pair: a header, the length field and the offset field, little-endian.
TBytes Pair(uint64_t ALength, int ALengthBytes, int64_t AOffset, int AOffsetBytes) {
  TBytes Result{static_cast<uint8_t>(ALengthBytes | (AOffsetBytes << 4))};
  for (int I = 0; I < ALengthBytes; ++I)
    Result.push_back(static_cast<uint8_t>(ALength >> (8 * I)));
  for (int I = 0; I < AOffsetBytes; ++I)
    Result.push_back(static_cast<uint8_t>(static_cast<uint64_t>(AOffset) >> (8 * I)));
  return Result;
}

TBytes Cat(std::initializer_list<TBytes> AParts) {
  TBytes Result;
  for (const auto& P : AParts)
    Result.insert(Result.end(), P.begin(), P.end());
  return Result;
}

const TBytes End{0x00};

int32_t Decompress(const IMFTRunListPtr& AList, const TBytes& AData) {
  return AList->Decompress(AData.data(), static_cast<int32_t>(AData.size()));
}

// ---- Decoding ----

struct TDecodeCase {
  const char* Name;
  TBytes Data;
  TRuns Expected;
};

class DecompressTest : public testing::TestWithParam<TDecodeCase> {};

TEST_P(DecompressTest, DecodesAndKeepsRunsBeforeDamage) {
  const auto& C = GetParam();
  auto L = MFTRunList::New();
  EXPECT_EQ(Decompress(L, C.Data), static_cast<int32_t>(C.Expected.size()));
  EXPECT_EQ(RunsOf(L), C.Expected);
  EXPECT_EQ(L->VCNCount(), SumOfLengths(C.Expected));
}

constexpr int64_t Max = INT64_MAX;

INSTANTIATE_TEST_SUITE_P(
    MappingPairs, DecompressTest,
    testing::Values(
        TDecodeCase{"OneRun", {0x21, 0x18, 0x34, 0x56, 0x00}, {{0, 22068, 24}}},
        TDecodeCase{"NegativeOffset",
                    {0x31, 0x20, 0x00, 0x10, 0x00, 0x21, 0x08, 0xF0, 0xFF, 0x00},
                    {{0, 4096, 32}, {32, 4080, 8}}},
        TDecodeCase{"Sparse", {0x01, 0x10, 0x00}, {{0, 0, 16}}},
        // The run after a hole is relative to the last run that has clusters.
        TDecodeCase{"AfterSparse",
                    Cat({Pair(16, 1, 256, 2), Pair(8, 1, 0, 0), Pair(16, 1, 256, 2), End}),
                    {{0, 256, 16}, {16, 0, 8}, {24, 512, 16}}},
        TDecodeCase{"LeadingSparse",
                    Cat({Pair(4, 1, 0, 0), Pair(2, 1, 100, 1), End}),
                    {{0, 0, 4}, {4, 100, 2}}},
        TDecodeCase{"EightByteFields",
                    Cat({Pair(0x0102030405060708, 8, 0x0011223344556677, 8), End}),
                    {{0, 0x0011223344556677, 0x0102030405060708}}},
        TDecodeCase{"LengthFieldOfNine", {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0}, {}},
        TDecodeCase{"OffsetFieldOfNine",
                    Cat({Pair(8, 1, 100, 1), {0x91, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9}, End}),
                    {{0, 100, 8}}},
        TDecodeCase{"NoEndByte", {0x21, 0x18, 0x34, 0x56}, {}},
        TDecodeCase{"HeaderIsLastByte", Cat({Pair(8, 1, 100, 1), {0x11}}), {{0, 100, 8}}},
        TDecodeCase{
            "LengthRunsPastEnd", Cat({Pair(8, 1, 100, 1), {0x14, 0x01, 0x02}}), {{0, 100, 8}}},
        TDecodeCase{"OffsetRunsPastEnd",
                    Cat({Pair(8, 1, 100, 1), {0x31, 0x01, 0x02, 0x03}}),
                    {{0, 100, 8}}},
        TDecodeCase{
            "NegativeLcn", Cat({Pair(16, 1, 256, 2), Pair(8, 1, -512, 2), End}), {{0, 256, 16}}},
        TDecodeCase{"NegativeFirstLcn", Cat({Pair(16, 1, -1, 8), End}), {}},
        TDecodeCase{"LcnOverflows",
                    Cat({Pair(1, 1, Max - 0x10, 8), Pair(1, 1, 0x20, 1), End}),
                    {{0, Max - 0x10, 1}}},
        TDecodeCase{"LcnPlusLengthOverflows",
                    Cat({Pair(8, 1, 100, 1), Pair(0x200, 2, Max - 0x100 - 100, 8), End}),
                    {{0, 100, 8}}},
        TDecodeCase{"LengthAboveSignedRange",
                    Cat({Pair(8, 1, 100, 1), Pair(~uint64_t(0), 8, 0, 0), End}),
                    {{0, 100, 8}}},
        TDecodeCase{"VcnOverflows",
                    Cat({Pair(static_cast<uint64_t>(Max), 8, 0, 0), Pair(1, 1, 100, 1), End}),
                    {{0, 0, Max}}}),
    [](const testing::TestParamInfo<TDecodeCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(RunListTest, EmptyInputDecodesNothing) {
  auto L = MFTRunList::New();
  const uint8_t Byte = 0x11;
  EXPECT_EQ(L->Decompress(&Byte, 0), 0);
  EXPECT_EQ(L->Decompress(nullptr, 0), 0);
  EXPECT_EQ(L->ItemCount(), 0);
  EXPECT_EQ(L->VCNCount(), 0);
}

TEST(RunListTest, FurtherExtentsAppendWithAbsoluteLcns) {
  auto L = MFTRunList::New();
  ASSERT_EQ(Decompress(L, {0x21, 0x18, 0x34, 0x56, 0x00}), 1);
  // A second extent restarts its offsets at cluster 0, not at the last run's LCN.
  ASSERT_EQ(Decompress(L, Cat({Pair(8, 1, 0x1000, 2), Pair(4, 1, 0x10, 1), End})), 2);
  L->AppendSparse(10);
  ASSERT_EQ(Decompress(L, Cat({Pair(2, 1, 0x300, 2), End})), 1);
  EXPECT_EQ(RunsOf(L),
            (TRuns{{0, 22068, 24}, {24, 0x1000, 8}, {32, 0x1010, 4}, {36, 0, 10}, {46, 0x300, 2}}));
  EXPECT_EQ(L->VCNCount(), 48);
  EXPECT_EQ(L->VCN2LCN(45), 0);
  EXPECT_EQ(L->VCN2LCN(47), 0x301);

  L->Clear();
  EXPECT_EQ(L->ItemCount(), 0);
  EXPECT_EQ(L->VCNCount(), 0);
  ASSERT_EQ(Decompress(L, {0x01, 0x10, 0x00}), 1);
  EXPECT_EQ(RunsOf(L), (TRuns{{0, 0, 16}}));
}

TEST(RunListTest, ManyRunsGrowTheListAndStayInOrder) {
  TBytes Data;
  TRuns Expected;
  int64_t Vcn = 0, Lcn = 0;
  for (int I = 0; I < 57; ++I) {
    const int64_t Length = 1 + I % 7;
    if (I % 5 == 3) {
      Data = Cat({Data, Pair(Length, 1, 0, 0)});
      Expected.push_back({Vcn, 0, Length});
    } else {
      // Forward and backward jumps that keep the running LCN above 0.
      const int64_t Delta = (I % 2) ? -(1000 + I) : 3000 + I;
      Lcn += Delta;
      ASSERT_GT(Lcn, 0);
      Data = Cat({Data, Pair(Length, 1, Delta, 2)});
      Expected.push_back({Vcn, Lcn, Length});
    }
    Vcn += Length;
  }
  Data.push_back(0);
  auto L = MFTRunList::New();
  EXPECT_EQ(Decompress(L, Data), 57);
  EXPECT_EQ(RunsOf(L), Expected);
  EXPECT_EQ(L->VCNCount(), Vcn);
  for (const auto& R : Expected) {
    SCOPED_TRACE(testing::PrintToString(R));
    EXPECT_EQ(L->VCN2LCN(R.VCN), R.LCN);
    EXPECT_EQ(L->VCN2LCN(R.VCN + R.Length - 1), R.LCN == 0 ? 0 : R.LCN + R.Length - 1);
  }
}

TEST(RunListTest, Vcn2LcnAndIsUse) {
  auto L = MFTRunList::New();
  // (0, 22068, 24), (24, 0, 16), (40, 22100, 4)
  ASSERT_EQ(Decompress(L, Cat({Pair(24, 1, 22068, 2), Pair(16, 1, 0, 0), Pair(4, 1, 32, 1), End})),
            3);

  struct TCase {
    NTFS_VCN Vcn;
    NTFS_LCN Lcn;
  };
  for (const auto& C : std::vector<TCase>{{5, 22073},
                                          {0, 22068},
                                          {23, 22091},
                                          {24, 0},
                                          {30, 0},
                                          {39, 0},
                                          {40, 22100},
                                          {43, 22103},
                                          {44, 0},
                                          {1000, 0},
                                          {-1, 0}}) {
    SCOPED_TRACE(C.Vcn);
    EXPECT_EQ(L->VCN2LCN(C.Vcn), C.Lcn);
  }

  struct TUseCase {
    NTFS_LCN Lcn;
    bool Used;
  };
  // The hole's LCN 0 and length 16 must not make clusters 0 to 15 look used.
  for (const auto& C : std::vector<TUseCase>{{0, false},
                                             {5, false},
                                             {15, false},
                                             {22067, false},
                                             {22068, true},
                                             {22091, true},
                                             {22092, false},
                                             {22100, true},
                                             {22103, true},
                                             {22104, false}}) {
    SCOPED_TRACE(C.Lcn);
    EXPECT_EQ(L->IsUse(C.Lcn), C.Used);
  }
}

// ---- Streams ----

// A volume in memory that records every read, so a test can tell which clusters were
// fetched and prove that holes cost no device access.
class TCountingVolume : public IStreamEx {
public:
  struct TRead {
    int64_t Pos, Size;
  };
  explicit TCountingVolume(TBytes AData) : FData(std::move(AData)) {}
  int64_t Read(int64_t APos, int64_t ASize, void* ADest) override {
    FReads.push_back({APos, ASize});
    if (APos < 0 || ASize <= 0 || APos >= Size()) return 0;
    const int64_t N = std::min(ASize, Size() - APos);
    std::memcpy(ADest, FData.data() + APos, static_cast<size_t>(N));
    return N;
  }
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  const TBytes& Data() const { return FData; }
  std::vector<TRead> FReads;

private:
  TBytes FData;
};

TBytes VolumeBytes(size_t ASize) {
  TBytes Result(ASize);
  // Distinct in every cluster of every size used here, and never 0 so a hole stands out.
  for (size_t I = 0; I < ASize; ++I)
    Result[I] = static_cast<uint8_t>(1 + (I * 13 + I / 509) % 255);
  return Result;
}

// A run list from runs given with absolute LCNs, LCN 0 for a hole.
IMFTRunListPtr ListOf(const TRuns& ARuns) {
  auto L = MFTRunList::New();
  for (const auto& R : ARuns) {
    if (R.LCN == 0) {
      L->AppendSparse(R.Length);
    } else {
      // Each run is its own extent, so its offset is its absolute LCN.
      const TBytes Data = Cat({Pair(R.Length, 8, R.LCN, 8), End});
      L->Decompress(Data.data(), static_cast<int32_t>(Data.size()));
    }
  }
  return L;
}

class RunListStreamTest : public testing::Test {
protected:
  static constexpr uint32_t Cluster = 4096;
  std::shared_ptr<TCountingVolume> Volume =
      std::make_shared<TCountingVolume>(VolumeBytes(16 * Cluster));

  IStreamExPtr StreamOver(const TRuns& ARuns, int64_t ADataSize) {
    return std::make_shared<TMFTRunListStream>(Volume, Cluster, ListOf(ARuns), ADataSize);
  }

  const uint8_t* ClusterBytes(int64_t ALcn) const { return Volume->Data().data() + ALcn * Cluster; }
};

TEST_F(RunListStreamTest, ReadsAreClippedToTheDataSize) {
  // Data clusters 0 and 1 are volume clusters 3 and 4.
  auto S = StreamOver({{0, 3, 2}}, 5000);
  EXPECT_EQ(S->Size(), 5000);

  struct TCase {
    int64_t Pos, Size, Expected;
  };
  for (const auto& C : std::vector<TCase>{{4096, 8192, 904},
                                          {5000, 1, 0},
                                          {6000, 10, 0},
                                          {4000, 200, 200},
                                          {0, 5000, 5000},
                                          {0, 100000, 5000},
                                          {4095, 1, 1},
                                          {100, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "Read(" << C.Pos << ", " << C.Size << ")");
    TBytes Dest(static_cast<size_t>(C.Size > 0 ? C.Size : 1), 0xEE);
    ASSERT_EQ(S->Read(C.Pos, C.Size, Dest.data()), C.Expected);
    EXPECT_EQ(0,
              std::memcmp(Dest.data(), ClusterBytes(3) + C.Pos, static_cast<size_t>(C.Expected)));
    for (size_t I = static_cast<size_t>(C.Expected); I < Dest.size(); ++I)
      ASSERT_EQ(Dest[I], 0xEE) << "byte " << I << " written past the answer";
  }

  auto Short = StreamOver({{0, 3, 2}}, 4100);
  uint8_t Dest[100];
  EXPECT_EQ(Short->Read(4096, 100, Dest), 4);
  EXPECT_EQ(0, std::memcmp(Dest, ClusterBytes(4), 4));
}

TEST_F(RunListStreamTest, FragmentedRunsAreReadInVcnOrder) {
  // Volume clusters 9, 2, 3 and 7 in that order.
  auto S = StreamOver({{0, 9, 1}, {1, 2, 2}, {3, 7, 1}}, 4 * Cluster);
  TBytes Dest(4 * Cluster);
  ASSERT_EQ(S->Read(0, 4 * Cluster, Dest.data()), 4 * Cluster);
  EXPECT_EQ(0, std::memcmp(Dest.data(), ClusterBytes(9), Cluster));
  EXPECT_EQ(0, std::memcmp(Dest.data() + Cluster, ClusterBytes(2), 2 * Cluster));
  EXPECT_EQ(0, std::memcmp(Dest.data() + 3 * Cluster, ClusterBytes(7), Cluster));

  // A read across a run boundary that starts and ends inside clusters.
  ASSERT_EQ(S->Read(Cluster - 10, 20, Dest.data()), 20);
  EXPECT_EQ(0, std::memcmp(Dest.data(), ClusterBytes(9) + Cluster - 10, 10));
  EXPECT_EQ(0, std::memcmp(Dest.data() + 10, ClusterBytes(2), 10));
}

TEST_F(RunListStreamTest, HolesReadAsZerosWithoutADeviceRead) {
  auto S = StreamOver({{0, 2, 1}, {1, 0, 2}, {3, 5, 1}}, 4 * Cluster);

  TBytes Dest(4 * Cluster, 0xEE);
  ASSERT_EQ(S->Read(Cluster + 100, 50, Dest.data()), 50);
  EXPECT_TRUE(std::all_of(Dest.begin(), Dest.begin() + 50, [](uint8_t B) { return B == 0; }));
  ASSERT_EQ(S->Read(Cluster, 2 * Cluster, Dest.data()), 2 * Cluster);
  EXPECT_TRUE(
      std::all_of(Dest.begin(), Dest.begin() + 2 * Cluster, [](uint8_t B) { return B == 0; }));
  EXPECT_TRUE(Volume->FReads.empty());

  std::fill(Dest.begin(), Dest.end(), 0xEE);
  ASSERT_EQ(S->Read(0, 4 * Cluster, Dest.data()), 4 * Cluster);
  EXPECT_EQ(0, std::memcmp(Dest.data(), ClusterBytes(2), Cluster));
  EXPECT_TRUE(std::all_of(Dest.begin() + Cluster, Dest.begin() + 3 * Cluster,
                          [](uint8_t B) { return B == 0; }));
  EXPECT_EQ(0, std::memcmp(Dest.data() + 3 * Cluster, ClusterBytes(5), Cluster));
  ASSERT_EQ(Volume->FReads.size(), 2u);
  EXPECT_EQ(Volume->FReads[0].Pos, 2 * Cluster);
  EXPECT_EQ(Volume->FReads[1].Pos, 5 * Cluster);
}

TEST_F(RunListStreamTest, ClustersBeyondTheRunListReadAsZerosUpToTheDataSize) {
  // An extent missing at the end: the data keeps its size, the lost part reads as
  // zeros whether a read stays in one cluster or crosses into the mapped ones.
  auto S = StreamOver({{0, 3, 1}}, 3 * Cluster);
  TBytes Dest(3 * Cluster, 0xEE);
  ASSERT_EQ(S->Read(Cluster + 5, 10, Dest.data()), 10);
  EXPECT_TRUE(std::all_of(Dest.begin(), Dest.begin() + 10, [](uint8_t B) { return B == 0; }));
  EXPECT_TRUE(Volume->FReads.empty());
  std::fill(Dest.begin(), Dest.end(), 0xEE);
  ASSERT_EQ(S->Read(100, 3 * Cluster - 100, Dest.data()), 3 * Cluster - 100);
  EXPECT_EQ(0, std::memcmp(Dest.data(), ClusterBytes(3) + 100, Cluster - 100));
  EXPECT_TRUE(std::all_of(Dest.begin() + (Cluster - 100), Dest.begin() + (3 * Cluster - 100),
                          [](uint8_t B) { return B == 0; }));
  // Nothing past the data size.
  EXPECT_EQ(S->Read(3 * Cluster, 10, Dest.data()), 0);
}

TEST_F(RunListStreamTest, ARunIsReadInOnePieceAndOnlyWhatIsAskedIsFetched) {
  auto S = StreamOver({{0, 5, 3}, {3, 1, 2}}, 5 * Cluster - 7);
  TBytes Dest(5 * Cluster, 0xEE);
  ASSERT_EQ(S->Read(10, 5 * Cluster, Dest.data()), 5 * Cluster - 17);
  EXPECT_EQ(0, std::memcmp(Dest.data(), ClusterBytes(5) + 10, 3 * Cluster - 10));
  EXPECT_EQ(0, std::memcmp(Dest.data() + 3 * Cluster - 10, ClusterBytes(1), 2 * Cluster - 7));
  ASSERT_EQ(Volume->FReads.size(), 2u);
  EXPECT_EQ(Volume->FReads[0].Pos, 5 * Cluster + 10);
  EXPECT_EQ(Volume->FReads[0].Size, 3 * Cluster - 10);
  EXPECT_EQ(Volume->FReads[1].Size, 2 * Cluster - 7);
  // A small read asks the device for its own bytes only.
  Volume->FReads.clear();
  ASSERT_EQ(S->Read(Cluster + 3, 100, Dest.data()), 100);
  ASSERT_EQ(Volume->FReads.size(), 1u);
  EXPECT_EQ(Volume->FReads[0].Pos, 6 * Cluster + 3);
  EXPECT_EQ(Volume->FReads[0].Size, 100);
}

TEST_F(RunListStreamTest, ClusterOffsetsBeyond64BitsReadAsZeros) {
  // Such a cluster cannot be on any device; its byte offset must not wrap around.
  const int64_t Far = INT64_MAX / Cluster + 1;
  auto S = StreamOver({{0, 1, 1}, {1, Far, 2}}, 3 * Cluster);
  TBytes Dest(3 * Cluster, 0xEE);
  ASSERT_EQ(S->Read(0, 3 * Cluster, Dest.data()), 3 * Cluster);
  EXPECT_TRUE(std::all_of(Dest.begin() + Cluster, Dest.end(), [](uint8_t B) { return B == 0; }));
  ASSERT_EQ(S->Read(Cluster + 1, 7, Dest.data()), 7);
  EXPECT_TRUE(std::all_of(Dest.begin(), Dest.begin() + 7, [](uint8_t B) { return B == 0; }));
  ASSERT_EQ(Volume->FReads.size(), 1u);
  EXPECT_EQ(Volume->FReads[0].Pos, Cluster);
}

TEST_F(RunListStreamTest, ShortDeviceReadsLeaveZerosInPartialClusters) {
  // The volume ends 100 bytes into cluster 4.
  Volume = std::make_shared<TCountingVolume>(VolumeBytes(4 * Cluster + 100));
  auto S = StreamOver({{0, 3, 2}}, 2 * Cluster);
  TBytes Dest(2 * Cluster, 0xEE);

  // Cluster 3 fills the scratch block first; what the device leaves out of cluster 4 must
  // come out as zeros, not as cluster 3's bytes.
  ASSERT_EQ(S->Read(Cluster - 96, 300, Dest.data()), 300);
  EXPECT_EQ(0, std::memcmp(Dest.data(), ClusterBytes(3) + Cluster - 96, 96));
  EXPECT_EQ(0, std::memcmp(Dest.data() + 96, ClusterBytes(4), 100));
  EXPECT_TRUE(
      std::all_of(Dest.begin() + 196, Dest.begin() + 300, [](uint8_t B) { return B == 0; }));
  EXPECT_EQ(Dest[300], 0xEE);

  // The answer counts what was asked for, not what the device delivered.
  EXPECT_EQ(S->Read(Cluster + 50, 200, Dest.data()), 200);
  EXPECT_EQ(S->Read(0, 2 * Cluster, Dest.data()), 2 * Cluster);
  EXPECT_EQ(0, std::memcmp(Dest.data() + Cluster, ClusterBytes(4), 100));
}

// NTFS defines the bytes past the initialized size as zeros, whatever the clusters
// there hold; sizes outside [0, data size] are clamped.
TEST_F(RunListStreamTest, BytesPastTheInitializedSizeReadAsZeros) {
  const int64_t DataSize = 3 * Cluster - 100;
  const TRuns Runs = {{0, 9, 1}, {1, 2, 2}};
  for (const int64_t Init :
       {int64_t(-5), int64_t(0), int64_t(1), int64_t(100), int64_t(Cluster), int64_t(Cluster + 1),
        int64_t(2 * Cluster + 7), DataSize, DataSize + 50, INT64_MAX}) {
    SCOPED_TRACE(testing::Message() << "initialized size " << Init);
    const int64_t Valid = std::clamp<int64_t>(Init, 0, DataSize);
    TBytes Model(static_cast<size_t>(DataSize), 0);
    std::memcpy(Model.data(), ClusterBytes(9), std::min<size_t>(Cluster, size_t(Valid)));
    if (Valid > Cluster)
      std::memcpy(Model.data() + Cluster, ClusterBytes(2), size_t(Valid - Cluster));
    Volume->FReads.clear();
    auto S = std::make_shared<TMFTRunListStream>(Volume, Cluster, ListOf(Runs), DataSize, Init);
    EXPECT_EQ(S->Size(), DataSize);

    // The whole stream, and reads that start before, at and after the initialized size.
    for (const int64_t Pos :
         {int64_t(0), std::max<int64_t>(Valid - 3, 0), Valid, std::min(Valid + 5, DataSize - 1)}) {
      SCOPED_TRACE(testing::Message() << "Read(" << Pos << ", ...)");
      const int64_t Expected = DataSize - Pos;
      TBytes Dest(static_cast<size_t>(Expected) + 1, 0xEE);
      ASSERT_EQ(S->Read(Pos, Expected + 1000, Dest.data()), Expected);
      EXPECT_EQ(0, std::memcmp(Dest.data(), Model.data() + Pos, static_cast<size_t>(Expected)));
      EXPECT_EQ(Dest.back(), 0xEE);
    }
    // Clusters wholly past the initialized size are never read: every device read
    // starts at a data offset below it (volume cluster 9 is VCN 0, 2 and 3 are 1 and 2).
    for (const auto& R : Volume->FReads) {
      const int64_t DataOffset = R.Pos >= 9 * Cluster ? R.Pos - 9 * Cluster : R.Pos - Cluster;
      EXPECT_LT(DataOffset, Valid) << "device read at " << R.Pos;
    }
  }
}

// Past the initialized size no clusters are needed: a run list that ends there still
// gives the zeros up to the data size, while one that ends before it ends the read as
// it always did.
TEST_F(RunListStreamTest, InitializedSizeAndAShortRunList) {
  TBytes Dest(3 * Cluster, 0xEE);
  auto Zeros =
      std::make_shared<TMFTRunListStream>(Volume, Cluster, ListOf({{0, 3, 1}}), 3 * Cluster, 100);
  ASSERT_EQ(Zeros->Read(0, 3 * Cluster, Dest.data()), 3 * Cluster);
  EXPECT_EQ(0, std::memcmp(Dest.data(), ClusterBytes(3), 100));
  EXPECT_TRUE(std::all_of(Dest.begin() + 100, Dest.end(), [](uint8_t B) { return B == 0; }));

  std::fill(Dest.begin(), Dest.end(), 0xEE);
  auto Short = std::make_shared<TMFTRunListStream>(Volume, Cluster, ListOf({{0, 3, 1}}),
                                                   3 * Cluster, 2 * Cluster);
  // Valid bytes the run list does not reach read as zeros, like those past the
  // initialized size.
  ASSERT_EQ(Short->Read(0, 3 * Cluster, Dest.data()), 3 * Cluster);
  EXPECT_EQ(0, std::memcmp(Dest.data(), ClusterBytes(3), Cluster));
  EXPECT_TRUE(std::all_of(Dest.begin() + Cluster, Dest.end(), [](uint8_t B) { return B == 0; }));
}

TEST_F(RunListStreamTest, StreamHoldsItsRunListAndVolume) {
  const int64_t Base = MemoryEx::AllocatedBytes();
  IStreamExPtr S;
  {
    auto L = MFTRunList::New();
    const TBytes Data = Cat({Pair(1, 1, 6, 1), End});
    L->Decompress(Data.data(), static_cast<int32_t>(Data.size()));
    S = std::make_shared<TMFTRunListStream>(Volume, Cluster, L, Cluster);
  }
  const TBytes Expected(ClusterBytes(6), ClusterBytes(6) + Cluster);
  Volume.reset();
  TBytes Dest(Cluster);
  ASSERT_EQ(S->Read(0, Cluster, Dest.data()), Cluster);
  EXPECT_EQ(Dest, Expected);
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base) << "the scratch block must be freed after a read";
}

// Every read of a fragmented, partly sparse file must agree with the bytes that a
// cluster-by-cluster lookup gives, for several cluster sizes.
class RunListStreamModelTest : public testing::TestWithParam<uint32_t> {};

TEST_P(RunListStreamModelTest, AgreesWithAClusterByClusterModel) {
  const uint32_t ClusterSize = GetParam();
  auto Volume = std::make_shared<TCountingVolume>(VolumeBytes(40 * ClusterSize));
  auto L = MFTRunList::New();
  const TBytes Pairs = Cat({Pair(3, 1, 30, 1), Pair(2, 1, 0, 0), Pair(4, 1, -25, 1),
                            Pair(1, 1, 20, 1), Pair(5, 1, -10, 1), End});
  ASSERT_EQ(L->Decompress(Pairs.data(), static_cast<int32_t>(Pairs.size())), 5);
  const int64_t DataSize = 15 * static_cast<int64_t>(ClusterSize) - 123;
  TMFTRunListStream S(Volume, ClusterSize, L, DataSize);

  TBytes Model(static_cast<size_t>(DataSize));
  for (int64_t I = 0; I < DataSize; ++I) {
    const NTFS_LCN Lcn = L->VCN2LCN(I / ClusterSize);
    Model[static_cast<size_t>(I)] =
        Lcn == 0 ? 0 : Volume->Data()[Lcn * ClusterSize + I % ClusterSize];
  }

  std::mt19937_64 Rng(ClusterSize);
  TBytes Dest(static_cast<size_t>(DataSize) + 16);
  for (int Round = 0; Round < 300; ++Round) {
    const int64_t Pos = static_cast<int64_t>(Rng() % static_cast<uint64_t>(DataSize + 10));
    const int64_t Size = static_cast<int64_t>(Rng() % (3 * ClusterSize));
    SCOPED_TRACE(testing::Message() << "Read(" << Pos << ", " << Size << ")");
    const int64_t Expected = Pos >= DataSize ? 0 : std::min(Size, DataSize - Pos);
    std::fill(Dest.begin(), Dest.end(), 0xEE);
    ASSERT_EQ(S.Read(Pos, Size, Dest.data()), Expected);
    if (Expected > 0) {
      ASSERT_EQ(0, std::memcmp(Dest.data(), Model.data() + Pos, static_cast<size_t>(Expected)));
    }
    ASSERT_EQ(Dest[static_cast<size_t>(Expected)], 0xEE);
  }
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, RunListStreamModelTest, testing::Values(512u, 4096u, 65536u),
                         testing::PrintToStringParamName());

// ---- A source shorter than its volume ----

struct TBeyondCase {
  const char* Name;
  TRuns Runs; // absolute LCNs, 0 for a hole
  int64_t DataSize;
  uint32_t ClusterSize;
  int64_t DeviceSize;
  int64_t Expected;
};

class BytesBeyondTest : public testing::TestWithParam<TBeyondCase> {};

TEST_P(BytesBeyondTest, CountsMappedBytesTheDeviceCannotGive) {
  const auto& C = GetParam();
  const IMFTRunListPtr L = ListOf(C.Runs);
  ASSERT_EQ(RunsOf(L).size(), C.Runs.size()) << "every run must be taken into the list";
  EXPECT_EQ(RunListBytesBeyond(*L, C.DataSize, C.ClusterSize, C.DeviceSize), C.Expected);
}

constexpr int64_t K4 = 4096;

INSTANTIATE_TEST_SUITE_P(
    ShortDevices, BytesBeyondTest,
    testing::Values(
        TBeyondCase{"DeviceHoldsEveryRun", {{0, 10, 4}}, 4 * K4, 4096, 16 * K4, 0},
        TBeyondCase{"RunEndsWhereTheDeviceEnds", {{0, 12, 4}}, 4 * K4, 4096, 16 * K4, 0},
        TBeyondCase{"RunWhollyBeyond", {{0, 3, 2}, {2, 20, 3}}, 5 * K4, 4096, 16 * K4, 3 * K4},
        TBeyondCase{"RunStraddlesAnEndInsideACluster",
                    {{0, 14, 4}},
                    4 * K4,
                    4096,
                    15 * K4 + 1000,
                    3 * K4 - 1000},
        // A hole's LCN 0 must not put its bytes at the start of a short device.
        TBeyondCase{"HolesAreNotCounted",
                    {{0, 0, 5}, {5, 20, 2}, {7, 0, 3}},
                    10 * K4,
                    4096,
                    2 * K4,
                    2 * K4},
        TBeyondCase{
            "DataEndsInsideTheLastCluster", {{0, 20, 2}}, K4 + 100, 4096, 16 * K4, K4 + 100},
        // Cluster 15 lacks its last 4046 bytes, and only 100 bytes of cluster 16 are data.
        TBeyondCase{"DataAndDeviceBothEndInsideClusters",
                    {{0, 15, 2}},
                    K4 + 100,
                    4096,
                    15 * K4 + 50,
                    K4 - 50 + 100},
        TBeyondCase{"RunsPastTheDataSize", {{0, 10, 4}, {4, 30, 10}}, 4 * K4, 4096, 16 * K4, 0},
        TBeyondCase{
            "RunPartlyPastTheDataSize", {{0, 10, 2}, {2, 30, 10}}, 3 * K4, 4096, 16 * K4, K4},
        TBeyondCase{"DataPastTheRunList", {{0, 20, 2}}, 10 * K4, 4096, 16 * K4, 2 * K4},
        TBeyondCase{"EmptyDevice", {{0, 1, 2}, {2, 0, 1}, {3, 5, 1}}, 4 * K4, 4096, 0, 3 * K4},
        TBeyondCase{
            "NegativeDeviceSize", {{0, 1, 2}, {2, 0, 1}, {3, 5, 1}}, 4 * K4, 4096, -1, 3 * K4},
        TBeyondCase{"NoData", {{0, 20, 2}}, 0, 4096, 16 * K4, 0},
        TBeyondCase{"NoClusterSize", {{0, 20, 2}}, 2 * K4, 0, 16 * K4, 0},
        TBeyondCase{"SmallClusters", {{0, 100, 8}}, 8 * 512, 512, 104 * 512, 4 * 512},
        TBeyondCase{
            "LargeClusters", {{0, 1, 3}}, 3 * 65536 - 10, 65536, 2 * 65536 + 5, 2 * 65536 - 15},
        // 2^52 clusters of 4 KiB are 2^64 bytes: wrapped to 64 bits, the run would sit at
        // offset 0, well inside the device.
        TBeyondCase{
            "ByteOffsetWrapsTo0", {{0, int64_t(1) << 52, 2}}, 2 * K4, 4096, 16 * K4, 2 * K4},
        TBeyondCase{
            "ByteOffsetPastTheSignedRange", {{0, Max / K4 + 1, 2}}, 2 * K4, 4096, Max, 2 * K4},
        TBeyondCase{"HighestLcns", {{0, Max - 4, 4}}, 4 * K4, 4096, 16 * K4, 4 * K4}),
    [](const testing::TestParamInfo<TBeyondCase>& AInfo) { return std::string(AInfo.param.Name); });

// A device that fails every read.
class TFailingVolume : public IStreamEx {
public:
  int64_t Read(int64_t, int64_t, void*) override { return -1; }
  int64_t Size() override { return 0; }
};

// Bytes the device does not deliver must read as zeros, not as what the caller's buffer
// held, whichever way through the stream a read goes: inside one cluster, whole
// clusters straight into the buffer, or partial clusters through the scratch block.
TEST(RunListShortDeviceTest, ClustersPastTheDeviceEndReadAsZeros) {
  constexpr int64_t C = 4096;
  // Data clusters 0-3 are volume clusters 4-7.
  const TRuns Runs = {{0, 4, 4}};
  const int64_t DataSize = 4 * C;
  struct TDevice {
    const char* What;
    int64_t Size; // what the device holds; -1: every read fails
  };
  struct TRead {
    int64_t Pos, Size;
  };
  const std::vector<TRead> Reads = {
      {2 * C + 10, 100}, // inside a missing cluster
      {C + 200, 200},    // inside the cluster where a device may end
      {3 * C, C},        // one whole missing cluster
      {0, 4 * C},        // whole clusters, held and missing
      {C + 5, 2 * C},    // a partial, a whole and a partial cluster
      {2 * C - 1, 2},    // across two clusters
      {0, 10 * C},       // more than the data
  };
  for (const auto& D : std::vector<TDevice>{{"ending on a cluster boundary", 6 * C},
                                            {"ending inside a cluster", 5 * C + 300},
                                            {"ending before the first run", 3 * C},
                                            {"empty", 0},
                                            {"failing", -1}}) {
    SCOPED_TRACE(D.What);
    const TBytes DeviceBytes = VolumeBytes(static_cast<size_t>(std::max<int64_t>(D.Size, 0)));
    IStreamExPtr Device =
        D.Size < 0 ? std::make_shared<TFailingVolume>()
                   : StreamEx::GetMemoryStream(DeviceBytes.data(), static_cast<int32_t>(D.Size));
    TMFTRunListStream S(Device, C, ListOf(Runs), DataSize);

    TBytes Model(static_cast<size_t>(DataSize));
    for (int64_t I = 0; I < DataSize; ++I) {
      const int64_t Offset = (4 + I / C) * C + I % C;
      Model[static_cast<size_t>(I)] =
          Offset < static_cast<int64_t>(DeviceBytes.size()) ? DeviceBytes[Offset] : 0;
    }
    for (const auto& R : Reads) {
      SCOPED_TRACE(testing::Message() << "Read(" << R.Pos << ", " << R.Size << ")");
      const int64_t Expected = std::min(R.Size, DataSize - R.Pos);
      TBytes Dest(static_cast<size_t>(R.Size) + 16, 0xAA);
      ASSERT_EQ(S.Read(R.Pos, R.Size, Dest.data()), Expected);
      EXPECT_EQ(TBytes(Dest.begin(), Dest.begin() + Expected),
                TBytes(Model.begin() + R.Pos, Model.begin() + R.Pos + Expected));
      EXPECT_TRUE(std::all_of(Dest.begin() + Expected, Dest.end(), [](uint8_t B) {
        return B == 0xAA;
      })) << "written past the answer";
    }
  }
}

TEST(VolumeGeometryTest, WhatAShortDeviceHolds) {
  struct TCase {
    const char* What;
    uint32_t ClusterSize;
    int64_t Clusters, DeviceSize;
    int64_t Bytes;
    NTFS_LCN FirstMissing;
  };
  for (const auto& C : std::vector<TCase>{
           {"whole", 4096, 100, 100 * 4096, 100 * 4096, 100},
           {"a device larger than the volume", 4096, 100, 200 * 4096, 100 * 4096, 100},
           {"ending inside a cluster", 4096, 100, 40 * 4096 + 300, 100 * 4096, 40},
           {"less than a cluster", 4096, 100, 4095, 100 * 4096, 0},
           {"empty", 4096, 100, 0, 100 * 4096, 0},
           {"a negative size", 4096, 100, -1, 100 * 4096, 0},
           {"no cluster size", 0, 100, 4096, 0, 0},
           {"more bytes than 64 bits hold", 65536, Max / 2, Max, Max, Max / 65536},
       }) {
    SCOPED_TRACE(C.What);
    TNTFSVolumeRecord V;
    V.ClusterSize = C.ClusterSize;
    V.NumberOfClusters = C.Clusters;
    V.DeviceSize = C.DeviceSize;
    EXPECT_EQ(NTFSVolumeBytes(&V), C.Bytes);
    EXPECT_EQ(NTFSFirstMissingCluster(&V), C.FirstMissing);
  }
}

TEST(VolumeGeometryTest, OpeningACutImageRecordsWhatItHolds) {
  TImageBuilder Image(128);
  Image.Bytes().resize(40 * TImageBuilder::ClusterSize + 300);
  TTempFile File(Image.Bytes());
  TVolumeRef V(NTFSVolumeInit(File.Path()));
  ASSERT_TRUE(V->Initialized);
  EXPECT_EQ(V->DeviceSize, 40 * TImageBuilder::ClusterSize + 300);
  EXPECT_EQ(NTFSFirstMissingCluster(V.Get()), 40);
  EXPECT_EQ(NTFSVolumeBytes(V.Get()), V->NumberOfClusters * TImageBuilder::ClusterSize);
  EXPECT_GT(NTFSVolumeBytes(V.Get()), V->DeviceSize);
}

} // namespace
