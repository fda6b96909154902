/*
 * Finds the attributes of an MFT record and reads their data. A search cursor
 * (TAttributeSearchRec) walks the base record's own attributes with FindInternal first. When those
 * run out, it moves to the attribute list, which is loaded once into the node, and opens the
 * extension record holding each matching entry's first extent. For non-resident data,
 * CollectExtents gathers every extent of the found attribute from the base and its extension
 * records, orders them by LowVCN and appends them to a run list that TMFTRunListStream reads
 * through the volume's device. InitSearch must come before FindFirst/FindNext, and CloseSearch
 * releases the extension node the cursor holds.
 */
#include "uNTFSAttribute.h"

#include "uLittleEndian.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/uException.h"
#include "foundation/uText.h"
#include "uRecordView.h"

namespace {
// No real attribute list comes near this; a larger size is damage, not data to allocate.
constexpr int64_t MaxAttributeListSize = 16 * 1024 * 1024;

// FindFirst, FindNext and FindInAttributeList call this, so a record that never went through
// InitSearch throws instead of walking with a null node.
void CheckPrepared(const TAttributeSearchRec& S) {
  if (!S.Prepared) throw Exception("Attribute search must be initialized first.");
}

const uint8_t* AttributeName(const TMFTAttributeRecord* A) {
  return reinterpret_cast<const uint8_t*>(A) + A->NameOffset;
}

// Names are compared as raw UTF-16 bytes, two per unit, so two names that differ only in letter
// case do not match.
bool SameName(const TMFTAttributeListEntry* E, const TMFTAttributeRecord* A) {
  return E->NameLength == A->NameLength &&
         std::memcmp(reinterpret_cast<const uint8_t*>(E) + E->NameOffset, AttributeName(A),
                     2u * A->NameLength) == 0;
}

// Walks the entries of a loaded attribute list. Answers the entry at AOffset if
// it is whole, or none where the list ends or is damaged.
const TMFTAttributeListEntry* ListEntryAt(const TMem& AList, uint64_t AOffset) {
  const uint64_t Size = static_cast<uint64_t>(AList.Size);
  // Six bytes are needed to read the type code and the two-byte Length at offset 4.
  if (AOffset + 6 > Size) return nullptr;
  const uint16_t Length = ReadLE<uint16_t>(AList.Ptr + AOffset + 4);
  // A Length below the fixed header would keep the caller's Offset += Length from advancing (for
  // example, 0 would loop forever). An entry reaching past the list ends the walk: at offset 0x20
  // of a 0x30-byte list, Length 0x20 ends at 0x40 and gives none.
  if (Length < sizeof(TMFTAttributeListEntry) || AOffset + Length > Size) return nullptr;
  auto E = reinterpret_cast<const TMFTAttributeListEntry*>(AList.Ptr + AOffset);
  // The entry's name must lie inside the entry, so SameName never compares bytes past it.
  if (uint64_t(E->NameOffset) + 2u * E->NameLength > Length) return nullptr;
  return E;
}

uint32_t RecordSize(PNTFSNode ANode) {
  return ANode->Volume->MFTRecordSize;
}

// The attribute an attribute-list entry names in a record: same type, same name and
// exactly the entry's id. Id 0 is a real id here (libntfs-3g gives it to extents in
// extension records), not the "any id" of a search.
PMFTAttributeRecord FindListed(PNTFSNode AHolder, const TMFTAttributeListEntry* AEntry) {
  // The search passes id 0, which FindInternal takes as any id, so every attribute of the type
  // comes back and the exact id is compared here.
  PMFTAttributeRecord A = nullptr;
  bool First = true;
  while (NTFSAttribute::FindInternal(First, AHolder->MFTRecord.Ptr, RecordSize(AHolder),
                                     AEntry->TypeCode, 0, A)) {
    First = false;
    if (A->AttributeId == AEntry->AttributeId && SameName(AEntry, A)) return A;
  }
  return nullptr;
}
} // namespace

// ---- cursor ----

void NTFSAttribute::InitSearch(PNTFSNode ANode, TAttributeSearchRec& S) {
  // Resets every field and starts the cursor in the base record.
  S = TAttributeSearchRec{};
  S.Node = ANode;
  S.SearchMode = asmInternal;
  S.Prepared = true;
}

void NTFSAttribute::CloseSearch(TAttributeSearchRec& S) {
  // Clearing the pointer makes a second CloseSearch do nothing.
  if (S.ExternalNode) NTFSNodeRelease(S.ExternalNode);
  S.ExternalNode = nullptr;
}

bool NTFSAttribute::FindInternal(bool AFindFirst, const void* AData, uint32_t ADataSize,
                                 ATTRIBUTE_TYPE_CODE ATypeCode, uint16_t AAttributeId,
                                 PMFTAttributeRecord& AAttrRecord) {
  auto Base = static_cast<const uint8_t*>(AData);
  uint64_t Offset;
  // A fresh walk starts at the record's first attribute. Otherwise it continues just past the
  // previous attribute, using that attribute's Length.
  if (AFindFirst || !AAttrRecord) {
    if (ADataSize < sizeof(TMFTRecord)) return false;
    Offset = FirstAttributeOffset(Base, ADataSize);
  } else {
    auto Current = reinterpret_cast<const uint8_t*>(AAttrRecord);
    // The previous attribute must lie inside this buffer, or the walk ends.
    if (Current < Base || Current >= Base + ADataSize) return false;
    Offset = static_cast<uint64_t>(Current - Base) + AAttrRecord->Length;
  }
  // The same checked walk as a record view's: damage ends it like the end marker.
  TAttributeView A;
  for (; AttributeAt(Base, ADataSize, Offset, A) == TAttributeStep::Found; Offset += A.Length)
    if ((ATypeCode == 0 || ATypeCode == A.Type) && (AAttributeId == 0 || AAttributeId == A.Id)) {
      AAttrRecord = reinterpret_cast<TMFTAttributeRecord*>(const_cast<uint8_t*>(Base + Offset));
      return true;
    }
  return false;
}

void NTFSAttribute::LoadAttributeList(PNTFSNode ANode) {
  // A list that is already loaded is kept, so callers can call this freely before each use.
  if (!ANode->AttributeList.Empty()) return;
  TRecordView View;
  View.Parse(ANode->MFTRecord.Ptr, RecordSize(ANode));
  const TAttributeView* List = View.Find(ATTR_ATTRIBUTE_LIST);
  if (!List) return;
  const std::vector<uint8_t> Bytes = ListBytes(ANode->Volume, *List);
  // An empty result (no bytes, or a size outside the accepted range) leaves AttributeList empty,
  // which callers read as having no list.
  if (Bytes.empty()) return;
  TMemPtr P = NTFSNodeAllocAttributeList(ANode, static_cast<int32_t>(Bytes.size()));
  std::memcpy(P, Bytes.data(), Bytes.size());
}

std::vector<uint8_t> NTFSAttribute::ListBytes(PNTFSVolume AVolume, const TAttributeView& AList) {
  if (AList.Resident) return {AList.Content, AList.Content + AList.ContentLength};
  const int64_t Size = AList.DataSize;
  // Sizes of 0 or less, and sizes over the cap, give no bytes rather than an allocation.
  if (Size <= 0 || Size > MaxAttributeListSize) return {};
  auto RunList = MFTRunList::New();
  AList.AddExtentTo(*RunList, 0);
  // No initialized size is passed, so the whole data size is read. The read keeps the device's
  // read window.
  TMFTRunListStream Stream(AVolume->Device, AVolume->ClusterSize, RunList, Size);
  // The vector starts zeroed, so any bytes the read does not write stay zero.
  std::vector<uint8_t> Bytes(static_cast<size_t>(Size));
  Stream.Read(0, Size, Bytes.data());
  return Bytes;
}

std::vector<TNodeRef> NTFSAttribute::ExtensionNodes(PNTFSNode ANode) {
  LoadAttributeList(ANode);
  std::vector<TNodeRef> Result;
  const int64_t Number = ANode->MFTNumber.Address();
  // Seeding Seen with the node's own number skips entries kept in the base record, and each other
  // record is opened only once.
  std::unordered_set<int64_t> Seen{Number};
  for (uint64_t Offset = 0;
       const TMFTAttributeListEntry* E = ListEntryAt(ANode->AttributeList, Offset);
       Offset += E->Length) {
    if (!Seen.insert(E->BaseMFTRecord.Address()).second) continue;
    TNodeRef Ext(ANode->Volume, E->BaseMFTRecord);
    // A record is returned only if its header names this node as its base. Records that the list
    // names but that belong elsewhere are dropped.
    if (Ext->MFTRecordHeader->BaseMFTRecord.Address() == Number) Result.push_back(std::move(Ext));
  }
  return Result;
}

bool NTFSAttribute::FindFirst(ATTRIBUTE_TYPE_CODE ATypeCode, uint16_t AAttributeId,
                              TAttributeSearchRec& S) {
  CheckPrepared(S);
  S.SearchMode = asmInternal;
  S.TypeCode = ATypeCode;
  S.AttributeId = AAttributeId;
  PMFTAttributeRecord A = nullptr;
  // The base record is searched first. On a miss, the cursor switches to the attribute list for
  // this and every later FindNext.
  if (FindInternal(true, S.Node->MFTRecord.Ptr, RecordSize(S.Node), ATypeCode, AAttributeId, A)) {
    S.AttributeRecord = A;
    return true;
  }
  S.SearchMode = asmAttributeList;
  return FindInAttributeList(true, S);
}

bool NTFSAttribute::FindNext(TAttributeSearchRec& S) {
  CheckPrepared(S);
  if (S.SearchMode == asmAttributeList) return FindInAttributeList(false, S);
  PMFTAttributeRecord A = S.AttributeRecord;
  if (FindInternal(false, S.Node->MFTRecord.Ptr, RecordSize(S.Node), S.TypeCode, S.AttributeId,
                   A)) {
    S.AttributeRecord = A;
    return true;
  }
  // When the base record has no more matches, the list is searched from its first entry.
  S.SearchMode = asmAttributeList;
  return FindInAttributeList(true, S);
}

bool NTFSAttribute::FindInAttributeList(bool AFindFirst, TAttributeSearchRec& S) {
  CheckPrepared(S);
  // An attribute list is not itself an entry of a list, so searching for one there ends at once.
  if (S.TypeCode == ATTR_ATTRIBUTE_LIST) return false;
  PNTFSNode Node = S.Node;
  if (Node->AttributeList.Empty()) {
    LoadAttributeList(Node);
    // A freshly loaded list has no earlier cursor position, so the walk starts at its first entry.
    AFindFirst = true;
  }
  const TMem& List = Node->AttributeList;
  if (List.Empty()) return false;

  uint64_t Offset = 0;
  if (!AFindFirst) {
    auto Current = reinterpret_cast<const uint8_t*>(S.AttributeListEntry);
    // The saved entry must point inside the loaded list. Otherwise the search ends instead of
    // reading elsewhere.
    if (!Current || Current < List.Ptr || Current >= List.Ptr + List.Size) return false;
    auto E = ListEntryAt(List, static_cast<uint64_t>(Current - List.Ptr));
    if (!E) return false;
    Offset = static_cast<uint64_t>(Current - List.Ptr) + E->Length;
  }
  const int64_t NodeNumber = Node->MFTNumber.Address();
  for (;;) {
    auto E = ListEntryAt(List, Offset);
    // Past the end the cursor rests on the list's end, so a later FindNext stops at once.
    S.AttributeListEntry = reinterpret_cast<PMFTAttributeListEntry>(
        List.Ptr + std::min<uint64_t>(Offset, static_cast<uint64_t>(List.Size)));
    if (!E) return false;
    // Only type and StartVCN 0 are matched here, and S.AttributeId plays no part. Each attribute
    // is therefore found once, at its first extent, and CollectExtents gathers the later extents.
    if (E->TypeCode == S.TypeCode && E->StartVCN == 0) {
      const int64_t Holder = E->BaseMFTRecord.Address();
      // One extension node is kept open. Consecutive entries in the same record reuse it, and the
      // old one is released before the next record is opened.
      if (!S.ExternalNode || S.ExternalNode->MFTNumber.Address() != Holder) {
        if (S.ExternalNode) NTFSNodeRelease(S.ExternalNode);
        S.ExternalNode = nullptr;
        S.ExternalNode = NTFSNodeGet(Node->Volume, E->BaseMFTRecord);
      }
      PNTFSNode Ext = S.ExternalNode;
      // The record must name this node as its base before its attributes are trusted.
      if (Ext->MFTRecordHeader->BaseMFTRecord.Address() == NodeNumber) {
        if (PMFTAttributeRecord A = FindListed(Ext, E)) {
          S.AttributeRecord = A;
          return true;
        }
      }
    }
    Offset += E->Length;
  }
}

int64_t NTFSAttribute::GetAttributeDataSize(PMFTAttributeRecord A) {
  // For a non-resident extent this is the DataSize of this one record.
  return IsResident(A) ? A->Resident.ContentLength : A->NonResident_.DataSize;
}

PMFTFilenameAttribute NTFSAttribute::GetFileNameAttribute(const void* AMFTRecord,
                                                          uint32_t AMFTRecordSize,
                                                          uint8_t ANameType) {
  PMFTAttributeRecord A = nullptr;
  PMFTFilenameAttribute Candidate = nullptr;
  bool First = true;
  // Every well-formed name overwrites Candidate, so the last one is returned when none matches.
  // For example, with NameTypes 2 then 1 and ANameType 1, the first is only a candidate (2&1 is 0)
  // and the second is returned.
  while (FindInternal(First, AMFTRecord, AMFTRecordSize, ATTR_FILE_NAME, 0, A)) {
    First = false;
    // A name that does not fit its attribute is damage: it is passed over.
    if (!IsResident(A) || A->Resident.ContentLength < sizeof(TMFTFilenameAttribute)) continue;
    auto F = reinterpret_cast<PMFTFilenameAttribute>(GetResidentData(A));
    // The name's UTF-16 units must fit inside the content after the fixed 0x42-byte header.
    if (sizeof(TMFTFilenameAttribute) + 2u * F->NameLength > A->Resident.ContentLength) continue;
    Candidate = F;
    if (F->NameType & ANameType) return F;
  }
  return Candidate;
}

// ---- runs and data ----

void NTFSAttribute::RunListAddNonResidentPart(PMFTAttributeRecord A,
                                              const IMFTRunListPtr& ARunList) {
  if (IsResident(A)) return;
  const uint32_t Offset = A->NonResident_.RunListOffset;
  // An offset at or past the attribute's end leaves no run bytes to decode. Otherwise, everything
  // from the offset to the attribute's end is handed to Decompress.
  if (Offset >= A->Length) return;
  ARunList->Decompress(reinterpret_cast<const uint8_t*>(A) + Offset,
                       static_cast<int32_t>(A->Length - Offset));
}

namespace {
// Gathers every extent of the attribute the cursor found, in VCN order. Extents
// are matched by type and name: attribute ids are numbered per record, so an
// extent in an extension record seldom carries the id of the first one. Each
// extent comes only from the base record or a record that names it as its base.
// Answers the data and initialized sizes, which only the first extent holds.
struct TExtentSizes {
  int64_t DataSize, InitializedSize;
  uint8_t CompressionUnit;
};

TExtentSizes CollectExtents(TAttributeSearchRec& S, const IMFTRunListPtr& ARunList) {
  PMFTAttributeRecord Found = S.AttributeRecord;
  PNTFSNode Node = S.Node;
  NTFSAttribute::LoadAttributeList(Node);

  struct TExtent {
    NTFS_VCN Low;
    PMFTAttributeRecord Attr;
  };
  // The found attribute is always an extent, so a file without an attribute list still gets its
  // runs.
  std::vector<TExtent> Extents{{Found->NonResident_.LowVCN, Found}};
  // Entries are compared by record pointer, so the found attribute, listed again in the list, is
  // not added twice.
  std::unordered_set<PMFTAttributeRecord> Seen{Found};
  // The TNodeRefs keep extension records loaded until RunListAddExtent has read them. They are
  // released on return, and HeldByNumber opens each record only once.
  std::vector<TNodeRef> Held;
  std::unordered_map<int64_t, PNTFSNode> HeldByNumber;
  const int64_t NodeNumber = Node->MFTNumber.Address();
  const TMem& List = Node->AttributeList;

  for (uint64_t Offset = 0; const TMFTAttributeListEntry* E = ListEntryAt(List, Offset);
       Offset += E->Length) {
    if (E->TypeCode != Found->TypeCode || !SameName(E, Found)) continue;
    const int64_t Number = E->BaseMFTRecord.Address();
    PNTFSNode Holder = nullptr;
    if (Number == NodeNumber) {
      Holder = Node;
    } else if (auto It = HeldByNumber.find(Number); It != HeldByNumber.end()) {
      Holder = It->second;
    } else {
      Held.emplace_back(Node->Volume, E->BaseMFTRecord);
      Holder = Held.back().Get();
      HeldByNumber.emplace(Number, Holder);
    }
    // An extension record that does not name this node as its base contributes no extents.
    if (Holder != Node && Holder->MFTRecordHeader->BaseMFTRecord.Address() != NodeNumber) continue;
    PMFTAttributeRecord X = FindListed(Holder, E);
    if (!X || NTFSAttribute::IsResident(X) || !Seen.insert(X).second) continue;
    Extents.push_back({X->NonResident_.LowVCN, X});
  }

  // A stable sort keeps list order among extents with equal LowVCN. RunListAddExtent keeps the
  // first of these and drops the rest as overlaps.
  std::stable_sort(Extents.begin(), Extents.end(),
                   [](const TExtent& A, const TExtent& B) { return A.Low < B.Low; });
  // Only the extent at VCN 0 holds the sizes. If no extent starts there, the found one supplies
  // them.
  PMFTAttributeRecord First = Found;
  for (const auto& X : Extents)
    if (X.Low == 0) {
      First = X.Attr;
      break;
    }

  // Extents are placed relative to whatever the list already mapped, so a run list that is not
  // empty is extended, not overwritten.
  const int64_t Base = ARunList->VCNCount();
  for (const auto& X : Extents)
    NTFSAttribute::RunListAddExtent(X.Attr, ARunList, Base);
  // The unit's exponent is the low byte of its field; the byte after it is reserved.
  return {First->NonResident_.DataSize, First->NonResident_.InitializedSize,
          CompressionUnitOf(First->Flags,
                            static_cast<uint8_t>(First->NonResident_.CompressionUnitSize))};
}
} // namespace

void NTFSAttribute::RunListAddExtent(PMFTAttributeRecord AAttributeRecord,
                                     const IMFTRunListPtr& ARunList, int64_t ABase) {
  if (IsResident(AAttributeRecord)) return;
  const NTFS_VCN Low = AAttributeRecord->NonResident_.LowVCN;
  // Mapped counts the VCNs appended since ABase. For example, with ABase 0, 16 VCNs mapped and the
  // next LowVCN at 32, a 16-cluster hole is appended and the extent's runs start at VCN 32.
  const int64_t Mapped = ARunList->VCNCount() - ABase;
  // An extent starting inside what is already mapped is dropped.
  if (Low < Mapped) return;
  if (Low > Mapped) ARunList->AppendSparse(Low - Mapped);
  RunListAddNonResidentPart(AAttributeRecord, ARunList);
}

void NTFSAttribute::RunListBuild(TAttributeSearchRec& S, const IMFTRunListPtr& ARunList) {
  // A resident attribute, or no attribute at all, has no runs. The sizes CollectExtents returns
  // are not needed here.
  if (!S.AttributeRecord || IsResident(S.AttributeRecord)) return;
  CollectExtents(S, ARunList);
}

void NTFSAttribute::RunListAddPartsFromAttributeList(TAttributeSearchRec& S,
                                                     const IMFTRunListPtr& ARunList) {
  RunListBuild(S, ARunList);
}

IStreamExPtr NTFSAttribute::GetDataStream(TAttributeSearchRec& S, bool AThrough) {
  PMFTAttributeRecord A = S.AttributeRecord;
  // A cursor that found nothing gives the null stream.
  if (!A) return StreamEx::Null();
  if (IsResident(A))
    return StreamEx::GetMemoryStream(GetResidentData(A),
                                     static_cast<int32_t>(A->Resident.ContentLength));
  auto RunList = MFTRunList::New();
  // The stream reads through the volume's device and not through the MFT stream. The sizes come
  // from the extent at VCN 0.
  const TExtentSizes Sizes = CollectExtents(S, RunList);
  PNTFSVolume Volume = S.Node->Volume;
  return std::make_shared<TMFTRunListStream>(Volume->Device, Volume->ClusterSize, RunList,
                                             Sizes.DataSize, Sizes.InitializedSize, AThrough,
                                             Sizes.CompressionUnit);
}

void NTFSAttribute::ReadData(TAttributeSearchRec& S, int64_t ASize, TMemPtr ADest) {
  // The number of bytes read is not checked, so any part of ADest the stream does not fill is left
  // as it was.
  GetDataStream(S)->Read(0, ASize, ADest);
}

// ---- names ----

std::string UTF16ToUTF8(const uint8_t* AData, size_t AUnits) {
  std::string Out;
  // One byte per unit is reserved, which is exact for ASCII names.
  Out.reserve(AUnits);
  auto Unit = [AData](size_t I) { return ReadLE<uint16_t>(AData + 2 * I); };
  auto Put = [&Out](uint32_t C) { AppendUtf8(Out, C); };
  for (size_t I = 0; I < AUnits; ++I) {
    const uint32_t U = Unit(I);
    // A high surrogate is combined only with a following low surrogate. For example, D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (U >= 0xD800 && U <= 0xDBFF && I + 1 < AUnits) {
      const uint32_t L = Unit(I + 1);
      if (L >= 0xDC00 && L <= 0xDFFF) {
        Put(0x10000 + ((U - 0xD800) << 10) + (L - 0xDC00));
        ++I;
        continue;
      }
    }
    // A lone surrogate of either kind becomes U+FFFD. Other units are code points as they are.
    Put(U >= 0xD800 && U <= 0xDFFF ? 0xFFFD : U);
  }
  return Out;
}

std::string NTFSFileNameToString(PMFTFilenameAttribute AFileName) {
  if (!AFileName) return {};
  // The name's UTF-16 units start right after the fixed header.
  return UTF16ToUTF8(reinterpret_cast<const uint8_t*>(AFileName) + sizeof(TMFTFilenameAttribute),
                     AFileName->NameLength);
}
