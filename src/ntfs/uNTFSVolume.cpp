#include "uNTFSVolume.h"

#include "uLittleEndian.h"

#include <algorithm>
#include <cstring>

#include "uFSError.h"
#include "uNTFSAttribute.h"
#include "uNTFSNode.h"
#include "uPhysicalFile.h"

namespace {
constexpr int32_t BootSectorReadSize = 556;
const char* const NotNTFS = "Error: It is not a valid NTFS partition! ";

bool IsPowerOfTwo(uint64_t V) {
  return (V & (V - 1)) == 0;
}
} // namespace

bool NTFSReadBootSector(PNTFSVolume AVolume) {
  TMemHolder Buffer(BootSectorReadSize);
  if (AVolume->Device->Read(0, BootSectorReadSize, Buffer.Ptr()) == 0) return false;
  const uint8_t* B = Buffer.Ptr();

  const uint16_t BytesPerSector = ReadLE<uint16_t>(B + 0x0B);
  const uint8_t SectorsPerCluster = B[0x0D];
  // A zero or odd geometry would divide by zero or read records at nonsense offsets.
  if (BytesPerSector == 0) throw FSError(std::string(NotNTFS) + "bytes_per_sector is 0.");
  if (!IsPowerOfTwo(BytesPerSector))
    throw FSError(std::string(NotNTFS) + "bytes_per_sector is not a power of 2.");
  if (!IsPowerOfTwo(SectorsPerCluster))
    throw FSError(std::string(NotNTFS) + "sectors_per_cluster is not a power of 2.");
  if (SectorsPerCluster == 0) throw FSError(std::string(NotNTFS) + "sectors_per_cluster is 0.");

  AVolume->SectorSize = BytesPerSector;
  AVolume->SectorSizeBits = Log2Bits(BytesPerSector);
  const uint64_t TotalSectors = ReadLE<uint64_t>(B + 0x28);
  AVolume->NumberOfClusters = static_cast<int64_t>(TotalSectors >> Log2Bits(SectorsPerCluster));
  AVolume->MFTLcn = ReadLE<int64_t>(B + 0x30);
  AVolume->ClusterSize = static_cast<uint32_t>(BytesPerSector) * SectorsPerCluster;
  AVolume->ClusterSizeBits = Log2Bits(AVolume->ClusterSize);

  const uint32_t V = ReadLE<uint32_t>(B + 0x40);
  AVolume->ClustersPerMFTRecord = V;
  uint64_t RecordSize;
  if (V < 128)
    RecordSize = static_cast<uint64_t>(V) * AVolume->ClusterSize;
  else
    RecordSize = uint64_t(1) << ((256 - V) % 32);
  if (RecordSize < sizeof(TMFTRecord) || RecordSize > NTFS_MAX_MFT_RECORD_SIZE)
    throw FSError(std::string(NotNTFS) + "MFT record size " + std::to_string(RecordSize) +
                  " is out of range.");
  AVolume->MFTRecordSize = static_cast<uint32_t>(RecordSize);
  AVolume->MFTRecordSizeBits = Log2Bits(RecordSize);
  // The size of a folder's index blocks, given the same way; a size no index block has
  // leaves it 0 (unknown).
  const int8_t PerIndex = static_cast<int8_t>(B[0x44]);
  const uint64_t IndexSize = PerIndex > 0 ? static_cast<uint64_t>(PerIndex) * AVolume->ClusterSize
                             : PerIndex < 0 && PerIndex > -32 ? uint64_t(1) << -PerIndex
                                                              : 0;
  if (IndexSize >= NTFS_UPDATE_SEQUENCE_STRIDE && IndexSize <= NTFS_MAX_MFT_RECORD_SIZE) {
    AVolume->IndexRecordSize = static_cast<uint32_t>(IndexSize);
    AVolume->IndexRecordSizeBits = Log2Bits(IndexSize);
  }

  // An MFT position past 64 bits lies beyond any device, like one past the device's end.
  int64_t MftOffset;
  if (AVolume->MFTLcn < 0 ||
      __builtin_mul_overflow(AVolume->MFTLcn, static_cast<int64_t>(AVolume->ClusterSize),
                             &MftOffset))
    MftOffset = INT64_MAX;
  AVolume->MFTDataStream = StreamEx::GetProxyStream(AVolume->Device, MftOffset);
  return true;
}

void NTFSApplyUpdateSequence(PNTFSVolume AVolume, void* ABuffer) {
  NTFSApplyUpdateSequenceTo(ABuffer, AVolume->MFTRecordSize);
}

void NTFSApplyUpdateSequenceTo(void* ABuffer, uint32_t ASize) {
  auto B = static_cast<uint8_t*>(ABuffer);
  const uint32_t Size = ASize;
  if (Size < sizeof(TMFTRecord)) return;
  const uint32_t UsaOffset = ReadLE<uint16_t>(B + 0x04);
  const uint32_t UsaCount = ReadLE<uint16_t>(B + 0x06);
  if (UsaCount == 0) return;
  const uint32_t Entries = std::min(UsaCount - 1, Size / NTFS_UPDATE_SEQUENCE_STRIDE);
  for (uint32_t I = 1; I <= Entries; ++I) {
    const uint32_t From = UsaOffset + 2 * I;
    if (From + 2 > Size) break;
    std::memcpy(B + I * NTFS_UPDATE_SEQUENCE_STRIDE - 2, B + From, 2);
  }
}

uint32_t NTFSReadRecord(PNTFSVolume AVolume, MFT_REF ARef, void* ABuffer) {
  int64_t Position;
  // A record number whose byte position does not fit 64 bits reads as no bytes.
  if (!__builtin_mul_overflow(ARef.Address(), static_cast<int64_t>(AVolume->MFTRecordSize),
                              &Position) &&
      AVolume->MFTDataStream)
    AVolume->MFTDataStream->Read(Position, AVolume->MFTRecordSize, ABuffer);
  NTFSApplyUpdateSequence(AVolume, ABuffer);
  return AVolume->MFTRecordSize;
}

namespace {
// Takes a half-open volume apart if the opening fails.
struct TOpeningGuard {
  PNTFSVolume Volume;
  ~TOpeningGuard() {
    if (Volume) NTFSVolumeDispose(Volume);
  }
};

// The data stream of the first $DATA of a record, or none; read through the device's
// window, which serves the MFT's records one by one.
IStreamExPtr FirstDataStream(PNTFSVolume AVolume, int64_t ARecord) {
  TNodeRef Node(AVolume, MFT_REF::Build(ARecord));
  TAttributeSearch Search(Node.Get());
  if (!NTFSAttribute::FindFirst(0x80, 0, Search.Rec())) return nullptr;
  return NTFSAttribute::GetDataStream(Search.Rec(), false);
}
} // namespace

PNTFSVolume NTFSVolumeInit(const std::string& AName) {
  return NTFSVolumeOpen(std::make_shared<TPhysicalFile>(AName));
}

PNTFSVolume NTFSVolumeOpen(IStreamExPtr ADevice) {
  auto Volume = new TNTFSVolumeRecord;
  TOpeningGuard Guard{Volume};
  Volume->Opening = true;
  Volume->NodeList = ExListBuilder::CreateDictionary(6, sizeof(PNTFSNode));
  Volume->NodeCache = ExListBuilder::CreateList(sizeof(PNTFSNode));
  Volume->Device = std::move(ADevice);

  if (!NTFSReadBootSector(Volume)) {
    Volume->Opening = false;
    Guard.Volume = nullptr;
    return Volume;
  }

  {
    // The MFT's own $FILE_NAME names the root directory as its parent.
    TMemHolder Record(static_cast<int32_t>(Volume->MFTRecordSize));
    int64_t Offset;
    if (!__builtin_mul_overflow(Volume->MFTLcn, static_cast<int64_t>(Volume->ClusterSize), &Offset))
      Volume->Device->Read(Offset, Volume->MFTRecordSize, Record.Ptr());
    PMFTAttributeRecord Attr = nullptr;
    if (NTFSAttribute::FindInternal(true, Record.Ptr(), Volume->MFTRecordSize, 0x30, 0, Attr) &&
        NTFSAttribute::IsResident(Attr) && Attr->Resident.ContentLength >= sizeof(MFT_REF))
      std::memcpy(&Volume->RootDirRef, NTFSAttribute::GetResidentData(Attr), sizeof(MFT_REF));
  }

  Volume->MFTDataStream = FirstDataStream(Volume, 0);
  if (!Volume->MFTDataStream) throw FSError(std::string(NotNTFS) + "$MFT has no data attribute.");
  Volume->BitmapDataStream = FirstDataStream(Volume, 6);
  // No MFT is larger than the volume that holds it; a damaged size would otherwise
  // send a sweep through billions of records that cannot exist.
  Volume->DeviceSize = Volume->Device->Size();
  const int64_t MftBytes = std::min(Volume->MFTDataStream->Size(), Volume->DeviceSize);
  Volume->MFTRecordCount = std::max<int64_t>(MftBytes, 0) / Volume->MFTRecordSize;

  Volume->Initialized = true;
  Volume->Opening = false;
  Guard.Volume = nullptr;
  return Volume;
}

int64_t NTFSVolumeBytes(PNTFSVolume AVolume) {
  int64_t Bytes = 0;
  if (__builtin_mul_overflow(AVolume->NumberOfClusters, static_cast<int64_t>(AVolume->ClusterSize),
                             &Bytes))
    return INT64_MAX;
  return Bytes;
}

NTFS_LCN NTFSFirstMissingCluster(PNTFSVolume AVolume) {
  if (AVolume->ClusterSize == 0) return 0;
  const int64_t Held = std::max<int64_t>(AVolume->DeviceSize, 0) / AVolume->ClusterSize;
  return std::min(Held, AVolume->NumberOfClusters);
}
