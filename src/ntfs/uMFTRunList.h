#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/uMemoryEx.h"
#include "foundation/uStreamEx.h"

using NTFS_LCN = int64_t;
using NTFS_VCN = int64_t;

struct RunListElement {
  NTFS_VCN VCN = 0;
  NTFS_LCN LCN = 0; // 0: no clusters on disk (sparse)
  int64_t Length = 0;
};

class IMFTRunList {
public:
  virtual ~IMFTRunList() = default;
  virtual NTFS_LCN VCN2LCN(NTFS_VCN AVCN) = 0;
  // The cluster of AVCN (0 for a hole or a VCN the list does not map) and how many
  // clusters from AVCN on the same run goes on, so that a run is read in one piece.
  virtual NTFS_LCN Locate(NTFS_VCN AVCN, int64_t& AClustersInRun) = 0;
  virtual int32_t Decompress(const uint8_t* AData, int32_t ADataSize) = 0;
  virtual int32_t ItemCount() = 0;
  virtual RunListElement Item(int32_t I) = 0;
  virtual int64_t VCNCount() = 0;
  virtual bool IsUse(NTFS_LCN ALCN) = 0;
  virtual void Clear() = 0;
  // Maps ALength clusters that no extent describes as a hole, so the extents after a
  // missing one stay at their own VCNs.
  virtual void AppendSparse(int64_t ALength) = 0;
  // Maps the next ALength clusters to the clusters from ALCN on.
  virtual void AppendRun(NTFS_LCN ALCN, int64_t ALength) = 0;
};
using IMFTRunListPtr = std::shared_ptr<IMFTRunList>;

class MFTRunList final : public IMFTRunList {
public:
  static IMFTRunListPtr New() { return std::make_shared<MFTRunList>(); }
  MFTRunList() { FItems.reserve(10); }

  NTFS_LCN VCN2LCN(NTFS_VCN AVCN) override;
  NTFS_LCN Locate(NTFS_VCN AVCN, int64_t& AClustersInRun) override;
  int32_t Decompress(const uint8_t* AData, int32_t ADataSize) override;
  int32_t ItemCount() override { return static_cast<int32_t>(FItems.size()); }
  RunListElement Item(int32_t I) override { return FItems.at(static_cast<size_t>(I)); }
  int64_t VCNCount() override { return FVCNCount; }
  bool IsUse(NTFS_LCN ALCN) override;
  void Clear() override {
    FItems.clear();
    FVCNCount = 0;
  }
  void AppendSparse(int64_t ALength) override;
  void AppendRun(NTFS_LCN ALCN, int64_t ALength) override;

private:
  void SortByVCN();
  int64_t FVCNCount = 0;
  // Every run starts where the one before ended, so the elements are sorted and
  // never overlap: a VCN lies in at most one of them.
  std::vector<RunListElement> FItems;
};

// Attribute flags: the data is compressed with LZNT1 (the only method NTFS has).
constexpr uint16_t ATTR_COMPRESSION_MASK = 0x00FF;
constexpr uint16_t ATTR_IS_COMPRESSED = 0x0001;
// Units larger than this are damage: no volume makes them, and each is decoded whole.
constexpr int64_t MaxCompressionUnitBytes = 1024 * 1024;

// The compression unit of a non-resident attribute as the stream takes it: the
// exponent of its header (log2 of the clusters in a unit) when its flags say LZNT1,
// else 0, the data lying in its clusters as it is.
uint8_t CompressionUnitOf(uint16_t AAttributeFlags, uint8_t AUnitExponent);

// The bytes a run list describes, read through the volume's device. NTFS defines
// the bytes past an attribute's initialized size as zeros, whatever its clusters
// hold there (often another file's old bytes); the initialized size is clamped to
// [0, ADataSize], and left out it is the data size.
// AThrough: the data is read past the device's read window (file data, which is read
// once); the MFT's own stream keeps the window for single records.
// ACompressionUnit (CompressionUnitOf): the data is compressed in units of that many
// clusters (as a power of 2). A unit whose clusters are all on disk is stored as it
// is; one with fewer, the rest a hole, holds LZNT1 data that decodes to the unit; a
// unit that is all hole is zeros. A unit larger than MaxCompressionUnitBytes reads
// as zeros: its clusters hold compressed bytes that cannot be placed.
class TMFTRunListStream final : public IStreamEx {
public:
  TMFTRunListStream(IStreamExPtr AVolumeStream, uint32_t AClusterSize, IMFTRunListPtr ARunList,
                    int64_t ADataSize, int64_t AInitializedSize = INT64_MAX, bool AThrough = false,
                    uint8_t ACompressionUnit = 0);
  int64_t Read(int64_t APos, int64_t ASize, void* ADest) override {
    return ReadValid(APos, ASize, ADest, FThrough);
  }
  int64_t ReadThrough(int64_t APos, int64_t ASize, void* ADest) override {
    return ReadValid(APos, ASize, ADest, true);
  }
  int64_t Size() override { return FDataSize; }

private:
  int64_t ReadValid(int64_t APos, int64_t ASize, void* ADest, bool AThrough);
  int64_t ReadRuns(int64_t APos, int64_t ASize, uint8_t* ADest, bool AThrough);
  int64_t ReadUnits(int64_t APos, int64_t ASize, uint8_t* ADest, bool AThrough);
  void LoadUnit(int64_t AUnit, bool AThrough);
  bool FThrough;
  int64_t FDataSize;
  int64_t FInitializedSize;
  IMFTRunListPtr FRunList;
  IStreamExPtr FVolumeStream;
  uint32_t FClusterSize;
  uint8_t FClusterSizeBits;
  // Compressed data: the unit's size (0 for data that is not compressed, -1 for a
  // unit too large to decode), and the last unit decoded, since readers go through a
  // file in pieces smaller than a unit.
  uint8_t FCompressionUnit;
  int64_t FUnitBytes = 0;
  int64_t FCachedUnit = -1;
  std::vector<uint8_t> FUnit;
  std::vector<uint8_t> FPacked; // the unit's clusters on disk, in VCN order
};

// How many of the first ADataSize bytes that a run list maps lie at or beyond
// ADeviceSize on the device: bytes a source cut short of its volume cannot give.
// Sparse runs and bytes the list does not reach are not counted.
int64_t RunListBytesBeyond(IMFTRunList& ARuns, int64_t ADataSize, uint32_t AClusterSize,
                           int64_t ADeviceSize);

// Number of trailing zero bits; 0 for 0.
uint8_t Log2Bits(uint64_t AValue);
