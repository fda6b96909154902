#include "uQcowImage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>
#include <zlib.h>

namespace {

[[noreturn]] void Fail(const std::string& AWhat) {
  throw TQcowError(AWhat);
}

// Clusters are found through the L1 and L2 tables; compressed ones are raw deflate. Its
// caches make it a reader for one thread at a time: TSerialStreamEx serialises it.
class TQcowImage {
public:
  explicit TQcowImage(IStreamExPtr AFile) : FFile(std::move(AFile)) {
    uint8_t H[104] = {};
    const int64_t Got = StreamEx::ReadFully(*FFile, 0, sizeof H, H);
    if (Got < 72) Fail("its header is cut short.");
    const uint32_t Version = Be32(H + 4);
    if (Version != 2 && Version != 3)
      Fail("its format version " + std::to_string(Version) + " is not 2 or 3.");
    if (Be64(H + 8) != 0) Fail("it holds only the changes to a backing image; open that image.");
    FClusterBits = Be32(H + 20);
    if (FClusterBits < 9 || FClusterBits > 21)
      Fail("its cluster size 2^" + std::to_string(FClusterBits) + " is out of range.");
    FClusterSize = int64_t(1) << FClusterBits;
    const uint64_t Size = Be64(H + 24);
    if (Size == 0 || Size > static_cast<uint64_t>(INT64_MAX) - FClusterSize)
      Fail("it gives the disk's size as " + std::to_string(Size) + " bytes.");
    FSize = static_cast<int64_t>(Size);
    if (Be32(H + 32) != 0) Fail("it is encrypted.");
    if (Version == 3) {
      if (Got < 104) Fail("its header is cut short.");
      // Bit 0 (dirty refcounts) does not change what is read; any other is unknown here.
      const uint64_t Incompatible = Be64(H + 72);
      if (Incompatible & ~uint64_t(1))
        Fail(Incompatible & 2 ? "it is marked as corrupt."
                              : "it uses features this reader does not know.");
    }
    FL2Bits = FClusterBits - 3;
    const uint64_t L1Size = Be32(H + 36);
    const uint64_t L1Offset = Be64(H + 40);
    // Each L1 entry maps 2^(2 * cluster bits - 3) bytes.
    const uint64_t Needed = ((Size - 1) >> (FClusterBits + FL2Bits)) + 1;
    if (L1Size < Needed || L1Size > MaxL1Entries)
      Fail("its L1 table of " + std::to_string(L1Size) + " entries does not fit a " +
           std::to_string(Size) + "-byte disk.");
    std::vector<uint8_t> L1(L1Size * 8);
    if (L1Offset > static_cast<uint64_t>(INT64_MAX) ||
        StreamEx::ReadFully(*FFile, static_cast<int64_t>(L1Offset), static_cast<int64_t>(L1.size()),
                            L1.data()) != static_cast<int64_t>(L1.size()))
      Fail("its L1 table cannot be read.");
    FL1.resize(L1Size);
    for (size_t I = 0; I < L1Size; ++I)
      FL1[I] = Be64(L1.data() + 8 * I) & OffsetMask;
  }

  // Reads from APos (within the disk) to the end of its cluster at most; below zero when
  // the cluster cannot be read.
  int64_t ReadStep(int64_t APos, size_t ASize, void* ADest) {
    const int64_t Within = APos & (FClusterSize - 1);
    const int64_t Count = std::min(static_cast<int64_t>(ASize), FClusterSize - Within);
    return ReadCluster(APos >> FClusterBits, Within, Count, static_cast<uint8_t*>(ADest)) ? Count
                                                                                          : -1;
  }
  int64_t Size() const { return FSize; }

private:
  static constexpr uint64_t OffsetMask = 0x00FFFFFFFFFFFE00ULL;
  static constexpr uint64_t MaxL1Entries = uint64_t(1) << 22;
  static constexpr size_t MaxCachedTables = 64;

  static uint32_t Be32(const uint8_t* P) {
    return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3];
  }
  static uint64_t Be64(const uint8_t* P) { return uint64_t(Be32(P)) << 32 | Be32(P + 4); }

  // The L2 entry of a guest cluster; 0 (unallocated) when the tables hold none.
  bool L2Entry(int64_t ACluster, uint64_t& AEntry) {
    const uint64_t L1Index = static_cast<uint64_t>(ACluster) >> FL2Bits;
    AEntry = 0;
    if (L1Index >= FL1.size() || FL1[L1Index] == 0) return true;
    const uint64_t Table = FL1[L1Index];
    auto It = FTables.find(Table);
    if (It == FTables.end()) {
      if (FTables.size() >= MaxCachedTables) FTables.clear();
      std::vector<uint8_t> Bytes(static_cast<size_t>(FClusterSize));
      if (Table % FClusterSize != 0 ||
          StreamEx::ReadFully(*FFile, static_cast<int64_t>(Table), FClusterSize, Bytes.data()) !=
              FClusterSize)
        return false;
      It = FTables.emplace(Table, std::move(Bytes)).first;
    }
    const size_t Index = static_cast<size_t>(ACluster & ((int64_t(1) << FL2Bits) - 1));
    AEntry = Be64(It->second.data() + 8 * Index);
    return true;
  }

  bool ReadCluster(int64_t ACluster, int64_t AWithin, int64_t ACount, uint8_t* ADest) {
    uint64_t Entry = 0;
    if (!L2Entry(ACluster, Entry)) return false;
    if (Entry & (uint64_t(1) << 62)) {
      if (!Inflated(Entry)) return false;
      std::memcpy(ADest, FInflated.data() + AWithin, static_cast<size_t>(ACount));
      return true;
    }
    const uint64_t Offset = Entry & OffsetMask;
    // Unallocated, or allocated as zeros (bit 0): there is no backing image to look in.
    if (Offset == 0 || (Entry & 1)) {
      std::memset(ADest, 0, static_cast<size_t>(ACount));
      return true;
    }
    if (Offset % FClusterSize != 0 || Offset > static_cast<uint64_t>(INT64_MAX - FClusterSize))
      return false;
    return StreamEx::ReadFully(*FFile, static_cast<int64_t>(Offset) + AWithin, ACount, ADest) ==
           ACount;
  }

  // The cluster a compressed entry names, in FInflated.
  bool Inflated(uint64_t AEntry) {
    if (FInflatedEntry == AEntry && !FInflated.empty()) return true;
    const int Shift = 62 - (FClusterBits - 8);
    const uint64_t Offset = AEntry & ((uint64_t(1) << Shift) - 1);
    const uint64_t Sectors = ((AEntry >> Shift) & ((uint64_t(1) << (FClusterBits - 8)) - 1)) + 1;
    // The stored length reaches to the end of its last sector, past the compressed bytes.
    const int64_t Stored = static_cast<int64_t>(Sectors * 512 - (Offset & 511));
    if (Offset > static_cast<uint64_t>(INT64_MAX - 2 * FClusterSize)) return false;
    std::vector<uint8_t> Packed(static_cast<size_t>(Stored));
    const int64_t Got =
        StreamEx::ReadFully(*FFile, static_cast<int64_t>(Offset), Stored, Packed.data());
    if (Got <= 0) return false;
    FInflated.assign(static_cast<size_t>(FClusterSize), 0);
    z_stream Z{};
    if (inflateInit2(&Z, -15) != Z_OK) return false;
    Z.next_in = Packed.data();
    Z.avail_in = static_cast<uInt>(Got);
    Z.next_out = FInflated.data();
    Z.avail_out = static_cast<uInt>(FInflated.size());
    const int Result = inflate(&Z, Z_FINISH);
    inflateEnd(&Z);
    // A cluster is whole when the output is full, whether or not the stream says it ended.
    if (Z.avail_out != 0 || (Result != Z_STREAM_END && Result != Z_BUF_ERROR && Result != Z_OK)) {
      FInflated.clear();
      return false;
    }
    FInflatedEntry = AEntry;
    return true;
  }

  IStreamExPtr FFile;
  uint32_t FClusterBits = 16;
  uint32_t FL2Bits = 13;
  int64_t FClusterSize = 65536;
  int64_t FSize = 0;
  std::vector<uint64_t> FL1;
  std::map<uint64_t, std::vector<uint8_t>> FTables;
  std::vector<uint8_t> FInflated;
  uint64_t FInflatedEntry = 0;
};

} // namespace

IStreamExPtr OpenQcowImage(IStreamExPtr AFile) {
  auto Image = std::make_shared<TQcowImage>(std::move(AFile));
  const int64_t Size = Image->Size();
  return std::make_shared<TSerialStreamEx>(
      Image,
      [I = Image.get()](int64_t APos, size_t ASize, void* ADest) {
        return I->ReadStep(APos, ASize, ADest);
      },
      Size);
}
