// LZNT1 decoding, and the units of a compressed attribute as its data stream reads
// them: stored, compressed, holes, damage, and units too large to decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/uStreamEx.h"
#include "ntfs/uLznt1.h"
#include "ntfs/uMFTRunList.h"

namespace {

using TBytes = std::vector<uint8_t>;

TBytes Text(const std::string& AText) {
  return TBytes(AText.begin(), AText.end());
}

TBytes Cat(std::initializer_list<TBytes> AParts) {
  TBytes Result;
  for (const auto& P : AParts)
    Result.insert(Result.end(), P.begin(), P.end());
  return Result;
}

// A chunk: its header (the compressed flag, the signature 3, the data size less 1)
// and its data.
TBytes Chunk(bool ACompressed, const TBytes& AData) {
  const auto Header =
      static_cast<uint16_t>((ACompressed ? 0x8000 : 0) | 0x3000 | (AData.size() - 1));
  return Cat({{static_cast<uint8_t>(Header), static_cast<uint8_t>(Header >> 8)}, AData});
}

// 'a' and a reference one back that makes 4095 more: a chunk of 4096 'a's.
const TBytes FullChunkOfA = Chunk(true, {0x02, 'a', 0xFC, 0x0F});

TEST(Lznt1, DecodesChunksAndStopsAtDamage) {
  struct TCase {
    const char* Why;
    TBytes In;
    size_t OutSize;
    TBytes Expected; // the decoded bytes; the rest of the output must be zeros
    bool Damaged;
  } Cases[] = {
      {"literals, then a reference that overlaps the bytes it makes",
       Chunk(true, {0x08, 'a', 'b', 'c', 0x06, 0x20}), 4096, Text("abcabcabcabc"), false},
      // At 17 bytes into the chunk the offset takes 5 bits: 0x8000 is 17 back, length 3
      // (with a 4-bit offset it would be 9 back).
      {"past 16 bytes the offset takes a bit from the length",
       Chunk(true,
             Cat({{0x00}, Text("ABCDEFGH"), {0x00}, Text("IJKLMNOP"), {0x02, 'Q', 0x00, 0x80}})),
       4096, Text("ABCDEFGHIJKLMNOPQABC"), false},
      {"a reference of 4095 bytes fills the chunk", FullChunkOfA, 4096, TBytes(4096, 'a'), false},
      {"a stored chunk", Chunk(false, Text("hello")), 4096, Text("hello"), false},
      {"a short chunk keeps its 4096 bytes when another follows",
       Cat({Chunk(true, {0x00, 'a', 'b', 'c'}), Chunk(false, Text("xyz"))}), 8192,
       Cat({Text("abc"), TBytes(4093, 0), Text("xyz")}), false},
      {"a header 0 ends the data",
       Cat({Chunk(false, Text("one")), {0, 0}, Chunk(false, Text("two"))}), 4096, Text("one"),
       false},
      {"the output fills up inside a stored chunk",
       Cat({Chunk(false, TBytes(4096, 'x')), Chunk(false, Text("more"))}), 100, TBytes(100, 'x'),
       false},
      {"the output fills up inside a compressed chunk", FullChunkOfA, 100, TBytes(100, 'a'), false},
      {"no input", {}, 4096, {}, false},
      {"a header cut off by the end of the input", Cat({Chunk(false, Text("abc")), {0x05}}), 8192,
       Text("abc"), false},
      // Damage: what the chunk made is dropped, and nothing after it is read.
      {"a reference before the start of the chunk",
       Cat({Chunk(false, Text("abc")), Chunk(true, {0x01, 0x00, 0x00}), Chunk(false, Text("x"))}),
       12288, Text("abc"), true},
      {"a reference past the end of the chunk",
       Chunk(true, {0x02, 'a', 0xFF, 0x0F}),
       4096,
       {},
       true},
      {"a reference with one byte of its token", Chunk(true, {0x02, 'a', 0x05}), 4096, {}, true},
      {"a chunk larger than the input",
       Cat({Chunk(false, Text("abc")), {0x63, 0xB0}, TBytes(10, 'z')}), 8192, Text("abc"), true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TBytes Out(C.OutSize, 0xEE);
    const TLznt1Result R = Lznt1Decompress(C.In.data(), C.In.size(), Out.data(), Out.size());
    EXPECT_EQ(R.Damaged, C.Damaged);
    EXPECT_EQ(R.Size, C.Expected.size());
    TBytes Expected = C.Expected;
    Expected.resize(C.OutSize, 0);
    EXPECT_TRUE(Out == Expected);
  }
}

TEST(Lznt1, CompressionUnitComesOnlyWithTheLznt1Flag) {
  struct TCase {
    uint16_t Flags;
    uint8_t Exponent, Unit;
  } Cases[] = {
      {0x0001, 4, 4}, {0x8001, 4, 4}, {0x4001, 4, 4}, // with sparse, encrypted flags
      {0x0000, 4, 0}, {0x8000, 4, 0},                 // not compressed
      {0x0002, 4, 0}, {0x00FF, 4, 0},                 // no such method
      {0x0001, 0, 0},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(CompressionUnitOf(C.Flags, C.Exponent), C.Unit)
        << std::hex << C.Flags << " " << int(C.Exponent);
}

// A volume in memory that counts the reads it is asked for.
class TCountingDevice final : public IStreamEx {
public:
  explicit TCountingDevice(TBytes ABytes) : FBytes(std::move(ABytes)) {}
  int64_t Read(int64_t APos, int64_t ASize, void* ADest) override {
    ++Reads;
    if (APos < 0 || APos >= Size()) return 0;
    const int64_t N = std::min(ASize, Size() - APos);
    std::memcpy(ADest, FBytes.data() + APos, static_cast<size_t>(N));
    return N;
  }
  int64_t Size() override { return static_cast<int64_t>(FBytes.size()); }
  int Reads = 0;

private:
  TBytes FBytes;
};

constexpr uint32_t Cluster = 2048;
constexpr uint8_t Exponent = 2; // units of 4 clusters, 8 KiB: two chunks each
constexpr int64_t Unit = Cluster << Exponent;

TBytes Pattern(size_t ASize, uint8_t ASeed) {
  TBytes B(ASize);
  for (size_t I = 0; I < ASize; ++I)
    B[I] = static_cast<uint8_t>(ASeed + I * 7 + (I >> 8));
  return B;
}

// A compressed file of four units, each a kind, on a volume of 64 clusters:
//   0: compressed in cluster 10 (4096 'a's, then "tail"), the rest a hole
//   1: a hole, in the same sparse run as unit 0's
//   2: stored as it is in clusters 20-23
//   3: compressed in cluster 30 ("end" and a reference), the data ending inside it
struct TCompressedFile {
  TBytes Volume = TBytes(64 * Cluster, 0);
  IMFTRunListPtr Runs = MFTRunList::New();
  TBytes Expected;
  int64_t DataSize = 3 * Unit + 3000;

  TCompressedFile() {
    auto Put = [this](int64_t ALcn, const TBytes& ABytes) {
      std::copy(ABytes.begin(), ABytes.end(), Volume.begin() + ALcn * Cluster);
    };
    Put(10, Cat({FullChunkOfA, Chunk(false, Text("tail"))}));
    Put(20, Pattern(Unit, 3));
    Put(30, Chunk(true, {0x08, 'e', 'n', 'd', 0x06, 0x20}));
    Runs->AppendRun(10, 1);
    Runs->AppendSparse(7);
    Runs->AppendRun(20, 4);
    Runs->AppendRun(30, 1);
    Runs->AppendSparse(3);
    Expected = Cat({TBytes(4096, 'a'), Text("tail"), TBytes(Unit - 4100, 0), TBytes(Unit, 0),
                    Pattern(Unit, 3), Text("endendendend")});
    Expected.resize(static_cast<size_t>(DataSize), 0);
  }
  std::shared_ptr<TCountingDevice> Device() const {
    return std::make_shared<TCountingDevice>(Volume);
  }
};

TBytes ReadInPieces(IStreamEx& AStream, int64_t APiece) {
  TBytes Out(static_cast<size_t>(AStream.Size()), 0xEE);
  for (int64_t Pos = 0; Pos < AStream.Size(); Pos += APiece)
    EXPECT_EQ(AStream.Read(Pos, APiece, Out.data() + Pos), std::min(APiece, AStream.Size() - Pos));
  return Out;
}

TEST(CompressedStream, EachUnitReadsAsItsKindSays) {
  const TCompressedFile F;
  for (const int64_t Piece : {int64_t(1) << 20, Unit, int64_t(1000), int64_t(1)}) {
    SCOPED_TRACE("pieces of " + std::to_string(Piece));
    TMFTRunListStream Stream(F.Device(), Cluster, F.Runs, F.DataSize, INT64_MAX, false, Exponent);
    EXPECT_EQ(Stream.Size(), F.DataSize);
    EXPECT_TRUE(ReadInPieces(Stream, Piece) == F.Expected);
  }
  // Backwards, a unit at a time across unit boundaries: the cache is no order.
  TMFTRunListStream Stream(F.Device(), Cluster, F.Runs, F.DataSize, INT64_MAX, false, Exponent);
  TBytes Out(F.Expected.size(), 0xEE);
  for (int64_t Pos = F.DataSize - 5000; Pos > -5000; Pos -= 5000) {
    const int64_t From = std::max<int64_t>(Pos, 0), To = Pos + 5000;
    EXPECT_EQ(Stream.Read(From, To - From, Out.data() + From), To - From);
  }
  EXPECT_TRUE(Out == F.Expected);
}

TEST(CompressedStream, AUnitIsReadFromTheDeviceOnceWhileReadInPieces) {
  const TCompressedFile F;
  const auto Device = F.Device();
  TMFTRunListStream Stream(Device, Cluster, F.Runs, F.DataSize, INT64_MAX, false, Exponent);
  TBytes Piece(100);
  for (int64_t Pos = 0; Pos < Unit; Pos += 100)
    Stream.Read(Pos, 100, Piece.data());
  EXPECT_EQ(Device->Reads, 1);
  // The hole of unit 1 needs no read at all.
  Stream.Read(Unit, 100, Piece.data());
  EXPECT_EQ(Device->Reads, 1);
}

TEST(CompressedStream, ZerosPastTheInitializedSize) {
  const TCompressedFile F;
  TMFTRunListStream Stream(F.Device(), Cluster, F.Runs, F.DataSize, 4098, false, Exponent);
  TBytes Expected = F.Expected;
  std::fill(Expected.begin() + 4098, Expected.end(), 0);
  EXPECT_TRUE(ReadInPieces(Stream, 3000) == Expected);
}

TEST(CompressedStream, DamageAndOddShapesStayInTheirUnit) {
  TCompressedFile F;
  // Unit 0's second chunk now claims more bytes than its cluster holds: the first
  // chunk stands, the rest of the unit is zeros, and the other units are untouched.
  const TBytes Bad = Chunk(false, TBytes(4096, 'x'));
  std::copy(Bad.begin(), Bad.begin() + 2, F.Volume.begin() + 10 * Cluster + FullChunkOfA.size());
  TMFTRunListStream Damaged(F.Device(), Cluster, F.Runs, F.DataSize, INT64_MAX, false, Exponent);
  TBytes Expected = F.Expected;
  std::fill(Expected.begin() + 4096, Expected.begin() + Unit, 0);
  EXPECT_TRUE(ReadInPieces(Damaged, 1000) == Expected);

  // A unit whose run list ends before it does, with no hole: its clusters as they are.
  auto Short = MFTRunList::New();
  Short->AppendRun(20, 2);
  TMFTRunListStream Cut(F.Device(), Cluster, Short, Unit, INT64_MAX, false, Exponent);
  Expected = Pattern(Unit, 3);
  std::fill(Expected.begin() + 2 * Cluster, Expected.end(), 0);
  EXPECT_TRUE(ReadInPieces(Cut, 1000) == Expected);

  // A unit of 2 MiB is damage: nothing is read and the data is zeros.
  const auto Device = F.Device();
  TMFTRunListStream Huge(Device, Cluster, F.Runs, F.DataSize, INT64_MAX, false, 10);
  EXPECT_TRUE(ReadInPieces(Huge, 1 << 20) == TBytes(F.Expected.size(), 0));
  EXPECT_EQ(Device->Reads, 0);

  // Sizes a damaged header may give: a unit near the end of the byte range reads as
  // zeros instead of overflowing.
  TMFTRunListStream Far(F.Device(), Cluster, F.Runs, INT64_MAX, INT64_MAX, false, Exponent);
  TBytes Tail(100, 0xEE);
  EXPECT_EQ(Far.Read(INT64_MAX - 100, 100, Tail.data()), 100);
  EXPECT_TRUE(Tail == TBytes(100, 0));
}

} // namespace
