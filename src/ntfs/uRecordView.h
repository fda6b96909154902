#pragma once
// One MFT record as the engine reads it: the header, the names with their parents,
// the standard times and, per attribute, its type, name, residency, sizes and where
// its runs are. Every field is checked against the record's bounds before it is read.
// A view points into the buffer it was parsed from and is valid only while that
// buffer is.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "uMFTRunList.h"
#include "uNTFSVolume.h"

constexpr uint32_t ATTR_STANDARD_INFORMATION = 0x10;

// What a record read answers.
enum class TRecordRead : uint8_t {
  Parsed,     // a record, whole
  NotARecord, // no "FILE" signature: never written, or overwritten by other data
  Damaged     // a record whose header or attributes break their bounds; the attributes
              // before the damage are in the view
};

// The contents of one $FILE_NAME.
struct TNameView {
  MFT_REF Parent;
  int64_t CreationTime = 0;
  int64_t ChangeTime = 0;
  int64_t LastWriteTime = 0;
  int64_t LastAccessTime = 0;
  int64_t AllocatedSize = 0;
  int64_t DataSize = 0;
  const uint8_t* Units = nullptr; // UTF-16LE
  uint32_t FileAttributes = 0;
  uint8_t Namespace = 0; // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  uint8_t Length = 0;    // in UTF-16 units
  // Invalid UTF-16 becomes U+FFFD.
  std::string Text() const;
};

// The contents of a $FILE_NAME (in a record, or as the key of a folder's index entry),
// checked: the name lies within ALength bytes.
bool ParseFileName(const uint8_t* AContent, uint32_t ALength, TNameView& AName);

// The times of $STANDARD_INFORMATION.
struct TStandardTimes {
  bool Present = false;
  int64_t CreationTime = 0;
  int64_t ModificationTime = 0;
  int64_t MftChangeTime = 0;
  int64_t AccessTime = 0;
  uint32_t FileAttributes = 0;
};

struct TAttributeView {
  // Wide fields first: a sweep keeps thousands of these, and padding was a fifth of them.
  const uint8_t* NameUnits = nullptr;
  // Resident attributes.
  const uint8_t* Content = nullptr;
  // Non-resident attributes: this extent's VCNs; the sizes count only in the first.
  NTFS_VCN LowVCN = 0;
  NTFS_VCN HighVCN = 0;
  int64_t AllocatedSize = 0;
  int64_t DataSize = 0;
  int64_t InitializedSize = 0;
  const uint8_t* MappingPairs = nullptr;
  uint32_t MappingPairsLength = 0;
  uint32_t ContentLength = 0; // resident
  uint32_t Type = 0;
  uint32_t Offset = 0; // of its header in the record
  uint32_t Length = 0; // of the whole attribute
  uint16_t Id = 0;
  uint16_t Flags = 0;
  uint8_t NameLength = 0;
  uint8_t CompressionUnit = 0; // CompressionUnitOf its flags and header; non-resident
  bool Resident = true;

  // The bytes the attribute holds: its content's length, or the data size.
  int64_t Size() const { return Resident ? ContentLength : DataSize; }
  bool SameName(const uint8_t* AUnits, uint8_t ALength) const;
  bool SameNameAs(const TAttributeView& AOther) const {
    return SameName(AOther.NameUnits, AOther.NameLength);
  }
  std::string NameText() const;
  // Appends this extent's runs to ARuns where it belongs: a gap before LowVCN (beyond
  // what ARuns maps from ABase on) becomes a hole, an extent that overlaps what is
  // mapped is left out.
  void AddExtentTo(IMFTRunList& ARuns, int64_t ABase) const;
};

// A view's attribute kept beyond the buffer it was parsed from (a sweep moves on to
// the next block before the records that need it are complete).
struct TAttributeCopy {
  TAttributeCopy() = default;
  explicit TAttributeCopy(const TAttributeView& AView);
  // A view onto this copy, valid while the copy is.
  TAttributeView View() const;

  uint32_t Type = 0;
  uint16_t Id = 0;
  uint16_t Flags = 0;
  uint8_t CompressionUnit = 0;
  bool Resident = true;
  std::string NameBytes; // UTF-16LE
  uint32_t ContentLength = 0;
  NTFS_VCN LowVCN = 0;
  NTFS_VCN HighVCN = 0;
  int64_t AllocatedSize = 0;
  int64_t DataSize = 0;
  int64_t InitializedSize = 0;
  std::vector<uint8_t> MappingPairs;
};

// A $FILE_NAME kept beyond its buffer, its name as text.
struct TNameCopy {
  TNameCopy() = default;
  explicit TNameCopy(const TNameView& AView);
  MFT_REF Parent;
  uint8_t Namespace = 0;
  int64_t CreationTime = 0;
  int64_t ChangeTime = 0;
  int64_t DataSize = 0;
  uint32_t FileAttributes = 0;
  std::string Text;
};

// One entry of an $ATTRIBUTE_LIST: which record holds an extent of which attribute.
struct TListEntryView {
  uint32_t Type = 0;
  uint16_t Length = 0;
  NTFS_VCN StartVCN = 0;
  MFT_REF Holder;
  uint16_t Id = 0;
  const uint8_t* NameUnits = nullptr;
  uint8_t NameLength = 0;
  bool SameName(const TAttributeView& A) const { return A.SameName(NameUnits, NameLength); }
};
// The whole entries of a list, in order; the walk ends at the list's end or its first
// entry that is not whole.
std::vector<TListEntryView> ParseAttributeList(const uint8_t* AData, size_t ASize);

class TRecordView {
public:
  // AData holds ASize bytes of one record with its update sequence applied.
  TRecordRead Parse(const uint8_t* AData, uint32_t ASize);

  TRecordRead Status() const { return FStatus; }
  uint16_t Flags() const { return FFlags; }
  bool InUse() const { return FFlags & MFT_RECORD_IN_USE; }
  bool IsDirectory() const { return FFlags & MFT_RECORD_IS_DIRECTORY; }
  uint16_t Sequence() const { return FSequence; }
  // Zero for a base record; an extension record names the base record it belongs to.
  MFT_REF BaseRecord() const { return FBase; }
  bool IsBase() const { return FBase.Value == 0; }
  std::span<const TAttributeView> Attributes() const {
    return {FAttributes.data(), FAttributeCount};
  }
  // The well-formed $FILE_NAMEs, in record order.
  std::span<const TNameView> Names() const { return {FNames.data(), FNameCount}; }
  const TStandardTimes& Times() const { return FTimes; }
  const uint8_t* Data() const { return FData; }
  uint32_t Size() const { return FSize; }

  // The first attribute of the type (any name), or none.
  const TAttributeView* Find(uint32_t AType) const;
  // The chosen name: the first whose namespace shares a bit with ANameType, else the
  // last one; none without a well-formed $FILE_NAME.
  const TNameView* ChosenName(uint8_t ANameType) const;

private:
  TRecordRead FStatus = TRecordRead::NotARecord;
  const uint8_t* FData = nullptr;
  uint32_t FSize = 0;
  uint16_t FFlags = 0;
  uint16_t FSequence = 0;
  MFT_REF FBase;
  TStandardTimes FTimes;
  // The first FAttributeCount and FNameCount are this record's. The rest are kept from
  // earlier records and written over field by field: a sweep parses hundreds of thousands
  // of records into one view, and clearing each new element first was a stall per
  // attribute.
  std::vector<TAttributeView> FAttributes;
  std::vector<TNameView> FNames;
  size_t FAttributeCount = 0, FNameCount = 0;
};

// One step of the walk over a record's attributes: the attribute that starts at
// AOffset, checked whole (every field the engine reads lies within its length and the
// record), or the end marker, or damage.
enum class TAttributeStep : uint8_t { Found, End, Damaged };
TAttributeStep AttributeAt(const uint8_t* AData, uint32_t ASize, uint64_t AOffset,
                           TAttributeView& AView);
// Where the first attribute of a record starts; 0 for a buffer too small to be one.
uint64_t FirstAttributeOffset(const uint8_t* AData, uint32_t ASize);
