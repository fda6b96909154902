/*
 * Parses MFT records in place: a TRecordView keeps pointers into the caller's buffer, walks the
 * attributes one step at a time with AttributeAt, and picks out the standard times and each
 * well-formed resident $FILE_NAME as it goes. Every offset and length taken from the record is
 * checked against the attribute's or the record's bounds before a pointer from it is stored. The
 * view's vectors are reused across records and only their counts are reset, so elements are
 * written field by field. TAttributeCopy and TNameCopy carry an attribute or a name past the
 * buffer's life, and ParseAttributeList walks an $ATTRIBUTE_LIST with the same checks.
 */
#include "uRecordView.h"

#include "uLittleEndian.h"

#include <cstring>

#include "uNTFSAttribute.h"

namespace {
// The record header's fields the engine reads.
constexpr uint32_t RecordSequenceAt = 0x10;
constexpr uint32_t RecordAttributesAt = 0x14;
constexpr uint32_t RecordFlagsAt = 0x16;
constexpr uint32_t RecordBaseAt = 0x20;
constexpr uint32_t RecordHeaderSize = 0x30;

// An attribute's common header, then the resident or the non-resident part.
constexpr uint32_t AttrLengthAt = 0x04;
constexpr uint32_t AttrNonResidentAt = 0x08;
constexpr uint32_t AttrNameLengthAt = 0x09;
constexpr uint32_t AttrNameOffsetAt = 0x0A;
constexpr uint32_t AttrFlagsAt = 0x0C;
constexpr uint32_t AttrIdAt = 0x0E;
constexpr uint32_t ResidentLengthAt = 0x10;
constexpr uint32_t ResidentOffsetAt = 0x14;
constexpr uint32_t LowVcnAt = 0x10;
constexpr uint32_t HighVcnAt = 0x18;
constexpr uint32_t RunsOffsetAt = 0x20;
constexpr uint32_t CompressionUnitAt = 0x22;
constexpr uint32_t AllocatedSizeAt = 0x28;
constexpr uint32_t DataSizeAt = 0x30;
constexpr uint32_t InitializedSizeAt = 0x38;
constexpr uint32_t CommonHeaderSize = 0x10;

// $STANDARD_INFORMATION and $FILE_NAME contents.
constexpr uint32_t StandardTimesSize = 0x24;
constexpr uint32_t NameHeaderSize = 0x42;
} // namespace

bool ParseFileName(const uint8_t* AContent, uint32_t ALength, TNameView& AName) {
  // Both the fixed 0x42-byte header and the name after it must fit: a 12-unit name needs 0x42 + 24
  // = 90 bytes of content.
  if (ALength < NameHeaderSize) return false;
  const uint8_t* C = AContent;
  const uint8_t Length = C[0x40];
  if (NameHeaderSize + 2u * Length > ALength) return false;
  // Set in place, not copied from a local: see AttributeAt.
  AName.Length = Length;
  AName.Parent.Value = ReadLE<int64_t>(C);
  AName.CreationTime = ReadLE<int64_t>(C + 0x08);
  AName.ChangeTime = ReadLE<int64_t>(C + 0x10);
  AName.LastWriteTime = ReadLE<int64_t>(C + 0x18);
  AName.LastAccessTime = ReadLE<int64_t>(C + 0x20);
  AName.AllocatedSize = ReadLE<int64_t>(C + 0x28);
  AName.DataSize = ReadLE<int64_t>(C + 0x30);
  AName.FileAttributes = ReadLE<uint32_t>(C + 0x38);
  AName.Namespace = C[0x41];
  // Units points into AContent, so the view is only as good as that buffer.
  AName.Units = C + NameHeaderSize;
  return true;
}

std::string TNameView::Text() const {
  return UTF16ToUTF8(Units, Length);
}

// A byte compare of UTF-16 units, so names match only exactly, case included; two empty names
// match without reading either pointer.
bool TAttributeView::SameName(const uint8_t* AUnits, uint8_t ALength) const {
  return NameLength == ALength &&
         (ALength == 0 || std::memcmp(NameUnits, AUnits, 2u * ALength) == 0);
}

std::string TAttributeView::NameText() const {
  return UTF16ToUTF8(NameUnits, NameLength);
}

void TAttributeView::AddExtentTo(IMFTRunList& ARuns, int64_t ABase) const {
  if (Resident) return;
  // Mapped counts the VCNs ARuns already holds beyond ABase. Example with 100 mapped: LowVCN 80 is
  // dropped as overlap, LowVCN 100 is decoded straight on, LowVCN 120 first gets a 20-VCN hole.
  const int64_t Mapped = ARuns.VCNCount() - ABase;
  if (LowVCN < Mapped) return;
  if (LowVCN > Mapped) ARuns.AppendSparse(LowVCN - Mapped);
  if (MappingPairsLength > 0)
    ARuns.Decompress(MappingPairs, static_cast<int32_t>(MappingPairsLength));
}

uint64_t FirstAttributeOffset(const uint8_t* AData, uint32_t ASize) {
  if (ASize < RecordHeaderSize) return 0;
  // Not checked against ASize here; the first AttributeAt step ends the walk when it lies past the
  // record.
  return ReadLE<uint16_t>(AData + RecordAttributesAt);
}

TAttributeStep AttributeAt(const uint8_t* AData, uint32_t ASize, uint64_t AOffset,
                           TAttributeView& AView) {
  // Type and length take 8 bytes; an offset with fewer left ends the walk rather than marking
  // damage.
  if (AOffset + 8 > ASize) return TAttributeStep::End;
  const uint8_t* A = AData + AOffset;
  const uint32_t Type = ReadLE<uint32_t>(A);
  const uint32_t Length = ReadLE<uint32_t>(A + AttrLengthAt);
  // A zero length ends the walk too, so the loop in Parse never stays at one offset.
  if (Type == ATTR_END || Length == 0) return TAttributeStep::End;
  // A length under 16 is damage, so each found attribute moves the walk on by at least 16 bytes.
  if (AOffset + Length > ASize || Length < CommonHeaderSize) return TAttributeStep::Damaged;

  // Every field set in place: a cleared temporary copied over the view stalled each
  // attribute of a sweep on reading back what was just cleared.
  AView.Type = Type;
  AView.Offset = static_cast<uint32_t>(AOffset);
  AView.Length = Length;
  AView.Resident = A[AttrNonResidentAt] == 0;
  AView.NameLength = A[AttrNameLengthAt];
  AView.NameUnits = nullptr;
  AView.Flags = ReadLE<uint16_t>(A + AttrFlagsAt);
  AView.Id = ReadLE<uint16_t>(A + AttrIdAt);
  AView.Content = nullptr;
  AView.ContentLength = 0;
  // The other residency's fields are zeroed so a reused slot holds nothing from an earlier record.
  AView.LowVCN = AView.HighVCN = 0;
  AView.AllocatedSize = AView.DataSize = AView.InitializedSize = 0;
  AView.CompressionUnit = 0;
  AView.MappingPairs = nullptr;
  AView.MappingPairsLength = 0;
  if (AView.NameLength != 0) {
    const uint32_t NameOffset = ReadLE<uint16_t>(A + AttrNameOffsetAt);
    if (uint64_t(NameOffset) + 2u * AView.NameLength > Length) return TAttributeStep::Damaged;
    AView.NameUnits = A + NameOffset;
  }
  if (AView.Resident) {
    if (Length < NTFS_RESIDENT_HEADER_SIZE) return TAttributeStep::Damaged;
    const uint32_t ContentLength = ReadLE<uint32_t>(A + ResidentLengthAt);
    const uint32_t ContentOffset = ReadLE<uint16_t>(A + ResidentOffsetAt);
    if (uint64_t(ContentOffset) + ContentLength > Length) return TAttributeStep::Damaged;
    AView.Content = A + ContentOffset;
    AView.ContentLength = ContentLength;
    return TAttributeStep::Found;
  }
  if (Length < NTFS_NON_RESIDENT_HEADER_SIZE) return TAttributeStep::Damaged;
  const uint32_t RunsOffset = ReadLE<uint16_t>(A + RunsOffsetAt);
  // An offset equal to Length gives no mapping pairs, which AddExtentTo then skips.
  if (RunsOffset > Length) return TAttributeStep::Damaged;
  AView.LowVCN = ReadLE<int64_t>(A + LowVcnAt);
  AView.HighVCN = ReadLE<int64_t>(A + HighVcnAt);
  AView.AllocatedSize = ReadLE<int64_t>(A + AllocatedSizeAt);
  AView.DataSize = ReadLE<int64_t>(A + DataSizeAt);
  AView.InitializedSize = ReadLE<int64_t>(A + InitializedSizeAt);
  AView.CompressionUnit = CompressionUnitOf(AView.Flags, A[CompressionUnitAt]);
  AView.MappingPairs = A + RunsOffset;
  AView.MappingPairsLength = Length - RunsOffset;
  return TAttributeStep::Found;
}

TRecordRead TRecordView::Parse(const uint8_t* AData, uint32_t ASize) {
  FData = AData;
  FSize = ASize;
  FFlags = 0;
  FSequence = 0;
  FBase = MFT_REF();
  FTimes = TStandardTimes();
  // Cleared, not freed: a sweep parses hundreds of thousands of records into one view.
  FAttributeCount = FNameCount = 0;
  // The status is stored as well as returned, so Status() answers for the latest parse.
  if (ASize < RecordHeaderSize || std::memcmp(AData, "FILE", 4) != 0)
    return FStatus = TRecordRead::NotARecord;
  FSequence = ReadLE<uint16_t>(AData + RecordSequenceAt);
  FFlags = ReadLE<uint16_t>(AData + RecordFlagsAt);
  FBase.Value = ReadLE<int64_t>(AData + RecordBaseAt);

  FStatus = TRecordRead::Parsed;
  // Ends only on End or Damaged; since each step advances at least 16 bytes, a record of ASize
  // bytes takes at most ASize / 16 steps.
  for (uint64_t Offset = FirstAttributeOffset(AData, ASize);;) {
    // Read into its place in the list: a view read into a local and copied over was
    // read back in wider pieces than it was written in, which stalls.
    if (FAttributeCount == FAttributes.size()) FAttributes.emplace_back();
    TAttributeView& A = FAttributes[FAttributeCount];
    const TAttributeStep Step = AttributeAt(AData, ASize, Offset, A);
    if (Step != TAttributeStep::Found) {
      if (Step == TAttributeStep::Damaged) FStatus = TRecordRead::Damaged;
      break;
    }
    ++FAttributeCount;
    Offset += A.Length;
    // Only the first resident $STANDARD_INFORMATION of at least 0x24 bytes counts: four 8-byte
    // times and the 4-byte attributes at 0x20.
    if (A.Type == ATTR_STANDARD_INFORMATION && A.Resident && A.ContentLength >= StandardTimesSize &&
        !FTimes.Present) {
      FTimes.Present = true;
      FTimes.CreationTime = ReadLE<int64_t>(A.Content);
      FTimes.ModificationTime = ReadLE<int64_t>(A.Content + 0x08);
      FTimes.MftChangeTime = ReadLE<int64_t>(A.Content + 0x10);
      FTimes.AccessTime = ReadLE<int64_t>(A.Content + 0x18);
      FTimes.FileAttributes = ReadLE<uint32_t>(A.Content + 0x20);
    }
    // A name that does not fit its attribute is damage to that name only: passed over.
    if (A.Type == ATTR_FILE_NAME && A.Resident) {
      if (FNameCount == FNames.size()) FNames.emplace_back();
      // The slot is claimed only when the name parses, so a malformed name's slot is written over
      // by the next one.
      if (ParseFileName(A.Content, A.ContentLength, FNames[FNameCount])) ++FNameCount;
    }
  }
  return FStatus;
}

const TAttributeView* TRecordView::Find(uint32_t AType) const {
  for (const TAttributeView& A : Attributes())
    if (A.Type == AType) return &A;
  return nullptr;
}

const TNameView* TRecordView::ChosenName(uint8_t ANameType) const {
  // Example: names in namespaces 2 then 1 with ANameType 1 give the second; with ANameType 4, no
  // namespace matches and the last name is the answer.
  for (const TNameView& N : Names())
    if (N.Namespace & ANameType) return &N;
  return FNameCount == 0 ? nullptr : &FNames[FNameCount - 1];
}

TAttributeCopy::TAttributeCopy(const TAttributeView& A)
    : Type(A.Type), Id(A.Id), Flags(A.Flags), CompressionUnit(A.CompressionUnit),
      Resident(A.Resident),
      NameBytes(reinterpret_cast<const char*>(A.NameUnits), 2u * A.NameLength),
      ContentLength(A.ContentLength), LowVCN(A.LowVCN), HighVCN(A.HighVCN),
      AllocatedSize(A.AllocatedSize), DataSize(A.DataSize), InitializedSize(A.InitializedSize) {
  // The resident content is not kept: a copy's View gives Content as null, with the original
  // ContentLength.
  if (!A.Resident) MappingPairs.assign(A.MappingPairs, A.MappingPairs + A.MappingPairsLength);
}

TAttributeView TAttributeCopy::View() const {
  TAttributeView A;
  A.Type = Type;
  A.Id = Id;
  A.Flags = Flags;
  A.CompressionUnit = CompressionUnit;
  A.Resident = Resident;
  // Every pointer refers into this copy's string and vector; Offset and Length stay 0.
  A.NameUnits = reinterpret_cast<const uint8_t*>(NameBytes.data());
  A.NameLength = static_cast<uint8_t>(NameBytes.size() / 2);
  A.ContentLength = ContentLength;
  A.LowVCN = LowVCN;
  A.HighVCN = HighVCN;
  A.AllocatedSize = AllocatedSize;
  A.DataSize = DataSize;
  A.InitializedSize = InitializedSize;
  A.MappingPairs = MappingPairs.data();
  A.MappingPairsLength = static_cast<uint32_t>(MappingPairs.size());
  return A;
}

TNameCopy::TNameCopy(const TNameView& N)
    : Parent(N.Parent), Namespace(N.Namespace), CreationTime(N.CreationTime),
      ChangeTime(N.ChangeTime), DataSize(N.DataSize), FileAttributes(N.FileAttributes),
      Text(N.Text()) {}

std::vector<TListEntryView> ParseAttributeList(const uint8_t* AData, size_t ASize) {
  // Entry layout: type, length, name length, name offset, starting VCN, the holding
  // record's reference, attribute id.
  constexpr uint32_t EntryHeaderSize = 0x1A;
  std::vector<TListEntryView> Entries;
  // Six bytes are needed to read the entry's 16-bit length at offset 4.
  for (uint64_t Offset = 0; Offset + 6 <= ASize;) {
    const uint8_t* E = AData + Offset;
    const uint16_t Length = ReadLE<uint16_t>(E + 4);
    // An entry shorter than its 0x1A-byte header ends the walk, which also keeps every step moving
    // forward.
    if (Length < EntryHeaderSize || Offset + Length > ASize) break;
    TListEntryView Entry;
    Entry.Type = ReadLE<uint32_t>(E);
    Entry.Length = Length;
    Entry.NameLength = E[6];
    const uint8_t NameOffset = E[7];
    // A name past its entry ends the walk instead of skipping the entry: an entry of 0x20 bytes
    // with a 4-unit name at 0x1A needs 0x22 and stops it.
    if (uint64_t(NameOffset) + 2u * Entry.NameLength > Length) break;
    Entry.StartVCN = ReadLE<int64_t>(E + 8);
    Entry.Holder.Value = ReadLE<int64_t>(E + 0x10);
    Entry.Id = ReadLE<uint16_t>(E + 0x18);
    Entry.NameUnits = E + NameOffset;
    Entries.push_back(Entry);
    Offset += Length;
  }
  return Entries;
}
