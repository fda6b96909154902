#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "uMFTRunList.h"
#include "uNTFSNode.h"

using ATTRIBUTE_TYPE_CODE = uint32_t;
using ATTR_FLAGS = uint16_t;

constexpr ATTRIBUTE_TYPE_CODE ATTR_ATTRIBUTE_LIST = 0x20;
constexpr ATTRIBUTE_TYPE_CODE ATTR_FILE_NAME = 0x30;
constexpr ATTRIBUTE_TYPE_CODE ATTR_DATA = 0x80;
constexpr ATTRIBUTE_TYPE_CODE ATTR_END = 0xFFFFFFFF;

#pragma pack(push, 1)
struct TMFTAttributeRecord {
  ATTRIBUTE_TYPE_CODE TypeCode;
  uint32_t Length;
  uint8_t NonResident;
  uint8_t NameLength;
  uint16_t NameOffset;
  ATTR_FLAGS Flags;
  uint16_t AttributeId;
  union {
    struct {
      uint32_t ContentLength;
      uint16_t ContentOffset;
      uint8_t IndexFlag;
      uint8_t bPadding;
    } Resident;
    struct {
      NTFS_VCN LowVCN;
      NTFS_VCN HighVCN;
      uint16_t RunListOffset;
      uint16_t CompressionUnitSize;
      uint8_t Padding[4];
      int64_t AllocatedSize;
      int64_t DataSize;
      int64_t InitializedSize;
    } NonResident_;
  };
};

struct TMFTFilenameAttribute {
  MFT_REF DirectoryFileReferenceNumber;
  int64_t CreationTime;
  int64_t ChangeTime;
  int64_t LastWriteTime;
  int64_t LastAccessTime;
  int64_t AllocatedSize;
  int64_t DataSize;
  uint32_t FileAttributes;
  uint32_t AlignmentOrReserved;
  uint8_t NameLength;
  uint8_t NameType;
  // NameLength UTF-16 units follow.
};

struct TMFTAttributeListEntry {
  ATTRIBUTE_TYPE_CODE TypeCode;
  uint16_t Length;
  uint8_t NameLength;
  uint8_t NameOffset;
  NTFS_VCN StartVCN;
  MFT_REF BaseMFTRecord;
  uint16_t AttributeId;
};
#pragma pack(pop)

static_assert(sizeof(TMFTFilenameAttribute) == 0x42);
static_assert(sizeof(TMFTAttributeListEntry) == 0x1A);
static_assert(offsetof(TMFTAttributeRecord, NonResident_.DataSize) == 0x30);

using PMFTAttributeRecord = TMFTAttributeRecord*;
using PMFTFilenameAttribute = TMFTFilenameAttribute*;
using PMFTAttributeListEntry = TMFTAttributeListEntry*;

// Smallest headers that hold the fields the engine reads.
constexpr uint32_t NTFS_RESIDENT_HEADER_SIZE = 0x18;
constexpr uint32_t NTFS_NON_RESIDENT_HEADER_SIZE = 0x40;

enum TAttributeSearchMode { asmInternal, asmAttributeList };

struct TAttributeSearchRec {
  PNTFSNode Node = nullptr;
  ATTRIBUTE_TYPE_CODE TypeCode = 0;
  uint16_t AttributeId = 0;
  PMFTAttributeRecord AttributeRecord = nullptr;
  PMFTAttributeListEntry AttributeListEntry = nullptr;
  PNTFSNode ExternalNode = nullptr;
  TAttributeSearchMode SearchMode = asmInternal;
  bool Prepared = false;
};

class NTFSAttribute {
public:
  static void InitSearch(PNTFSNode ANode, TAttributeSearchRec& ASearchRec);
  static void CloseSearch(TAttributeSearchRec& ASearchRec);
  static bool FindFirst(ATTRIBUTE_TYPE_CODE ATypeCode, uint16_t AAttributeId,
                        TAttributeSearchRec& ASearchRec);
  static bool FindNext(TAttributeSearchRec& ASearchRec);
  // The record-level walk over one record buffer. An attribute whose header,
  // name or content would reach past its own length or the buffer ends the walk.
  static bool FindInternal(bool AFindFirst, const void* AData, uint32_t ADataSize,
                           ATTRIBUTE_TYPE_CODE ATypeCode, uint16_t AAttributeId,
                           PMFTAttributeRecord& AAttrRecord);
  static bool FindInAttributeList(bool AFindFirst, TAttributeSearchRec& ASearchRec);
  static bool IsResident(PMFTAttributeRecord AAttributeRecord) {
    return AAttributeRecord->NonResident == 0;
  }
  static TMemPtr GetResidentData(PMFTAttributeRecord AAttributeRecord) {
    return reinterpret_cast<TMemPtr>(AAttributeRecord) + AAttributeRecord->Resident.ContentOffset;
  }
  static int64_t GetAttributeDataSize(PMFTAttributeRecord AAttributeRecord);
  static int64_t GetDataSize(TAttributeSearchRec& ASearchRec) {
    return GetAttributeDataSize(ASearchRec.AttributeRecord);
  }
  // The chosen file name of a record buffer: the first whose NameType shares a bit
  // with ANameType, else the last one; none without a well-formed $FILE_NAME.
  static PMFTFilenameAttribute GetFileNameAttribute(const void* AMFTRecord, uint32_t AMFTRecordSize,
                                                    uint8_t ANameType);

  static void RunListAddNonResidentPart(PMFTAttributeRecord AAttributeRecord,
                                        const IMFTRunListPtr& ARunList);
  // Places one extent at its own VCN after what ARunList maps beyond ABase: a gap
  // before it (a missing extent) becomes a hole, an overlap (a duplicate or damage)
  // is dropped.
  static void RunListAddExtent(PMFTAttributeRecord AAttributeRecord, const IMFTRunListPtr& ARunList,
                               int64_t ABase);
  static void RunListBuild(TAttributeSearchRec& ASearchRec, const IMFTRunListPtr& ARunList);
  static void RunListAddPartsFromAttributeList(TAttributeSearchRec& ASearchRec,
                                               const IMFTRunListPtr& ARunList);
  // AThrough: read past the device's read window, as file data is (read once, in
  // large pieces); the MFT's own stream keeps the window for its single records.
  static IStreamExPtr GetDataStream(TAttributeSearchRec& ASearchRec, bool AThrough = true);
  static void ReadData(TAttributeSearchRec& ASearchRec, int64_t ASize, TMemPtr ADest);

  // The bytes of an $ATTRIBUTE_LIST as a record view shows it: its content, or for a
  // list kept in clusters those read from the volume; empty for a size that no real
  // list has.
  static std::vector<uint8_t> ListBytes(PNTFSVolume AVolume, const struct TAttributeView& AList);
  // Loads a node's attribute list if it has one and it is not loaded yet.
  static void LoadAttributeList(PNTFSNode ANode);
  // The records the node's attribute list names that are extensions of this node
  // (each names it as its base), each once, in list order; held while the result lives.
  static std::vector<TNodeRef> ExtensionNodes(PNTFSNode ANode);
};

// Decodes the name of a $FILE_NAME content to UTF-8; invalid UTF-16 becomes U+FFFD.
std::string NTFSFileNameToString(PMFTFilenameAttribute AFileName);
std::string UTF16ToUTF8(const uint8_t* AData, size_t AUnits);

// InitSearch for a scope, CloseSearch at its end.
class TAttributeSearch {
public:
  explicit TAttributeSearch(PNTFSNode ANode) { NTFSAttribute::InitSearch(ANode, FRec); }
  ~TAttributeSearch() { NTFSAttribute::CloseSearch(FRec); }
  TAttributeSearch(const TAttributeSearch&) = delete;
  TAttributeSearch& operator=(const TAttributeSearch&) = delete;
  TAttributeSearchRec& Rec() { return FRec; }

private:
  TAttributeSearchRec FRec;
};
