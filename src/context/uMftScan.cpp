#include "uMftScan.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "ntfs/uIndexEntries.h"
#include "ntfs/uMftSweep.h"
#include "ntfs/uNTFSAttribute.h"
#include "progress/uProgressEx.h"
#include "uContentNames.h"

namespace {
// The last cluster of a run; a damaged run list may place a run at the very end of
// the number range, where the sum would overflow.
int64_t LastCluster(const RunListElement& AElement) {
  int64_t Last = 0;
  return __builtin_add_overflow(AElement.LCN, AElement.Length - 1, &Last) ? INT64_MAX : Last;
}

// What a record must keep beyond its block: attributes with clusters (claims, extents)
// and $DATA (its size).
bool WorthKeeping(const TAttributeView& A) {
  return !A.Resident || A.Type == ATTR_DATA;
}

const TAttributeCopy* FirstOfType(const std::vector<TAttributeCopy>& AAttributes, uint32_t AType) {
  for (const TAttributeCopy& A : AAttributes)
    if (A.Type == AType) return &A;
  return nullptr;
}

// The attribute a list entry names in its holder: same type, same name and exactly the
// entry's id. Id 0 is a real id here (libntfs-3g gives it to extents in extension
// records), not the "any id" of a search.
const TAttributeCopy* Listed(const std::vector<TAttributeCopy>& AAttributes,
                             const TListEntryView& AEntry) {
  for (const TAttributeCopy& A : AAttributes)
    if (A.Type == AEntry.Type && A.Id == AEntry.Id && AEntry.SameName(A.View())) return &A;
  return nullptr;
}
} // namespace

TMftScan::TMftScan(TVolumeRef AVolume, TDriveMap& AMap, TScanStore& AStore)
    : FVolume(std::move(AVolume)), FMap(AMap), FStore(AStore), FRuns(MFTRunList::New()) {}

bool TMftScan::MatchesMask(const std::string& AName, const std::string& AMask) {
  auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; };
  // "*.eml": an ending, compared as it is; the groups ask this of every object found.
  if (!AMask.empty() && AMask[0] == '*' && AMask.find_first_of("*?", 1) == std::string::npos) {
    const size_t Tail = AMask.size() - 1;
    if (AName.size() < Tail) return false;
    for (size_t I = 0; I < Tail; ++I)
      if (Lower(AName[AName.size() - Tail + I]) != Lower(AMask[1 + I])) return false;
    return true;
  }
  size_t N = 0, M = 0, StarM = std::string::npos, StarN = 0;
  while (N < AName.size()) {
    if (M < AMask.size() && (AMask[M] == '?' || Lower(AMask[M]) == Lower(AName[N]))) {
      ++N;
      ++M;
    } else if (M < AMask.size() && AMask[M] == '*') {
      StarM = M++;
      StarN = N;
    } else if (StarM != std::string::npos) {
      M = StarM + 1;
      N = ++StarN;
    } else {
      return false;
    }
  }
  while (M < AMask.size() && AMask[M] == '*')
    ++M;
  return M == AMask.size();
}

PItemInfo TMftScan::Keep(int64_t ANumber, uint16_t ASequence, bool AInUse, bool AIsDirectory,
                         const TNameCopy& AName, TNameFrom AFrom, const TStandardTimes& ATimes) {
  PItemInfo Item = FStore.NewItem(FStore.Items);
  Item->Name = AName.Text;
  Item->NameFrom = AFrom;
  Item->Sequence = ASequence;
  Item->MFTNumber = MFT_REF::Build(ANumber);
  Item->DirREF = AName.Parent;
  Item->IsDirectory = AIsDirectory;
  Item->IsDeleted = !AInUse;
  Item->DataSize = AName.DataSize;
  Item->Attributes = AName.FileAttributes;
  Item->CreationTime = AName.CreationTime;
  Item->ChangeTime = AName.ChangeTime;
  if (ATimes.Present) {
    Item->ModificationTime = ATimes.ModificationTime;
    Item->AccessTime = ATimes.AccessTime;
    Item->MftChangeTime = ATimes.MftChangeTime;
    Item->StdCreationTime = ATimes.CreationTime;
  }
  return Item;
}

void TMftScan::Claim(const TAttributeView& AAttribute, const void* AOwner, int64_t ADate) {
  if (AAttribute.Resident) return;
  // Claims are by cluster only: where the extent sits among the file's VCNs does not matter.
  FRuns->Clear();
  FRuns->Decompress(AAttribute.MappingPairs, static_cast<int32_t>(AAttribute.MappingPairsLength));
  for (int32_t I = 0; I < FRuns->ItemCount(); ++I) {
    const RunListElement E = FRuns->Item(I);
    if (E.LCN != 0 && E.Length > 0) FMap.AddUsing(E.LCN, LastCluster(E), AOwner, ADate);
  }
}

void TMftScan::KeepRuns(PItemInfo AItem, const std::vector<TAttributeView>& AExtents) {
  AItem->RunsKept = true;
  FRuns->Clear();
  for (const TAttributeView& A : AExtents)
    A.AddExtentTo(*FRuns, 0);
  AItem->RunFirst = static_cast<uint32_t>(FStore.Runs.size());
  AItem->RunCount = static_cast<uint32_t>(FRuns->ItemCount());
  for (int32_t I = 0; I < FRuns->ItemCount(); ++I)
    FStore.Runs.push_back(FRuns->Item(I));
}

namespace {
void SetData(PItemInfo AItem, const TAttributeView& AData) {
  AItem->HasData = true;
  AItem->ResidentData = AData.Resident;
  AItem->DataSize = AData.Size();
  AItem->InitializedSize = AData.Resident ? AData.ContentLength : AData.InitializedSize;
  AItem->CompressionUnit = AData.Resident ? 0 : AData.CompressionUnit;
}

} // namespace

TMftScan::TPending TMftScan::PendingOf(int64_t ANumber, const TRecordView& AView) {
  TPending Record;
  Record.Number = ANumber;
  Record.Sequence = AView.Sequence();
  Record.InUse = AView.InUse();
  Record.IsDirectory = AView.IsDirectory();
  Record.Times = AView.Times();
  if (const TNameView* Name = AView.ChosenName(1)) {
    Record.HasName = true;
    Record.Name = TNameCopy(*Name);
  }
  for (const TAttributeView& A : AView.Attributes())
    if (WorthKeeping(A)) Record.Attributes.emplace_back(A);
  return Record;
}

namespace {
void SortByVcn(std::vector<TAttributeView>& AExtents) {
  std::stable_sort(
      AExtents.begin(), AExtents.end(),
      [](const TAttributeView& A, const TAttributeView& B) { return A.LowVCN < B.LowVCN; });
}
} // namespace

std::vector<TMftScan::TExtension*> TMftScan::Unlisted(int64_t ARecord, uint16_t ASequence) {
  std::vector<TExtension*> Result;
  auto Found = FExtensions.find(ARecord);
  if (Found == FExtensions.end()) return Result;
  const uint16_t WhileInUse = static_cast<uint16_t>(ASequence - 1);
  for (TExtension& E : Found->second)
    if (!E.Used && E.BaseSequence == WhileInUse) Result.push_back(&E);
  return Result;
}

std::vector<TAttributeView> TMftScan::WithUnlisted(std::vector<TAttributeView> AListed,
                                                   const std::vector<TExtension*>& AUnlisted) {
  SortByVcn(AListed);
  if (AListed.empty() || AUnlisted.empty()) return AListed;
  const TAttributeView First = AListed.front();
  std::vector<TAttributeView> All = AListed;
  for (const TExtension* X : AUnlisted)
    for (const TAttributeCopy& C : X->Attributes) {
      const TAttributeView A = C.View();
      if (A.Resident || A.Type != First.Type || !A.SameNameAs(First) || A.HighVCN < A.LowVCN)
        continue;
      // What the list names wins: an extent that reaches into a listed one is left out.
      const bool Overlaps =
          std::any_of(AListed.begin(), AListed.end(), [&A](const TAttributeView& L) {
            return A.LowVCN <= L.HighVCN && L.LowVCN <= A.HighVCN;
          });
      if (!Overlaps) All.push_back(A);
    }
  SortByVcn(All);
  return All;
}

void TMftScan::Visit(int64_t ANumber, const TRecordView& AView) {
  if (AView.Status() == TRecordRead::NotARecord) return;
  const TNameView* Name = AView.ChosenName(1);

  if (!AView.IsBase()) {
    // Its base record may come later in the MFT or already be behind: kept for it.
    TExtension Extension;
    Extension.Number = ANumber;
    Extension.BaseSequence = AView.BaseRecord().Number();
    Extension.HasName = Name != nullptr;
    if (Name) Extension.Name = TNameCopy(*Name);
    for (const TAttributeView& A : AView.Attributes())
      if (WorthKeeping(A)) Extension.Attributes.emplace_back(A);
    FExtensions[AView.BaseRecord().Address()].push_back(std::move(Extension));
    return;
  }

  const bool InUse = AView.InUse(), IsDirectory = AView.IsDirectory();
  if (IsDirectory) FDirectories.push_back(ANumber);
  const TAttributeView* Data = AView.Find(ATTR_DATA);
  if (const TAttributeView* List = AView.Find(ATTR_ATTRIBUTE_LIST)) {
    // Extents, and sometimes the name, live in extension records: completed after the sweep.
    TPending Record = PendingOf(ANumber, AView);
    Record.List = NTFSAttribute::ListBytes(FVolume.Get(), *List);
    if (Data && Data->Resident)
      Record.Head.assign(Data->Content, Data->Content + Data->ContentLength);
    FPending.push_back(std::move(Record));
    return;
  }
  if (!InUse && !IsDirectory && !Name && Data) {
    // A deleted file with data and no name: named after the sweep if anything names it.
    TPending Record = PendingOf(ANumber, AView);
    if (Data->Resident)
      Record.Head.assign(Data->Content,
                         Data->Content + std::min<uint32_t>(Data->ContentLength, 4096));
    FNameless.push_back(std::move(Record));
    return;
  }

  PItemInfo Entry = nullptr;
  if ((IsDirectory || !InUse) && Name && Name->Parent.Address() != ANumber) {
    Entry = Keep(ANumber, AView.Sequence(), InUse, IsDirectory, TNameCopy(*Name), nfRecord,
                 AView.Times());
    if (Data) SetData(Entry, *Data);
  }
  const int64_t Date = Name ? Name->ChangeTime : 0;
  for (const TAttributeView& A : AView.Attributes())
    Claim(A, Entry, Date);
  // Without a list the record's one $DATA extent is all there is, but for extents that
  // extension records outside a lost list may still hold.
  if (Entry && !IsDirectory && Data && !Data->Resident) {
    KeepRuns(Entry, {*Data});
    if (!InUse) {
      FKeptData.push_back({Entry, static_cast<uint32_t>(FKeptNames.size()), 2u * Data->NameLength});
      FKeptNames.append(reinterpret_cast<const char*>(Data->NameUnits), 2u * Data->NameLength);
    }
  }
}

void TMftScan::Complete(TPending& ARecord) {
  static std::vector<TExtension> None;
  auto Found = FExtensions.find(ARecord.Number);
  std::vector<TExtension>& Extensions = Found == FExtensions.end() ? None : Found->second;
  auto ExtensionOf = [&Extensions](int64_t ANumber) -> TExtension* {
    for (TExtension& E : Extensions)
      if (E.Number == ANumber) return &E;
    return nullptr;
  };
  const std::vector<TListEntryView> Entries =
      ParseAttributeList(ARecord.List.data(), ARecord.List.size());

  // The extension records the list names, each once, in list order; only records that
  // name this one as their base count.
  std::vector<const TExtension*> Named;
  std::unordered_set<int64_t> Seen{ARecord.Number};
  for (const TListEntryView& E : Entries)
    if (Seen.insert(E.Holder.Address()).second)
      if (TExtension* X = ExtensionOf(E.Holder.Address())) {
        X->Used = true;
        Named.push_back(X);
      }
  // A deleted file whose list was overwritten: its extension records still name it.
  const std::vector<TExtension*> Extra =
      ARecord.InUse ? std::vector<TExtension*>() : Unlisted(ARecord.Number, ARecord.Sequence);

  bool HasName = ARecord.HasName;
  TNameCopy Name = ARecord.Name;
  std::vector<const TExtension*> Candidates = Named;
  Candidates.insert(Candidates.end(), Extra.begin(), Extra.end());
  for (size_t I = 0; I < Candidates.size() && !(HasName && (Name.Namespace & 1)); ++I)
    if (Candidates[I]->HasName && (!HasName || (Candidates[I]->Name.Namespace & 1))) {
      Name = Candidates[I]->Name;
      HasName = true;
    }

  // Its $DATA: the first in the record itself, else the first extent the list places in
  // an extension record, else the first extent of an extension record outside the list.
  const TAttributeCopy* Data = FirstOfType(ARecord.Attributes, ATTR_DATA);
  for (size_t I = 0; !Data && I < Entries.size(); ++I) {
    const TListEntryView& E = Entries[I];
    if (E.Type != ATTR_DATA || E.StartVCN != 0) continue;
    if (const TExtension* X = ExtensionOf(E.Holder.Address())) Data = Listed(X->Attributes, E);
  }
  for (size_t I = 0; !Data && I < Extra.size(); ++I)
    for (const TAttributeCopy& A : Extra[I]->Attributes)
      if (A.Type == ATTR_DATA && A.LowVCN == 0 && !Data) Data = &A;

  if (!HasName && !ARecord.InUse && !ARecord.IsDirectory && Data) {
    // Named after the sweep, from a folder's index or the content, if at all. Its data
    // goes first, so that it is the $DATA found there.
    std::vector<TAttributeCopy> Attributes{*Data};
    for (const TAttributeCopy& A : ARecord.Attributes)
      if (&A != Data) Attributes.push_back(A);
    for (const TExtension* X : Candidates)
      for (const TAttributeCopy& A : X->Attributes)
        if (&A != Data) Attributes.push_back(A);
    for (TExtension* X : Extra)
      X->Used = true;
    ARecord.Attributes = std::move(Attributes);
    ARecord.List.clear();
    FNameless.push_back(std::move(ARecord));
    return;
  }

  PItemInfo Entry = nullptr;
  if ((ARecord.IsDirectory || !ARecord.InUse) && HasName &&
      Name.Parent.Address() != ARecord.Number) {
    Entry = Keep(ARecord.Number, ARecord.Sequence, ARecord.InUse, ARecord.IsDirectory, Name,
                 nfRecord, ARecord.Times);
    if (Data) SetData(Entry, Data->View());
  }
  const int64_t Date = HasName ? Name.ChangeTime : 0;
  for (const TAttributeCopy& A : ARecord.Attributes)
    Claim(A.View(), Entry, Date);
  for (const TExtension* X : Candidates)
    for (const TAttributeCopy& A : X->Attributes)
      Claim(A.View(), Entry, Date);
  for (TExtension* X : Extra)
    X->Used = true;

  if (!Entry || ARecord.IsDirectory || !Data || Data->Resident) return;
  // Every extent of that $DATA, matched by type and name (attribute ids are numbered
  // per record, so an extent in an extension record seldom carries the first one's id),
  // in VCN order.
  const TAttributeView First = Data->View();
  std::vector<TAttributeView> Extents{First};
  std::unordered_set<const TAttributeCopy*> Taken{Data};
  for (const TListEntryView& E : Entries) {
    if (E.Type != First.Type || !E.SameName(First)) continue;
    const int64_t Holder = E.Holder.Address();
    const TExtension* X = Holder == ARecord.Number ? nullptr : ExtensionOf(Holder);
    if (Holder != ARecord.Number && !X) continue;
    const TAttributeCopy* A = Listed(X ? X->Attributes : ARecord.Attributes, E);
    if (!A || A->Resident || !Taken.insert(A).second) continue;
    Extents.push_back(A->View());
  }
  KeepRuns(Entry, WithUnlisted(std::move(Extents), Extra));
}

void TMftScan::MergeUnlisted(const TKeptData& AKept) {
  PItemInfo Item = AKept.Item;
  const std::vector<TExtension*> Extra = Unlisted(Item->MFTNumber.Address(), Item->Sequence);
  if (Extra.empty()) return;
  // The record's own extent, as kept, stands for what its list would have named.
  int64_t Mapped = 0;
  for (uint32_t R = 0; R < Item->RunCount; ++R)
    Mapped += FStore.Runs[Item->RunFirst + R].Length;
  TAttributeView Own;
  Own.Type = ATTR_DATA;
  Own.Resident = false;
  Own.NameUnits = reinterpret_cast<const uint8_t*>(FKeptNames.data() + AKept.NameAt);
  Own.NameLength = static_cast<uint8_t>(AKept.NameBytes / 2);
  Own.LowVCN = 0;
  Own.HighVCN = Mapped - 1;
  const std::vector<TAttributeView> All = WithUnlisted({Own}, Extra);
  if (All.size() == 1) return;
  const IMFTRunListPtr Runs = FStore.RunsOf(*Item);
  for (size_t I = 1; I < All.size(); ++I)
    All[I].AddExtentTo(*Runs, 0);
  Item->RunFirst = static_cast<uint32_t>(FStore.Runs.size());
  Item->RunCount = static_cast<uint32_t>(Runs->ItemCount());
  for (int32_t I = 0; I < Runs->ItemCount(); ++I)
    FStore.Runs.push_back(Runs->Item(I));
  for (TExtension* X : Extra) {
    X->Used = true;
    for (const TAttributeCopy& A : X->Attributes)
      Claim(A.View(), Item, Item->ChangeTime);
  }
}

std::string TMftScan::MadeUpName(const TPending& ARecord, bool& AIsContact) {
  // The first bytes of its data, from the record or its first cluster.
  std::string Head(ARecord.Head.begin(), ARecord.Head.end());
  const TAttributeCopy* Data = FirstOfType(ARecord.Attributes, ATTR_DATA);
  if (Head.empty() && Data && !Data->Resident) {
    auto Runs = MFTRunList::New();
    Data->View().AddExtentTo(*Runs, 0);
    const int64_t Want = std::min<int64_t>(Data->DataSize, 4096);
    if (Want > 0) {
      TMFTRunListStream Stream(FVolume->Device, FVolume->ClusterSize, Runs, Data->DataSize,
                               Data->InitializedSize, true, Data->CompressionUnit);
      Head.resize(static_cast<size_t>(Want));
      Head.resize(static_cast<size_t>(std::max<int64_t>(Stream.Read(0, Want, Head.data()), 0)));
    }
  }
  return MadeUpFileName(ARecord.Number, Head, AIsContact);
}

void TMftScan::NameNameless() {
  if (FNameless.empty()) return;
  // Each one's name from extension records outside its list, from a folder's index
  // entry that still names it as it was while in use, or made up from its content.
  std::vector<std::optional<std::pair<TNameCopy, TNameFrom>>> Names(FNameless.size());
  std::unordered_map<uint64_t, size_t> ByReference;
  for (size_t I = 0; I < FNameless.size(); ++I) {
    TPending& R = FNameless[I];
    for (TExtension* X : Unlisted(R.Number, R.Sequence)) {
      X->Used = true;
      for (const TAttributeCopy& A : X->Attributes)
        R.Attributes.push_back(A);
      if (X->HasName &&
          (!Names[I] || ((X->Name.Namespace & 1) && !(Names[I]->first.Namespace & 1))))
        Names[I] = std::make_pair(X->Name, nfRecord);
    }
    if (!Names[I])
      ByReference[static_cast<uint64_t>(R.Number) |
                  (uint64_t(static_cast<uint16_t>(R.Sequence - 1)) << 48)] = I;
  }
  if (!ByReference.empty()) {
    std::unordered_set<uint64_t> References;
    for (const auto& [Reference, Index] : ByReference)
      References.insert(Reference);
    std::vector<TIndexName> Found;
    // Folders are read again only here, for the few files nothing else names.
    for (const int64_t Folder : FDirectories) {
      TNodeRef Node(FVolume.Get(), MFT_REF::Build(Folder));
      TRecordView View;
      View.Parse(Node->MFTRecord.Ptr, FVolume->MFTRecordSize);
      for (const TAttributeView& A : View.Attributes()) {
        if (A.Type == 0x90 && A.Resident)
          FindIndexEntries(A.Content, A.ContentLength, References, Found);
        if (A.Type == 0xA0 && !A.Resident)
          ForEachIndexBlock(FVolume.Get(), A, [&](const uint8_t* ABlock, size_t ASize) {
            FindIndexEntries(ABlock, ASize, References, Found);
          });
      }
    }
    for (const TIndexName& Entry : Found) {
      auto& Slot = Names[ByReference.at(Entry.Reference)];
      // A long name before its DOS short one.
      if (!Slot || ((Entry.Name.Namespace & 1) && !(Slot->first.Namespace & 1)))
        Slot = std::make_pair(Entry.Name, nfIndex);
    }
  }

  std::unordered_set<std::string> Taken;
  for (PItemInfo Item : FStore.Found)
    Taken.insert(Item->Name);
  for (size_t I = 0; I < FNameless.size(); ++I) {
    TPending& R = FNameless[I];
    TNameCopy Name;
    TNameFrom From = nfRecord;
    if (Names[I]) {
      std::tie(Name, From) = *Names[I];
    } else {
      bool IsContact = false;
      std::string MadeUp = MadeUpName(R, IsContact);
      if (MadeUp.empty()) {
        for (const TAttributeCopy& A : R.Attributes)
          Claim(A.View(), nullptr, 0);
        continue;
      }
      // Never the name of a real file.
      const std::string Ext = IsContact ? ".contact" : ".eml";
      const std::string Base = MadeUp.substr(0, MadeUp.size() - Ext.size());
      for (int N = 2; Taken.count(MadeUp); ++N)
        MadeUp = Base + " (" + std::to_string(N) + ")" + Ext;
      Name.Text = MadeUp;
      Name.Parent = FVolume->RootDirRef;
      Name.CreationTime = R.Times.CreationTime;
      Name.ChangeTime = R.Times.ModificationTime;
      Name.FileAttributes = R.Times.FileAttributes;
      From = nfContent;
    }
    Taken.insert(Name.Text);
    PItemInfo Entry = Keep(R.Number, R.Sequence, R.InUse, R.IsDirectory, Name, From, R.Times);
    const TAttributeCopy* Data = FirstOfType(R.Attributes, ATTR_DATA);
    if (Data) SetData(Entry, Data->View());
    for (const TAttributeCopy& A : R.Attributes)
      Claim(A.View(), Entry, Entry->ChangeTime);
    if (!Data || Data->Resident) continue;
    const TAttributeView First = Data->View();
    std::vector<TAttributeView> Extents;
    for (const TAttributeCopy& A : R.Attributes) {
      const TAttributeView V = A.View();
      if (!V.Resident && V.Type == First.Type && V.SameNameAs(First)) Extents.push_back(V);
    }
    SortByVcn(Extents);
    KeepRuns(Entry, Extents);
  }
  FNameless = std::vector<TPending>();
}

bool TMftScan::Sweep() {
  const PNTFSVolume V = FVolume.Get();
  FMap.SetClusterCount(V->NumberOfClusters);
  TProgressOperation Operation("Scanning drive...", V->MFTRecordCount, "records", 100);
  const int64_t Last = V->MFTRecordCount - 1;
  const bool Whole =
      TMftSweep(FVolume).Run([this, Last](int64_t ANumber, const TRecordView& AView) {
        Visit(ANumber, AView);
        // Told every 256 records: each report reads the clock, which would cost more than
        // most records.
        return (ANumber % 256 != 0 && ANumber != Last) || ProgressEx::DoProgress(ANumber);
      });
  for (TPending& Record : FPending)
    Complete(Record);
  FPending = std::vector<TPending>();
  for (const TKeptData& Kept : FKeptData)
    MergeUnlisted(Kept);
  FKeptData = std::vector<TKeptData>();
  FKeptNames = std::string();
  NameNameless();
  FExtensions = std::unordered_map<int64_t, std::vector<TExtension>>();
  FDirectories = std::vector<int64_t>();
  // Records are completed out of order; the objects are listed in record order. Those
  // the sweep kept itself came in that order, so only the ones completed after it are
  // sorted, then merged in.
  auto ByRecord = [](PItemInfo A, PItemInfo B) {
    return A->MFTNumber.Address() < B->MFTNumber.Address();
  };
  auto& Found = FStore.Found;
  const auto Later = std::is_sorted_until(Found.begin(), Found.end(), ByRecord);
  std::stable_sort(Later, Found.end(), ByRecord);
  std::inplace_merge(Found.begin(), Later, Found.end(), ByRecord);
  return Whole;
}

bool TMftScan::Analyze() {
  TProgressOperation Operation("Analyzing ...", static_cast<int64_t>(FStore.Found.size()),
                               "objects", 100);
  // Every run of every file becomes one question, and the map answers them all in one
  // pass at the end: a question at a time walks every claim it might meet.
  struct TAnalyzed {
    PItemInfo Item;
    int64_t Total;
    int64_t Lost; // clusters beyond the end of the source
    size_t FirstQuestion, EndQuestion;
  };
  const NTFS_LCN FirstMissing = NTFSFirstMissingCluster(FVolume.Get());
  std::vector<TAnalyzed> Analyzed;
  std::vector<TDriveMapQuestion> Questions;
  // Sized once: grown as they go, these were the peak of a whole scan's memory.
  size_t Files = 0, Runs = 0;
  for (PItemInfo Item : FStore.Found)
    if (!Item->IsDirectory) {
      ++Files;
      Runs += Item->RunCount;
    }
  Analyzed.reserve(Files);
  Questions.reserve(Runs);
  bool Whole = true;
  int64_t I = 0;
  for (PItemInfo Item : FStore.Found) {
    if (!Item->IsDirectory) {
      TAnalyzed Entry{Item, 0, 0, Questions.size(), 0};
      for (uint32_t R = 0; R < Item->RunCount; ++R) {
        const RunListElement& E = FStore.Runs[Item->RunFirst + R];
        // The holes of a compressed file are the room its units saved, not data that
        // could be lost: its share is of the clusters it has on disk.
        if (E.LCN != 0 || Item->CompressionUnit == 0) Entry.Total += E.Length;
        if (E.LCN == 0 || E.Length <= 0) continue;
        // Clusters the source does not hold are lost whoever claimed them; only the rest
        // is asked of the map, so no cluster counts twice.
        const int64_t Last = LastCluster(E);
        if (Last >= FirstMissing) Entry.Lost += Last - std::max(E.LCN, FirstMissing) + 1;
        if (E.LCN < FirstMissing)
          Questions.push_back({E.LCN, std::min(Last, FirstMissing - 1), Item, Item->ChangeTime, 0});
      }
      Entry.EndQuestion = Questions.size();
      Analyzed.push_back(Entry);
    }
    if (!ProgressEx::DoProgress(I)) {
      Whole = false;
      break;
    }
    ++I;
  }

  FMap.DropUncountedClaims(Questions);
  FMap.IsUsed(Questions);
  for (const TAnalyzed& Entry : Analyzed) {
    double Used = double(Entry.Lost);
    for (size_t Q = Entry.FirstQuestion; Q < Entry.EndQuestion; ++Q)
      Used += double(Questions[Q].Answer);
    Entry.Item->OverwritePercent =
        Entry.Total != 0 ? std::min(100.0, Used / double(Entry.Total) * 100.0) : 0;
  }
  return Whole;
}

bool TMftScan::BuildGroups(const std::vector<std::pair<PItemInfo, std::string>>& AGroups) {
  TProgressOperation Operation("Prepare to view...", static_cast<int64_t>(FStore.Found.size()),
                               "objects", 100);
  std::vector<PTreeItemInfo> Groups;
  for (const auto& [Item, Mask] : AGroups)
    Groups.push_back(FStore.NewNode(FStore.Tree, Item, nullptr));
  // One pass for all the groups: each object found is a visit to memory the analysis
  // left long ago.
  int64_t Handled = 0;
  const auto Count = static_cast<int64_t>(FStore.Found.size());
  for (PItemInfo Item : FStore.Found) {
    if (!Item->IsDirectory)
      for (size_t G = 0; G < Groups.size(); ++G)
        if (MatchesMask(Item->Name, AGroups[G].second))
          FStore.NewNode(Groups[G]->SubItems, Item, Groups[G]);
    // Told every 256 objects, as the sweep tells its records.
    ++Handled;
    if ((Handled % 256 == 0 || Handled == Count) && !ProgressEx::DoProgress(Handled)) return false;
  }
  return true;
}
