#include "uMftScan.h"

#include <algorithm>
#include <unordered_set>

#include "ntfs/uMftSweep.h"
#include "ntfs/uNTFSAttribute.h"
#include "progress/uProgressEx.h"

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

PItemInfo TMftScan::Keep(int64_t ANumber, bool AInUse, bool AIsDirectory, const TNameCopy& AName) {
  PItemInfo Item = FStore.NewItem(FStore.Items);
  Item->Name = AName.Text;
  Item->MFTNumber = MFT_REF::Build(ANumber);
  Item->DirREF = AName.Parent;
  Item->IsDirectory = AIsDirectory;
  Item->IsDeleted = !AInUse;
  Item->DataSize = AName.DataSize;
  Item->Attributes = AName.FileAttributes;
  Item->CreationTime = AName.CreationTime;
  Item->ChangeTime = AName.ChangeTime;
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
  FRuns->Clear();
  for (const TAttributeView& A : AExtents)
    A.AddExtentTo(*FRuns, 0);
  AItem->RunFirst = static_cast<uint32_t>(FStore.Runs.size());
  AItem->RunCount = static_cast<uint32_t>(FRuns->ItemCount());
  for (int32_t I = 0; I < FRuns->ItemCount(); ++I)
    FStore.Runs.push_back(FRuns->Item(I));
}

void TMftScan::Visit(int64_t ANumber, const TRecordView& AView) {
  if (AView.Status() == TRecordRead::NotARecord) return;
  const TNameView* Name = AView.ChosenName(1);

  if (!AView.IsBase()) {
    // Its base record may come later in the MFT or already be behind: kept for it.
    TExtension Extension;
    Extension.Number = ANumber;
    Extension.HasName = Name != nullptr;
    if (Name) Extension.Name = TNameCopy(*Name);
    for (const TAttributeView& A : AView.Attributes())
      if (WorthKeeping(A)) Extension.Attributes.emplace_back(A);
    FExtensions[AView.BaseRecord().Address()].push_back(std::move(Extension));
    return;
  }

  const bool InUse = AView.InUse(), IsDirectory = AView.IsDirectory();
  if (const TAttributeView* List = AView.Find(ATTR_ATTRIBUTE_LIST)) {
    // Extents, and sometimes the name, live in extension records: completed after the sweep.
    TListed Record;
    Record.Number = ANumber;
    Record.InUse = InUse;
    Record.IsDirectory = IsDirectory;
    Record.HasName = Name != nullptr;
    if (Name) Record.Name = TNameCopy(*Name);
    for (const TAttributeView& A : AView.Attributes())
      if (WorthKeeping(A)) Record.Attributes.emplace_back(A);
    Record.List = NTFSAttribute::ListBytes(FVolume.Get(), *List);
    FListed.push_back(std::move(Record));
    return;
  }

  PItemInfo Entry = nullptr;
  const TAttributeView* Data = AView.Find(ATTR_DATA);
  if ((IsDirectory || !InUse) && Name && Name->Parent.Address() != ANumber) {
    Entry = Keep(ANumber, InUse, IsDirectory, TNameCopy(*Name));
    if (Data) Entry->DataSize = Data->Size();
  }
  const int64_t Date = Name ? Name->ChangeTime : 0;
  for (const TAttributeView& A : AView.Attributes())
    Claim(A, Entry, Date);
  // Without a list the record's one $DATA extent is all there is.
  if (Entry && !IsDirectory && Data) KeepRuns(Entry, {*Data});
}

void TMftScan::Complete(const TListed& ARecord) {
  static const std::vector<TExtension> None;
  auto Found = FExtensions.find(ARecord.Number);
  const std::vector<TExtension>& Extensions = Found == FExtensions.end() ? None : Found->second;
  auto ExtensionOf = [&Extensions](int64_t ANumber) -> const TExtension* {
    for (const TExtension& E : Extensions)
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
      if (const TExtension* X = ExtensionOf(E.Holder.Address())) Named.push_back(X);

  bool HasName = ARecord.HasName;
  TNameCopy Name = ARecord.Name;
  for (size_t I = 0; I < Named.size() && !(HasName && (Name.Namespace & 1)); ++I)
    if (Named[I]->HasName && (!HasName || (Named[I]->Name.Namespace & 1))) {
      Name = Named[I]->Name;
      HasName = true;
    }

  // Its $DATA: the first in the record itself, else the first extent the list places in
  // an extension record.
  const TAttributeCopy* Data = FirstOfType(ARecord.Attributes, ATTR_DATA);
  for (size_t I = 0; !Data && I < Entries.size(); ++I) {
    const TListEntryView& E = Entries[I];
    if (E.Type != ATTR_DATA || E.StartVCN != 0) continue;
    if (const TExtension* X = ExtensionOf(E.Holder.Address())) Data = Listed(X->Attributes, E);
  }

  PItemInfo Entry = nullptr;
  if ((ARecord.IsDirectory || !ARecord.InUse) && HasName &&
      Name.Parent.Address() != ARecord.Number) {
    Entry = Keep(ARecord.Number, ARecord.InUse, ARecord.IsDirectory, Name);
    if (Data) Entry->DataSize = Data->Resident ? Data->ContentLength : Data->DataSize;
  }
  const int64_t Date = HasName ? Name.ChangeTime : 0;
  for (const TAttributeCopy& A : ARecord.Attributes)
    Claim(A.View(), Entry, Date);
  for (const TExtension* X : Named)
    for (const TAttributeCopy& A : X->Attributes)
      Claim(A.View(), Entry, Date);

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
  std::stable_sort(Extents.begin(), Extents.end(),
                   [](const TAttributeView& A, const TAttributeView& B) { return A.LowVCN < B.LowVCN; });
  KeepRuns(Entry, Extents);
}

bool TMftScan::Sweep() {
  const PNTFSVolume V = FVolume.Get();
  FMap.SetClusterCount(V->NumberOfClusters);
  TProgressOperation Operation("Scanning drive...", V->MFTRecordCount, "records", 100);
  const bool Whole = TMftSweep(FVolume).Run([this](int64_t ANumber, const TRecordView& AView) {
    Visit(ANumber, AView);
    return ProgressEx::DoProgress(ANumber);
  });
  for (const TListed& Record : FListed)
    Complete(Record);
  FListed = std::vector<TListed>();
  FExtensions = std::unordered_map<int64_t, std::vector<TExtension>>();
  // Records with a list are completed last; the objects are listed in record order.
  std::stable_sort(FStore.Found.begin(), FStore.Found.end(), [](PItemInfo A, PItemInfo B) {
    return A->MFTNumber.Address() < B->MFTNumber.Address();
  });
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
  bool Whole = true;
  int64_t I = 0;
  for (PItemInfo Item : FStore.Found) {
    if (!Item->IsDirectory) {
      TAnalyzed Entry{Item, 0, 0, Questions.size(), 0};
      for (uint32_t R = 0; R < Item->RunCount; ++R) {
        const RunListElement& E = FStore.Runs[Item->RunFirst + R];
        Entry.Total += E.Length;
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

bool TMftScan::BuildGroup(PItemInfo AGroup, const std::string& AMask) {
  TProgressOperation Operation("Prepare to view...", static_cast<int64_t>(FStore.Found.size()),
                               "objects", 100);
  PTreeItemInfo Group = FStore.NewNode(FStore.Tree, AGroup, nullptr);
  int64_t Handled = 0;
  for (PItemInfo Item : FStore.Found) {
    if (!Item->IsDirectory && MatchesMask(Item->Name, AMask))
      FStore.NewNode(Group->SubItems, Item, Group);
    if (!ProgressEx::DoProgress(++Handled)) return false;
  }
  return true;
}
