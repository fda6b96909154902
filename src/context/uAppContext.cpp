#include "uAppContext.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "foundation/uException.h"
#include "ntfs/uDiskUtils.h"
#include "ntfs/uNTFSAttribute.h"
#include "ntfs/uNTFSNode.h"
#include "progress/uProgressEx.h"
#include "support/uIniFile.h"
#include "uSourceGuard.h"
#include "uTargetWriter.h"

namespace fs = std::filesystem;

namespace {
constexpr int32_t CopyBlockSize = 65536;
constexpr int64_t FreeSpaceMargin = 1000000;
const char PathDelimiter = '/';

// "X:" when the text starts with a drive letter and a colon, "\\server\share" for a
// network path, else empty.
std::string DrivePart(const std::string& APath) {
  if (APath.size() >= 2 && std::isalpha(static_cast<unsigned char>(APath[0])) && APath[1] == ':')
    return APath.substr(0, 2);
  if (APath.size() > 2 && (APath.compare(0, 2, "\\\\") == 0 || APath.compare(0, 2, "//") == 0)) {
    const char D = APath[0];
    const auto Server = APath.find(D, 2);
    if (Server == std::string::npos) return APath;
    const auto Share = APath.find(D, Server + 1);
    return APath.substr(0, Share);
  }
  return {};
}

bool SameTextAscii(const std::string& A, const std::string& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) ==
                  std::tolower(static_cast<unsigned char>(Y));
         });
}

struct TNameInfo {
  bool Found = false;
  MFT_REF Parent;
  int64_t CreationTime = 0;
  int64_t ChangeTime = 0;
  int64_t DataSize = 0;
  uint32_t Attributes = 0;
  uint8_t NameType = 0;
  PMFTFilenameAttribute Attr = nullptr; // converted to text only for the records kept
};

TNameInfo TakeName(PMFTFilenameAttribute F) {
  TNameInfo N;
  if (!F) return N;
  N.Found = true;
  N.Parent = F->DirectoryFileReferenceNumber;
  N.CreationTime = F->CreationTime;
  N.ChangeTime = F->ChangeTime;
  N.DataSize = F->DataSize;
  N.Attributes = F->FileAttributes;
  N.NameType = F->NameType;
  N.Attr = F;
  return N;
}

// The last cluster of a run; a damaged run list may place a run at the very end
// of the number range, where the sum would overflow.
int64_t LastCluster(const RunListElement& AElement) {
  int64_t Last = 0;
  return __builtin_add_overflow(AElement.LCN, AElement.Length - 1, &Last) ? INT64_MAX : Last;
}

void AddRunsAsClaims(TDriveMap& AMap, const IMFTRunListPtr& ARuns, const void* AOwner,
                     int64_t ADate) {
  for (int32_t I = 0; I < ARuns->ItemCount(); ++I) {
    const RunListElement E = ARuns->Item(I);
    if (E.LCN != 0 && E.Length > 0) AMap.AddUsing(E.LCN, LastCluster(E), AOwner, ADate);
  }
}

// Claims the clusters of every non-resident attribute (each extent on its own)
// of one record buffer.
void ClaimRecord(TDriveMap& AMap, const IMFTRunListPtr& ARuns, const void* ARecord, uint32_t ASize,
                 const void* AOwner, int64_t ADate) {
  PMFTAttributeRecord A = nullptr;
  for (bool First = true; NTFSAttribute::FindInternal(First, ARecord, ASize, 0, 0, A);
       First = false) {
    if (NTFSAttribute::IsResident(A)) continue;
    ARuns->Clear();
    NTFSAttribute::RunListAddNonResidentPart(A, ARuns);
    AddRunsAsClaims(AMap, ARuns, AOwner, ADate);
  }
}

} // namespace

std::string ShortSourceText(PNTFSVolume AVolume) {
  return "The source holds only " + std::to_string(std::max<int64_t>(AVolume->DeviceSize, 0)) +
         " of the volume's " + std::to_string(NTFSVolumeBytes(AVolume)) +
         " bytes: files in the missing part cannot be recovered whole.";
}

// ---- life ----

TAppContext::TAppContext()
    : FSelectedItems(ExListBuilder::CreateList(sizeof(void*))),
      FItems(ExListBuilder::CreateList(sizeof(void*))),
      FRootItems(ExListBuilder::CreateList(sizeof(void*))),
      FTreeItems(ExListBuilder::CreateList(sizeof(void*))),
      FDriveMap(std::make_unique<TDriveMap>(0)) {}

TAppContext::~TAppContext() {
  try {
    CloseVolume();
  } catch (...) {
  }
  Clear();
}

void TAppContext::DisposeTree(const IExListPtr& AList) {
  if (!AList) return;
  auto Items = AList->GetItems();
  while (Items->MoveNext()) {
    PTreeItemInfo Node = ListPointer<TTreeItemInfo>(Items);
    DisposeTree(Node->SubItems);
    delete Node;
  }
  AList->Clear();
}

void TAppContext::FreeItems(const IExListPtr& AList) {
  auto Items = AList->GetItems();
  while (Items->MoveNext()) {
    PItemInfo Item = ListPointer<TItemInfo>(Items);
    if (Item->Owner == AList.get()) delete Item;
  }
  AList->Clear();
}

void TAppContext::Clear() {
  DisposeTree(FTreeItems);
  // Nothing fills the selection list; its pointers would belong to the tree.
  FSelectedItems->Clear();
  FreeItems(FItems);
  FreeItems(FRootItems);
  FDriveMap->Clear();
}

PItemInfo TAppContext::NewItemInfo(const IExListPtr& AList, MFT_REF ARef, bool ADeleted,
                                   bool ADirectory, const std::string& AName, MFT_REF AParent) {
  auto Item = std::make_unique<TItemInfo>();
  Item->Owner = AList.get();
  Item->Name = AName;
  Item->MFTNumber = ARef;
  Item->DirREF = AParent;
  Item->IsDirectory = ADirectory;
  Item->IsDeleted = ADeleted;
  PItemInfo P = Item.get();
  AList->Add(&P);
  return Item.release();
}

PTreeItemInfo TAppContext::NewTreeItem(const IExListPtr& AList, PItemInfo AData) {
  auto Node = std::make_unique<TTreeItemInfo>();
  Node->Data = AData;
  PTreeItemInfo P = Node.get();
  AList->Add(&P);
  return Node.release();
}

// ---- volume ----

std::string TAppContext::SourceName() const {
  // A drive root ("X:\" or "X:/" or "X:") opens its drive; anything else is a path.
  const std::string& S = FSourceDrive;
  if (S.size() >= 2 && S.size() <= 3 && std::isalpha(static_cast<unsigned char>(S[0])) &&
      S[1] == ':' && (S.size() == 2 || S[2] == '\\' || S[2] == '/'))
    return S.substr(0, 2);
  return S;
}

void TAppContext::OpenVolume() {
  if (FVolume) return;
  PNTFSVolume V = NTFSVolumeInit(SourceName());
  try {
    NTFSVolumeAddRef(V);
  } catch (...) {
    NTFSVolumeDispose(V);
    throw;
  }
  FVolume = V;
}

void TAppContext::CloseVolume() {
  if (!FVolume) return;
  PNTFSVolume V = FVolume;
  FVolume = nullptr;
  NTFSVolumeRelease(V);
}

IStreamExPtr TAppContext::GetStream(PTreeItemInfo AInfo) {
  IStreamExPtr Result = StreamEx::Null();
  if (!AInfo || !AInfo->Data) return Result;
  OpenVolume();
  TNodeRef Node(FVolume, AInfo->Data->MFTNumber);
  TAttributeSearch Search(Node.Get());
  if (NTFSAttribute::FindFirst(ATTR_DATA, 0, Search.Rec()))
    Result = NTFSAttribute::GetDataStream(Search.Rec());
  return Result;
}

std::vector<PTreeItemInfo> TAppContext::Children(PTreeItemInfo ANode) const {
  std::vector<PTreeItemInfo> Result;
  const IExListPtr& List = ANode ? ANode->SubItems : FTreeItems;
  if (!List) return Result;
  Result.reserve(static_cast<size_t>(List->Count()));
  auto Items = List->GetItems();
  while (Items->MoveNext())
    Result.push_back(ListPointer<TTreeItemInfo>(Items));
  return Result;
}

std::string TAppContext::GetFullName(PTreeItemInfo AInfo) const {
  if (!AInfo || !AInfo->Data) return {};
  std::string Name = AInfo->Data->Name;
  for (PTreeItemInfo P = AInfo->Parent; P; P = P->Parent)
    Name = (P->Data ? P->Data->Name : std::string()) + PathDelimiter + Name;
  return Name;
}

bool TAppContext::FindTreeItem(const IExListPtr& AItems, const std::string& AName,
                               PTreeItemInfo& AFinded) const {
  if (!AItems) return false;
  auto Items = AItems->GetItems();
  while (Items->MoveNext()) {
    PTreeItemInfo Node = ListPointer<TTreeItemInfo>(Items);
    if (Node->Data && SameTextAscii(Node->Data->Name, AName)) {
      AFinded = Node;
      return true;
    }
  }
  return false;
}

// ---- target ----

void TAppContext::SetTargetDir(const std::string& AValue) {
  FTargetDir = AValue;
  if (FTargetDir.empty() || FTargetDir.back() != PathDelimiter) FTargetDir += PathDelimiter;
}

bool TAppContext::TargetDirIsValid(const std::string& AValue) {
  if (AValue.empty()) return false;
  const std::string TargetDrive = DrivePart(AValue);
  if (!TargetDrive.empty()) return !SameTextAscii(TargetDrive, DrivePart(FSourceDrive));
  // Paths have no drive part here: a target is refused when it lies on a file system
  // whose backing store is the source, a device's own mounts or, for an image file,
  // the loop devices and FUSE mounts made from that file.
  return !TargetLiesOnSource(SourcePath(), AValue);
}

bool TAppContext::HasFreeSpace(const std::string& ADirectory, int64_t ARequired) {
  struct statvfs St {};
  if (::statvfs(NearestExisting(ADirectory).c_str(), &St) != 0) return false;
  const unsigned __int128 Free = static_cast<unsigned __int128>(St.f_bavail) * St.f_frsize;
  return static_cast<unsigned __int128>(std::max<int64_t>(ARequired, 0)) + FreeSpaceMargin < Free;
}

std::string TAppContext::CleanFileName(const std::string& AName) {
  std::string N = AName;
  for (char& C : N)
    if (C == '/' || C == '\0') C = '_';
  if (N.empty() || N == "." || N == "..") return "_";
  constexpr size_t MaxName = 255;
  if (N.size() <= MaxName) return N;
  // Keep the extension; cut the base on a character boundary.
  std::string Ext;
  const auto Dot = N.rfind('.');
  if (Dot != std::string::npos && Dot > 0 && N.size() - Dot < 32) Ext = N.substr(Dot);
  std::string Base = N.substr(0, N.size() - Ext.size());
  size_t Cut = MaxName - Ext.size();
  while (Cut > 0 && (static_cast<unsigned char>(Base[Cut]) & 0xC0) == 0x80)
    --Cut;
  return Base.substr(0, Cut) + Ext;
}

std::string TAppContext::TargetPathOf(PTreeItemInfo ANode) const {
  const std::string Name = CleanFileName(ANode->Data->Name);
  if (FRestoreMode != rmTree) return FTargetDir + Name;
  std::string Path = Name;
  for (PTreeItemInfo P = ANode->Parent; P; P = P->Parent)
    Path = CleanFileName(P->Data ? P->Data->Name : std::string()) + PathDelimiter + Path;
  return FTargetDir + Path;
}

// ---- dialogs ----

void TAppContext::ShowError(const std::string& AText) {
  if (FDialogs) FDialogs->ShowError(AText);
}

bool TAppContext::AskYesNo(const std::string& AText) {
  return FDialogs && FDialogs->AskYesNo(AText);
}

// ---- scan ----

bool TAppContext::MatchesMask(const std::string& AName, const std::string& AMask) {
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

void TAppContext::SweepMft() {
  PNTFSVolume V = FVolume;
  FDriveMap->SetClusterCount(V->NumberOfClusters);
  TMemHolder Buffer(static_cast<int32_t>(V->MFTRecordSize));
  const uint32_t Size = V->MFTRecordSize;
  auto Runs = MFTRunList::New();
  TProgressOperation Operation("Scanning drive...", V->MFTRecordCount, "records", 100);

  for (int64_t N = 0; N < V->MFTRecordCount; ++N) {
    NTFSReadRecord(V, MFT_REF::Build(N), Buffer.Ptr());
    auto Header = reinterpret_cast<PMFTRecord>(Buffer.Ptr());
    if (std::memcmp(Header->Identifier, "FILE", 4) == 0 && Header->BaseMFTRecord.Value == 0) {
      const bool InUse = Header->Flags & MFT_RECORD_IN_USE;
      const bool IsDirectory = Header->Flags & MFT_RECORD_IS_DIRECTORY;
      TNameInfo Name = TakeName(NTFSAttribute::GetFileNameAttribute(Buffer.Ptr(), Size, 1));

      // Records with an attribute list keep extents, and sometimes their name, in
      // extension records; only those that name this record as their base count.
      PMFTAttributeRecord ListAttr = nullptr;
      TNodeRef Node;
      std::vector<TNodeRef> Extensions;
      if (NTFSAttribute::FindInternal(true, Buffer.Ptr(), Size, ATTR_ATTRIBUTE_LIST, 0, ListAttr)) {
        Node = TNodeRef(V, MFT_REF::Build(N));
        Extensions = NTFSAttribute::ExtensionNodes(Node.Get());
        for (size_t I = 0; I < Extensions.size() && !(Name.Found && (Name.NameType & 1)); ++I) {
          TNameInfo Candidate =
              TakeName(NTFSAttribute::GetFileNameAttribute(Extensions[I]->MFTRecord.Ptr, Size, 1));
          if (Candidate.Found && (!Name.Found || (Candidate.NameType & 1))) Name = Candidate;
        }
      }

      PItemInfo Entry = nullptr;
      if ((IsDirectory || !InUse) && Name.Found && Name.Parent.Address() != N) {
        Entry = NewItemInfo(FItems, MFT_REF::Build(N), !InUse, IsDirectory,
                            NTFSFileNameToString(Name.Attr), Name.Parent);
        Entry->DataSize = Name.DataSize;
        Entry->Attributes = Name.Attributes;
        Entry->CreationTime = Name.CreationTime;
        Entry->ChangeTime = Name.ChangeTime;
        if (Node.Get()) {
          TAttributeSearch Search(Node.Get());
          if (NTFSAttribute::FindFirst(ATTR_DATA, 0, Search.Rec()))
            Entry->DataSize = NTFSAttribute::GetDataSize(Search.Rec());
        } else {
          PMFTAttributeRecord Data = nullptr;
          if (NTFSAttribute::FindInternal(true, Buffer.Ptr(), Size, ATTR_DATA, 0, Data))
            Entry->DataSize = NTFSAttribute::GetAttributeDataSize(Data);
        }
      }

      const int64_t Date = Name.Found ? Name.ChangeTime : 0;
      ClaimRecord(*FDriveMap, Runs, Buffer.Ptr(), Size, Entry, Date);
      for (const auto& Ext : Extensions)
        ClaimRecord(*FDriveMap, Runs, Ext->MFTRecord.Ptr, Size, Entry, Date);
    }
    if (!ProgressEx::DoProgress(N)) break;
  }
}

void TAppContext::AnalyzeItems() {
  TProgressOperation Operation("Analyzing ...", FItems->Count(), "objects", 100);
  auto Runs = MFTRunList::New();
  // Each record is read once into one buffer: a node (with its cache entry and
  // dictionary entry) is made only for a record with an attribute list.
  TMemHolder Buffer(static_cast<int32_t>(FVolume->MFTRecordSize));
  const uint32_t Size = FVolume->MFTRecordSize;
  // Every run of every file becomes one question, and the map answers them all in
  // one pass at the end: a question at a time walks every claim it might meet.
  struct TAnalyzed {
    PItemInfo Item;
    int64_t Total;
    int64_t Lost; // clusters beyond the end of the source
    size_t FirstQuestion, EndQuestion;
  };
  const NTFS_LCN FirstMissing = NTFSFirstMissingCluster(FVolume);
  std::vector<TAnalyzed> Analyzed;
  std::vector<TDriveMapQuestion> Questions;
  int64_t I = 0;
  auto Items = FItems->GetItems();
  while (Items->MoveNext()) {
    PItemInfo Item = ListPointer<TItemInfo>(Items);
    if (!Item->IsDirectory) {
      Runs->Clear();
      NTFSReadRecord(FVolume, Item->MFTNumber, Buffer.Ptr());
      PMFTAttributeRecord A = nullptr;
      if (NTFSAttribute::FindInternal(true, Buffer.Ptr(), Size, ATTR_ATTRIBUTE_LIST, 0, A)) {
        TNodeRef Node(FVolume, Item->MFTNumber);
        TAttributeSearch Search(Node.Get());
        if (NTFSAttribute::FindFirst(ATTR_DATA, 0, Search.Rec()))
          NTFSAttribute::RunListBuild(Search.Rec(), Runs);
      } else if (NTFSAttribute::FindInternal(true, Buffer.Ptr(), Size, ATTR_DATA, 0, A)) {
        // Without a list the record's one $DATA extent is all there is.
        NTFSAttribute::RunListAddExtent(A, Runs, 0);
      }
      TAnalyzed Entry{Item, Runs->VCNCount(), 0, Questions.size(), 0};
      for (int32_t R = 0; R < Runs->ItemCount(); ++R) {
        const RunListElement E = Runs->Item(R);
        if (E.LCN == 0 || E.Length <= 0) continue;
        // Clusters the source does not hold are lost whoever claimed them; only the
        // rest is asked of the map, so no cluster counts twice.
        const int64_t Last = LastCluster(E);
        if (Last >= FirstMissing) Entry.Lost += Last - std::max(E.LCN, FirstMissing) + 1;
        if (E.LCN < FirstMissing)
          Questions.push_back({E.LCN, std::min(Last, FirstMissing - 1), Item, Item->ChangeTime, 0});
      }
      Entry.EndQuestion = Questions.size();
      Analyzed.push_back(Entry);
    }
    if (!ProgressEx::DoProgress(I)) break;
    ++I;
  }

  FDriveMap->IsUsed(Questions);
  for (const TAnalyzed& Entry : Analyzed) {
    double Used = double(Entry.Lost);
    for (size_t Q = Entry.FirstQuestion; Q < Entry.EndQuestion; ++Q)
      Used += double(Questions[Q].Answer);
    Entry.Item->OverwritePercent =
        Entry.Total != 0 ? std::min(100.0, Used / double(Entry.Total) * 100.0) : 0;
  }
}

void TAppContext::BuildGroup(PItemInfo AGroup, const std::string& AMask) {
  TProgressOperation Operation("Prepare to view...", FItems->Count(), "objects", 100);
  PTreeItemInfo Group = NewTreeItem(FTreeItems, AGroup);
  Group->SubItems = ExListBuilder::CreateList(FTreeItems->DataSize());
  int64_t Handled = 0;
  auto Items = FItems->GetItems();
  while (Items->MoveNext()) {
    PItemInfo Item = ListPointer<TItemInfo>(Items);
    if (!Item->IsDirectory && MatchesMask(Item->Name, AMask))
      NewTreeItem(Group->SubItems, Item)->Parent = Group;
    if (!ProgressEx::DoProgress(++Handled)) break;
  }
}

void TAppContext::ProcessScan() {
  FScanCanceled = false;
  Clear();
  CloseVolume();
  OpenVolume();
  struct TCloser {
    TAppContext& Context;
    ~TCloser() { Context.CloseVolume(); }
  } Closer{*this};

  TProgressOperation Operation("Scanning...", 4, "", 100);
  if (FVolume->DeviceSize < NTFSVolumeBytes(FVolume))
    ProgressEx::Detail(pdsWarning, ShortSourceText(FVolume));
  try {
    SweepMft();
    ProgressEx::DoProgress(1);
    AnalyzeItems();
    ProgressEx::DoProgress(2);
    DisposeTree(FTreeItems);
    PItemInfo Contacts =
        NewItemInfo(FRootItems, FVolume->RootDirRef, false, true, "Contacts", MFT_REF::Build(0));
    BuildGroup(Contacts, "*.contact");
    ProgressEx::DoProgress(3);
    PItemInfo Mail =
        NewItemInfo(FRootItems, FVolume->RootDirRef, false, true, "Mail", MFT_REF::Build(1));
    BuildGroup(Mail, "*.eml");
    ProgressEx::DoProgress(4);
  } catch (const std::exception& E) {
    ShowError(E.what());
    Clear();
  }
  FScanCanceled = ProgressEx::IsCanceled();
  if (!FScanCanceled) ProgressEx::Detail(pdsInformation, "Scanning completed.");
}

// ---- selection ----

bool TAppContext::GetChecked(void* AData) {
  auto Node = static_cast<PTreeItemInfo>(AData);
  return Node && Node->Data && Node->Data->Checked;
}

void TAppContext::SetChecked(void* AData, bool AChecked) {
  auto Node = static_cast<PTreeItemInfo>(AData);
  if (Node && Node->Data) Node->Data->Checked = AChecked;
}

void TAppContext::EnumChildren(void* AParentData, TChildEnumProc AProc, void* AEnumContext) {
  auto Node = static_cast<PTreeItemInfo>(AParentData);
  if (!Node || !Node->SubItems) return;
  auto Items = Node->SubItems->GetItems();
  while (Items->MoveNext())
    AProc(ListPointer<TTreeItemInfo>(Items), AEnumContext);
}

int32_t TAppContext::GetChildrenChecked(void* AParentData) {
  auto Node = static_cast<PTreeItemInfo>(AParentData);
  return Node ? Node->CheckedChildren : 0;
}

int32_t TAppContext::GetChildrenCount(void* AParentData) {
  auto Node = static_cast<PTreeItemInfo>(AParentData);
  return Node && Node->SubItems ? static_cast<int32_t>(Node->SubItems->Count()) : 0;
}

void* TAppContext::GetParentData(void* AData) {
  auto Node = static_cast<PTreeItemInfo>(AData);
  return Node ? Node->Parent : nullptr;
}

void TAppContext::IncChildrenChecked(void* AParentData) {
  if (auto Node = static_cast<PTreeItemInfo>(AParentData)) ++Node->CheckedChildren;
}

void TAppContext::DecChildrenChecked(void* AParentData) {
  if (auto Node = static_cast<PTreeItemInfo>(AParentData)) --Node->CheckedChildren;
}

void TAppContext::CheckAll(const IExListPtr& ATreeItems, bool AChecked) {
  if (!ATreeItems) return;
  auto Items = ATreeItems->GetItems();
  while (Items->MoveNext()) {
    PTreeItemInfo Node = ListPointer<TTreeItemInfo>(Items);
    if (GetChecked(Node) != AChecked) ToggleCheck(*this, Node);
  }
}

void TAppContext::SmartCheck(const IExListPtr& ATreeItems) {
  if (!ATreeItems) return;
  auto Items = ATreeItems->GetItems();
  while (Items->MoveNext()) {
    PTreeItemInfo Node = ListPointer<TTreeItemInfo>(Items);
    if (!Node->Data) continue;
    if (Node->Data->IsDirectory) {
      SmartCheck(Node->SubItems);
    } else {
      const bool Good = Node->Data->OverwritePercent < GoodFileThreshold;
      if (Good != Node->Data->Checked) ToggleCheck(*this, Node);
    }
  }
}

bool TAppContext::HasChecked() {
  auto Items = FItems->GetItems();
  while (Items->MoveNext())
    if (ListPointer<TItemInfo>(Items)->Checked) return true;
  return false;
}

IExListPtr TAppContext::GetCheckedList(int64_t& ACheckedSize) {
  IExListPtr Result = ExListBuilder::CreateList(FTreeItems->DataSize());
  ExListBuilder::GetFilteredList(
      FTreeItems,
      [](const void* AData) { return (*static_cast<const PTreeItemInfo*>(AData))->SubItems; },
      [](const void* AData) {
        PTreeItemInfo Node = *static_cast<const PTreeItemInfo*>(AData);
        return Node->Data && Node->Data->Checked;
      },
      Result);
  ACheckedSize = 0;
  auto Items = Result->GetItems();
  while (Items->MoveNext())
    ACheckedSize += ListPointer<TTreeItemInfo>(Items)->Data->DataSize;
  return Result;
}

// ---- recovery ----

namespace {
// A file larger than the shell's file-size limit must fail with EFBIG like any
// other write error, not end the program with SIGXFSZ.
class TFileSizeSignalGuard {
public:
  TFileSizeSignalGuard() {
    struct sigaction Ignore {};
    Ignore.sa_handler = SIG_IGN;
    sigemptyset(&Ignore.sa_mask);
    FActive = ::sigaction(SIGXFSZ, &Ignore, &FOld) == 0;
  }
  ~TFileSizeSignalGuard() {
    if (FActive) ::sigaction(SIGXFSZ, &FOld, nullptr);
  }
  TFileSizeSignalGuard(const TFileSizeSignalGuard&) = delete;
  TFileSizeSignalGuard& operator=(const TFileSizeSignalGuard&) = delete;

private:
  struct sigaction FOld {};
  bool FActive = false;
};

std::string RenamedName(const std::string& AName, int ACounter) {
  const auto Dot = AName.rfind('.');
  const std::string Base = Dot == std::string::npos ? AName : AName.substr(0, Dot);
  const std::string Ext = Dot == std::string::npos ? std::string() : AName.substr(Dot);
  return Base + "[" + std::to_string(ACounter) + "]" + Ext;
}
} // namespace

std::string TAppContext::SourcePath() const {
  const std::string Name = SourceName();
  char Letter = 0;
  return IsDriveName(Name, Letter) ? DriveDevicePath(Letter) : Name;
}

void TAppContext::ProcessRecover() {
  FRecoverSummary = TRecoverSummary();
  int64_t Total = 0;
  IExListPtr Checked = GetCheckedList(Total);
  if (!HasFreeSpace(FTargetDir, Total) &&
      !AskYesNo("Insufficient free space on target drive. " + std::to_string(Total) +
                " bytes required. Do you want to continue?"))
    return;
  OpenVolume();
  struct TCloser {
    TAppContext& Context;
    ~TCloser() {
      Context.CloseVolume();
      Context.FSourceId = TFileId();
      Context.FTargetFolders.clear();
    }
  } Closer{*this};
  FSourceId = FileIdOf(SourcePath());
  FTargetFolders.clear();
  TFileSizeSignalGuard FileSizeSignal;

  TProgressOperation Operation("Recovering...", Checked->Count(), "objects", 100);
  try {
    int64_t I = 0;
    auto Items = Checked->GetItems();
    while (Items->MoveNext()) {
      PTreeItemInfo Node = ListPointer<TTreeItemInfo>(Items);
      if (!Node->Data->IsDirectory && Node->Data->DirREF.Address() != 0) {
        try {
          RecoverItem(Node);
        } catch (const std::exception& E) {
          ++FRecoverSummary.Failed;
          ProgressEx::Detail(pdsError, E.what());
        }
      }
      if (!ProgressEx::DoProgress(I)) break;
      ++I;
    }
  } catch (const std::exception& E) {
    ShowError(E.what());
  }
  FRecoverSummary.Canceled = ProgressEx::IsCanceled() && !FRecoverSummary.NoSpace;
  if (!ProgressEx::IsCanceled()) ProgressEx::Detail(pdsInformation, "Recovery completed.");
}

const TTargetFolder& TAppContext::TargetFolder(const std::vector<std::string>& AFolders,
                                               bool ACreate) {
  // Most files of a recovery go to the same one or two folders: each is opened once
  // and then used through its descriptor, which no later link can redirect.
  if (auto It = FTargetFolders.find(AFolders); It != FTargetFolders.end()) return It->second;
  TTargetFolder Folder = TTargetFolder::OpenRoot(FTargetDir, ACreate);
  for (size_t F = 0; F < AFolders.size() && Folder.IsOpen(); ++F)
    Folder = Folder.OpenChild(AFolders[F], ACreate);
  if (!Folder.IsOpen()) {
    static const TTargetFolder None;
    return None;
  }
  return FTargetFolders.emplace(AFolders, std::move(Folder)).first->second;
}

void TAppContext::RecoverItem(PTreeItemInfo ANode) {
  PItemInfo Item = ANode->Data;
  if (!HasFreeSpace(FTargetDir, Item->DataSize)) {
    ProgressEx::Detail(pdsError, "Insufficient free space on target drive. " +
                                     std::to_string(Item->DataSize) + " bytes required.");
    ++FRecoverSummary.Skipped;
    FRecoverSummary.NoSpace = true;
    ProgressEx::Cancel();
    return;
  }
  // The folders below the target, and the name, as cleaned names of their own.
  std::vector<std::string> Folders;
  if (FRestoreMode == rmTree)
    for (PTreeItemInfo P = ANode->Parent; P; P = P->Parent)
      Folders.insert(Folders.begin(), CleanFileName(P->Data ? P->Data->Name : std::string()));
  const std::string Name = CleanFileName(Item->Name);
  std::string Path = TargetPathOf(ANode);
  auto OpenFolder = [&](bool ACreate) -> const TTargetFolder& {
    try {
      return TargetFolder(Folders, ACreate);
    } catch (const TFolderError& E) {
      throw Exception("Cannot create file " + Path + ": " + E.what());
    }
  };

  if (FResolveConflictMode == rcmDontSave) {
    const TTargetFolder& Folder = OpenFolder(false);
    if (Folder.IsOpen() && Folder.Exists(Name)) {
      ProgressEx::Detail(pdsWarning, "Skip file " + Path + ". (Already exists)");
      ++FRecoverSummary.Skipped;
      return;
    }
  }
  OpenVolume();
  TNodeRef Node(FVolume, Item->MFTNumber);
  TMemHolder Buffer(CopyBlockSize);
  TAttributeSearch Search(Node.Get());
  if (!NTFSAttribute::FindFirst(ATTR_DATA, 0, Search.Rec())) return;

  const TTargetFolder& Folder = OpenFolder(true);
  std::string FinalName = Name;
  int Counter = 0;
  if (FResolveConflictMode == rcmRename)
    while (Folder.Exists(FinalName))
      FinalName = RenamedName(Name, ++Counter);
  Path = Folder.Path() + FinalName;

  IStreamExPtr Stream = NTFSAttribute::GetDataStream(Search.Rec());
  auto Runs = MFTRunList::New();
  NTFSAttribute::RunListBuild(Search.Rec(), Runs);
  const int64_t Missing =
      RunListBytesBeyond(*Runs, Stream->Size(), FVolume->ClusterSize, FVolume->DeviceSize);
  // Whatever is in the way is replaced, never written through; but a folder cannot be,
  // and the source itself (an image kept in the target) must never be.
  auto CheckReplaceable = [&] {
    if (Folder.EntryAt(FinalName) == TTargetFolder::teFolder)
      throw Exception("Cannot write file " + Path + ": a folder of that name is in the way");
    if (SameFile(FileIdOf(Folder.Fd(), FinalName), FSourceId))
      throw Exception("Cannot write file " + Path + ": it is the source being recovered from");
  };
  // Renaming has just found the name free.
  bool Existed = FResolveConflictMode != rcmRename && Folder.Exists(FinalName);
  if (Existed) CheckReplaceable();

  TPendingFile File(Folder, Path);
  {
    TProgressOperation Copy((Existed ? "Overwrite " : "Create ") + Path, Stream->Size(), "bytes",
                            100);
    for (int64_t P = 0;;) {
      const int64_t Count = Stream->Read(P, CopyBlockSize, Buffer.Ptr());
      if (Count <= 0) break;
      File.Write(Buffer.Ptr(), static_cast<size_t>(Count));
      P += Count;
      if (!ProgressEx::DoProgress(P)) {
        ProgressEx::Detail(pdsWarning, "Canceled: nothing was kept of " + Path + ".");
        return;
      }
    }
  }
  // The name is taken only now that the file is whole; an entry that appeared in the
  // meantime is treated by the same rule as one that was there before.
  while (!File.Commit(FinalName, Existed)) {
    if (FResolveConflictMode == rcmDontSave) {
      ProgressEx::Detail(pdsWarning, "Skip file " + Path + ". (Already exists)");
      ++FRecoverSummary.Skipped;
      return;
    }
    if (FResolveConflictMode == rcmRename) {
      FinalName = RenamedName(Name, ++Counter);
      Path = Folder.Path() + FinalName;
    } else {
      Existed = true;
      CheckReplaceable();
    }
  }
  if (Missing > 0) {
    ++FRecoverSummary.Failed;
    ProgressEx::Detail(pdsError, "Incomplete file " + Path + ": " + std::to_string(Missing) +
                                     " of its " + std::to_string(Stream->Size()) +
                                     " bytes lie beyond the end of the source and were written "
                                     "as zeros.");
    return;
  }
  ++FRecoverSummary.Recovered;
}

// ---- saved choices ----

void TAppContext::RestoreState(const TIniFile& AIniFile) {
  FSourceDrive = AIniFile.ReadString("Source", "Drive", "c:\\");
  FTargetDir = AIniFile.ReadString("Target", "Dir", "");
  FRestoreMode =
      static_cast<TRestoreMode>(static_cast<uint8_t>(AIniFile.ReadInteger("Target", "Mode", 0)));
  FResolveConflictMode = static_cast<TResolveConflictMode>(
      static_cast<uint8_t>(AIniFile.ReadInteger("Target", "ResolveConflict", 1)));
}

void TAppContext::StoreState(TIniFile& AIniFile) {
  AIniFile.WriteString("Source", "Drive", FSourceDrive);
  AIniFile.WriteString("Target", "Dir", FTargetDir);
  AIniFile.WriteInteger("Target", "Mode", FRestoreMode);
  AIniFile.WriteInteger("Target", "ResolveConflict", FResolveConflictMode);
}
