#include "uMFTRunList.h"

#include "uLznt1.h"

#include <algorithm>
#include <cstring>

uint8_t Log2Bits(uint64_t AValue) {
  return AValue == 0 ? 0 : static_cast<uint8_t>(__builtin_ctzll(AValue));
}

NTFS_LCN MFTRunList::VCN2LCN(NTFS_VCN AVCN) {
  // The last element that starts at or before AVCN is the only one that can hold it;
  // a binary search keeps reads of heavily fragmented files cheap.
  auto It = std::upper_bound(FItems.begin(), FItems.end(), AVCN,
                             [](NTFS_VCN V, const RunListElement& E) { return V < E.VCN; });
  if (It == FItems.begin()) return 0;
  const auto& E = *(It - 1);
  if (AVCN - E.VCN >= E.Length || E.LCN == 0) return 0;
  return E.LCN + (AVCN - E.VCN);
}

NTFS_LCN MFTRunList::Locate(NTFS_VCN AVCN, int64_t& AClustersInRun) {
  AClustersInRun = 0;
  auto It = std::upper_bound(FItems.begin(), FItems.end(), AVCN,
                             [](NTFS_VCN V, const RunListElement& E) { return V < E.VCN; });
  if (It == FItems.begin()) return 0;
  const auto& E = *(It - 1);
  if (AVCN - E.VCN >= E.Length) return 0;
  AClustersInRun = E.Length - (AVCN - E.VCN);
  return E.LCN == 0 ? 0 : E.LCN + (AVCN - E.VCN);
}

bool MFTRunList::IsUse(NTFS_LCN ALCN) {
  if (ALCN == 0) return false;
  for (const auto& E : FItems)
    if (E.LCN != 0 && E.LCN <= ALCN && ALCN - E.LCN < E.Length) return true;
  return false;
}

void MFTRunList::AppendSparse(int64_t ALength) {
  if (ALength <= 0) return;
  const NTFS_VCN Next = FItems.empty() ? 0 : FItems.back().VCN + FItems.back().Length;
  if (Next > INT64_MAX - ALength) return;
  FItems.push_back({Next, 0, ALength});
  FVCNCount += ALength;
}

void MFTRunList::AppendRun(NTFS_LCN ALCN, int64_t ALength) {
  if (ALength <= 0 || ALCN <= 0) return;
  const NTFS_VCN Next = FItems.empty() ? 0 : FItems.back().VCN + FItems.back().Length;
  if (Next > INT64_MAX - ALength || ALCN > INT64_MAX - ALength) return;
  FItems.push_back({Next, ALCN, ALength});
  FVCNCount += ALength;
}

int32_t MFTRunList::Decompress(const uint8_t* AData, int32_t ADataSize) {
  NTFS_VCN Vcn = FItems.empty() ? 0 : FItems.back().VCN + FItems.back().Length;
  // Mapping pairs of every extent are relative to cluster 0, and a sparse run does
  // not move the running LCN.
  NTFS_LCN RunningLcn = 0;
  int32_t P = 0, N = 0;
  if (!AData || ADataSize <= 0) return 0;
  for (;;) {
    if (P >= ADataSize || AData[P] == 0) break;
    const uint8_t Header = AData[P++];
    if (P >= ADataSize) break;
    const int L = Header & 0x0F, O = Header >> 4;
    if (L > 8 || P + L >= ADataSize) break;
    uint64_t ULength = 0;
    for (int I = 0; I < L; ++I)
      ULength |= static_cast<uint64_t>(AData[P + I]) << (8 * I);
    P += L;
    if (O > 8 || P + O >= ADataSize) break;
    NTFS_LCN Lcn = 0;
    if (O > 0) {
      uint64_t UOffset = 0;
      for (int I = 0; I < O; ++I)
        UOffset |= static_cast<uint64_t>(AData[P + I]) << (8 * I);
      if (O < 8 && (AData[P + O - 1] & 0x80)) UOffset |= ~uint64_t(0) << (8 * O);
      P += O;
      if (__builtin_add_overflow(RunningLcn, static_cast<int64_t>(UOffset), &Lcn)) break;
      if (Lcn < 0) break;
      RunningLcn = Lcn;
    }
    // Lengths that do not fit the signed cluster arithmetic cannot be real.
    const int64_t Length = static_cast<int64_t>(ULength);
    int64_t End;
    if (Length < 0 || __builtin_add_overflow(Vcn, Length, &End)) break;
    if (Lcn > 0 && Lcn > INT64_MAX - Length) break;
    FItems.push_back({Vcn, Lcn, Length});
    Vcn = End;
    FVCNCount += Length;
    ++N;
  }
  SortByVCN();
  return N;
}

void MFTRunList::SortByVCN() {
  // Runs are appended with rising VCNs; this only matters for a list built some other way.
  auto ByVcn = [](const RunListElement& A, const RunListElement& B) { return A.VCN < B.VCN; };
  if (std::is_sorted(FItems.begin(), FItems.end(), ByVcn)) return;
  std::stable_sort(FItems.begin(), FItems.end(), ByVcn);
}

// ---- TMFTRunListStream ----

uint8_t CompressionUnitOf(uint16_t AAttributeFlags, uint8_t AUnitExponent) {
  return (AAttributeFlags & ATTR_COMPRESSION_MASK) == ATTR_IS_COMPRESSED ? AUnitExponent : 0;
}

TMFTRunListStream::TMFTRunListStream(IStreamExPtr AVolumeStream, uint32_t AClusterSize,
                                     IMFTRunListPtr ARunList, int64_t ADataSize,
                                     int64_t AInitializedSize, bool AThrough,
                                     uint8_t ACompressionUnit)
    : FThrough(AThrough), FDataSize(ADataSize < 0 ? 0 : ADataSize),
      FInitializedSize(std::clamp<int64_t>(AInitializedSize, 0, FDataSize)),
      FRunList(std::move(ARunList)), FVolumeStream(std::move(AVolumeStream)),
      FClusterSize(AClusterSize), FClusterSizeBits(Log2Bits(AClusterSize)),
      FCompressionUnit(ACompressionUnit) {
  if (FCompressionUnit == 0 || FClusterSize == 0) return;
  const bool Fits = FCompressionUnit < 32 &&
                    (uint64_t(FClusterSize) << FCompressionUnit) <= MaxCompressionUnitBytes;
  FUnitBytes = Fits ? int64_t(FClusterSize) << FCompressionUnit : -1;
}

int64_t TMFTRunListStream::ReadValid(int64_t APos, int64_t ASize, void* ADest, bool AThrough) {
  if (APos < 0 || APos >= FDataSize || ASize <= 0 || FClusterSize == 0) return 0;
  auto Dest = static_cast<uint8_t*>(ADest);
  const int64_t Count = std::min(ASize, FDataSize - APos);
  const int64_t Valid = std::clamp<int64_t>(FInitializedSize - APos, 0, Count);
  // The zeros past the initialized size need no clusters.
  if (Valid > 0) {
    const int64_t Got = FUnitBytes != 0 ? ReadUnits(APos, Valid, Dest, AThrough)
                                        : ReadRuns(APos, Valid, Dest, AThrough);
    if (Got < Valid) return Got;
  }
  std::memset(Dest + Valid, 0, static_cast<size_t>(Count - Valid));
  return Count;
}

int64_t TMFTRunListStream::ReadRuns(int64_t APos, int64_t ASize, uint8_t* ADest, bool AThrough) {
  auto Dest = ADest;
  const int64_t Cluster = FClusterSize;
  NTFS_VCN Vcn = static_cast<int64_t>(static_cast<uint64_t>(APos) >> FClusterSizeBits);
  int64_t Pos = APos - Vcn * Cluster; // within the cluster Vcn
  int64_t Count = ASize;

  // Bytes the device does not deliver (a source shorter than its volume) read as
  // zeros, never as what the caller's buffer held before.
  auto ReadOrZero = [this, AThrough](int64_t AOffset, int64_t ABytes, uint8_t* ATo) {
    const int64_t Got =
        std::max<int64_t>(AThrough ? FVolumeStream->ReadThrough(AOffset, ABytes, ATo)
                                   : FVolumeStream->Read(AOffset, ABytes, ATo),
                          0);
    if (Got < ABytes) std::memset(ATo + Got, 0, static_cast<size_t>(ABytes - Got));
  };

  int64_t Total = 0;
  while (Count > 0) {
    int64_t InRun = 0;
    NTFS_LCN Lcn = FRunList->Locate(Vcn, InRun);
    // Past the last run (an extent that is missing at the end) the data reads as
    // zeros up to its size, as it does in a hole between runs.
    if (InRun <= 0) {
      Lcn = 0;
      InRun = INT64_MAX / Cluster;
    }
    // The bytes of this run that the request wants, read as one piece.
    const int64_t RunBytes =
        InRun > (INT64_MAX - Pos) / Cluster ? INT64_MAX : InRun * Cluster - Pos;
    const int64_t N = std::min(RunBytes, Count);
    // A cluster whose byte offset does not fit 64 bits cannot be on the device: it
    // reads as zeros, like a hole.
    int64_t Offset = 0;
    if (Lcn == 0 || __builtin_mul_overflow(Lcn, Cluster, &Offset) ||
        __builtin_add_overflow(Offset, Pos, &Offset))
      std::memset(Dest, 0, static_cast<size_t>(N));
    else
      ReadOrZero(Offset, N, Dest);
    Dest += N;
    Count -= N;
    Total += N;
    const int64_t Ahead = Pos + N;
    Vcn += Ahead / Cluster;
    Pos = Ahead % Cluster;
  }
  return Total;
}

int64_t TMFTRunListStream::ReadUnits(int64_t APos, int64_t ASize, uint8_t* ADest, bool AThrough) {
  if (FUnitBytes < 0) {
    std::memset(ADest, 0, static_cast<size_t>(ASize));
    return ASize;
  }
  int64_t Pos = APos, Count = ASize;
  while (Count > 0) {
    const int64_t Unit = Pos / FUnitBytes, Within = Pos % FUnitBytes;
    if (Unit != FCachedUnit) LoadUnit(Unit, AThrough);
    const int64_t N = std::min(FUnitBytes - Within, Count);
    std::memcpy(ADest, FUnit.data() + Within, static_cast<size_t>(N));
    ADest += N;
    Pos += N;
    Count -= N;
  }
  return ASize;
}

void TMFTRunListStream::LoadUnit(int64_t AUnit, bool AThrough) {
  const int64_t Cluster = FClusterSize, Clusters = FUnitBytes / Cluster;
  FUnit.assign(static_cast<size_t>(FUnitBytes), 0);
  FPacked.resize(static_cast<size_t>(FUnitBytes));
  FCachedUnit = AUnit;
  const NTFS_VCN First = AUnit * Clusters;
  // A unit whose end does not fit the byte range (damaged sizes) has nothing to read.
  if (First > (INT64_MAX - FUnitBytes) / Cluster) return;

  // The clusters on disk, gathered in VCN order; whether a hole follows them tells a
  // compressed unit from one stored as it is (or one the list ends in).
  int64_t Real = 0;
  bool Hole = false;
  for (NTFS_VCN Vcn = First; Vcn < First + Clusters;) {
    int64_t InRun = 0;
    const NTFS_LCN Lcn = FRunList->Locate(Vcn, InRun);
    if (InRun <= 0) break;
    const int64_t N = std::min(InRun, First + Clusters - Vcn);
    if (Lcn == 0) {
      Hole = true;
    } else {
      ReadRuns(Vcn * Cluster, N * Cluster, FPacked.data() + Real * Cluster, AThrough);
      Real += N;
    }
    Vcn += N;
  }
  const size_t PackedBytes = static_cast<size_t>(Real * Cluster);
  if (Real == 0) return;
  if (!Hole)
    std::memcpy(FUnit.data(), FPacked.data(), PackedBytes);
  else
    Lznt1Decompress(FPacked.data(), PackedBytes, FUnit.data(), FUnit.size());
}

int64_t RunListBytesBeyond(IMFTRunList& ARuns, int64_t ADataSize, uint32_t AClusterSize,
                           int64_t ADeviceSize) {
  if (ADataSize <= 0 || AClusterSize == 0) return 0;
  // 128-bit sums: damaged runs may name clusters whose byte offsets pass 64 bits.
  using Wide = __int128;
  const Wide Cluster = AClusterSize, Device = std::max<int64_t>(ADeviceSize, 0);
  Wide Beyond = 0;
  for (int32_t I = 0; I < ARuns.ItemCount(); ++I) {
    const RunListElement E = ARuns.Item(I);
    if (E.LCN == 0 || E.Length <= 0 || E.VCN < 0) continue;
    // The part of the run's bytes that falls inside the data size.
    const Wide First = Wide(E.VCN) * Cluster;
    const Wide End = std::min<Wide>((Wide(E.VCN) + E.Length) * Cluster, ADataSize);
    if (End <= First) continue;
    const Wide DeviceFirst = Wide(E.LCN) * Cluster;
    const Wide DeviceEnd = DeviceFirst + (End - First);
    Beyond += DeviceEnd - std::max(DeviceFirst, std::min(Device, DeviceEnd));
  }
  return Beyond > INT64_MAX ? INT64_MAX : static_cast<int64_t>(Beyond);
}
