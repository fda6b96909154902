#pragma once
#include <cstdint>
#include <string>

#include "foundation/uLists.h"
#include "foundation/uStreamEx.h"
#include "uMFTRunList.h"

#pragma pack(push, 1)
// The 8-byte NTFS file reference: record number in the low 48 bits, sequence
// number in the high 16.
struct MFT_REF {
  int64_t Value = 0;
  int64_t Address() const { return Value & 0x0000FFFFFFFFFFFFLL; }
  uint16_t Number() const { return static_cast<uint16_t>(static_cast<uint64_t>(Value) >> 48); }
  static MFT_REF Build(int64_t ANum) { return MFT_REF{ANum}; }
};

// The header that starts every MFT record.
struct TMFTRecord {
  char Identifier[4];
  uint16_t UsaOffset;
  uint16_t UsaCount;
  int64_t LSN;
  uint16_t SequenceNumber;
  uint16_t ReferenceCount;
  uint16_t AttributesOffset;
  uint16_t Flags;
  uint32_t BytesInUse;
  uint32_t BytesAllocated;
  MFT_REF BaseMFTRecord;
  uint16_t NextAttributeID;
  uint16_t bPadding;
  uint32_t MFTRecordNumber;
};
#pragma pack(pop)
static_assert(sizeof(TMFTRecord) == 48);
static_assert(sizeof(MFT_REF) == 8);
using PMFTRecord = TMFTRecord*;

constexpr uint16_t MFT_RECORD_IN_USE = 0x0001;
constexpr uint16_t MFT_RECORD_IS_DIRECTORY = 0x0002;

// NTFS protects the last two bytes of every 512-byte stretch of a record with the
// update sequence, whatever the device's sector size.
constexpr uint32_t NTFS_UPDATE_SEQUENCE_STRIDE = 512;
constexpr uint32_t NTFS_MAX_MFT_RECORD_SIZE = 65536;

struct TNTFSVolumeRecord {
  bool Initialized = false;
  IStreamExPtr Device;
  IStreamExPtr MFTDataStream;
  IStreamExPtr BitmapDataStream;
  std::string Name;
  uint8_t MajorVersion = 0;
  uint8_t MinorVersion = 0;
  uint16_t SectorSize = 0;
  uint8_t SectorSizeBits = 0;
  uint32_t ClusterSize = 0;
  uint8_t ClusterSizeBits = 0;
  int64_t NumberOfClusters = 0;
  uint32_t MFTRecordSize = 0;
  uint8_t MFTRecordSizeBits = 0;
  uint32_t IndexRecordSize = 0;
  uint8_t IndexRecordSizeBits = 0;
  int64_t MFTRecordCount = 0;
  NTFS_LCN MFTLcn = 0;
  uint32_t ClustersPerMFTRecord = 0;
  // What the device holds, read once at opening: an image cut short of its volume
  // (a partial download, a failing disk copied with dd) holds less than the volume.
  int64_t DeviceSize = 0;
  MFT_REF RootDirRef;
  IExDictionaryPtr NodeList;
  IExListPtr NodeCache;
  int32_t NodeCacheAccessCount = 0;
  int64_t RefCount = 0;
  // Set while NTFSVolumeInit runs: the count then rises and falls with the nodes
  // of records 0 and 6 without closing anything.
  bool Opening = false;
};
using PNTFSVolume = TNTFSVolumeRecord*;

// Reads and checks the boot sector, fills the geometry and sets the provisional
// view of the MFT. False when the device delivers nothing at offset 0.
bool NTFSReadBootSector(PNTFSVolume AVolume);
// Reads record Address(ARef) into ABuffer (MFTRecordSize bytes), update sequence applied.
uint32_t NTFSReadRecord(PNTFSVolume AVolume, MFT_REF ARef, void* ABuffer);
void NTFSApplyUpdateSequence(PNTFSVolume AVolume, void* ABuffer);
// The same for any protected block of ASize bytes (a folder's index block).
void NTFSApplyUpdateSequenceTo(void* ABuffer, uint32_t ASize);
// Opens the NTFS volume on a device or image; answered with RefCount 0.
PNTFSVolume NTFSVolumeInit(const std::string& AName);
// The same on any stream that holds a volume (an image in memory, a partition of a disk).
PNTFSVolume NTFSVolumeOpen(IStreamExPtr ADevice);
// The bytes the volume's clusters take: NumberOfClusters x ClusterSize.
int64_t NTFSVolumeBytes(PNTFSVolume AVolume);
// The first cluster the device does not hold whole; clusters from it on are lost.
// NumberOfClusters when the device holds the whole volume.
NTFS_LCN NTFSFirstMissingCluster(PNTFSVolume AVolume);
