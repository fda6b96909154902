#include "uAppContext.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "foundation/uException.h"
#include "ntfs/uDiskUtils.h"
#include "ntfs/uNTFSAttribute.h"
#include "ntfs/uNTFSNode.h"
#include "progress/uProgressEx.h"
#include "support/uIniFile.h"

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

// The nearest folder of a path that exists, for questions about a target that
// does not exist yet.
fs::path NearestExisting(const std::string& APath) {
  std::error_code Ec;
  fs::path P = fs::absolute(fs::path(APath), Ec);
  if (Ec) P = fs::path(APath);
  while (!P.empty()) {
    if (fs::is_directory(P, Ec)) return P;
    const fs::path Parent = P.parent_path();
    if (Parent == P) break;
    P = Parent;
  }
  return fs::path("/");
}

// The file systems a block device is mounted as: the kernel gives an ntfs3 mount
// the device's own number, a FUSE mount (ntfs-3g) a number of its own.
std::set<uint64_t> MountedDevicesOf(const std::string& ADevicePath, uint64_t ARdev) {
  std::set<uint64_t> Result{ARdev};
  for (const TMountEntry& M : ParseMountInfo(SystemVolumeSource().MountInfo())) {
    struct stat St {};
    const bool Same = M.Source == ADevicePath || (::stat(M.Source.c_str(), &St) == 0 &&
                                                  S_ISBLK(St.st_mode) && St.st_rdev == ARdev);
    unsigned Major = 0, Minor = 0;
    if (Same && std::sscanf(M.Number.c_str(), "%u:%u", &Major, &Minor) == 2)
      Result.insert(makedev(Major, Minor));
  }
  return Result;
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

void WriteAll(int AFd, const uint8_t* AData, size_t ASize, const std::string& APath) {
  while (ASize > 0) {
    const ssize_t N = ::write(AFd, AData, ASize);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      const int Err = N < 0 ? errno : ENOSPC;
      throw Exception("Cannot write file " + APath + ": " + std::strerror(Err));
    }
    AData += N;
    ASize -= static_cast<size_t>(N);
  }
}
} // namespace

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
  // Paths have no drive part here: a target is refused when it lies on the file
  // system mounted from the source device. An image file or an unmounted device
  // cannot be written through the target.
  const std::string Name = SourceName();
  char Letter = 0;
  const std::string Device = IsDriveName(Name, Letter) ? DriveDevicePath(Letter) : Name;
  struct stat Src {};
  if (Device.empty() || ::stat(Device.c_str(), &Src) != 0 || !S_ISBLK(Src.st_mode)) return true;
  struct stat Dst {};
  if (::stat(NearestExisting(AValue).c_str(), &Dst) != 0) return true;
  return MountedDevicesOf(Device, Src.st_rdev).count(Dst.st_dev) == 0;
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
    size_t FirstQuestion, EndQuestion;
  };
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
      TAnalyzed Entry{Item, Runs->VCNCount(), Questions.size(), 0};
      for (int32_t R = 0; R < Runs->ItemCount(); ++R) {
        const RunListElement E = Runs->Item(R);
        if (E.LCN != 0 && E.Length > 0)
          Questions.push_back({E.LCN, LastCluster(E), Item, Item->ChangeTime, 0});
      }
      Entry.EndQuestion = Questions.size();
      Analyzed.push_back(Entry);
    }
    if (!ProgressEx::DoProgress(I)) break;
    ++I;
  }

  FDriveMap->IsUsed(Questions);
  for (const TAnalyzed& Entry : Analyzed) {
    double Used = 0;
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
  Clear();
  CloseVolume();
  OpenVolume();
  struct TCloser {
    TAppContext& Context;
    ~TCloser() { Context.CloseVolume(); }
  } Closer{*this};

  TProgressOperation Operation("Scanning...", 4, "", 100);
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
  if (!ProgressEx::IsCanceled()) ProgressEx::Detail(pdsInformation, "Scanning completed.");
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

void TAppContext::ProcessRecover() {
  int64_t Total = 0;
  IExListPtr Checked = GetCheckedList(Total);
  if (!HasFreeSpace(FTargetDir, Total) &&
      !AskYesNo("Insufficient free space on target drive. " + std::to_string(Total) +
                " bytes required. Do you want to continue?"))
    return;
  OpenVolume();
  struct TCloser {
    TAppContext& Context;
    ~TCloser() { Context.CloseVolume(); }
  } Closer{*this};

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
          ProgressEx::Detail(pdsError, E.what());
        }
      }
      if (!ProgressEx::DoProgress(I)) break;
      ++I;
    }
  } catch (const std::exception& E) {
    ShowError(E.what());
  }
  if (!ProgressEx::IsCanceled()) ProgressEx::Detail(pdsInformation, "Recovery completed.");
}

void TAppContext::RecoverItem(PTreeItemInfo ANode) {
  PItemInfo Item = ANode->Data;
  if (!HasFreeSpace(FTargetDir, Item->DataSize)) {
    ProgressEx::Detail(pdsError, "Insufficient free space on target drive. " +
                                     std::to_string(Item->DataSize) + " bytes required.");
    ProgressEx::Cancel();
    return;
  }
  std::string Path = TargetPathOf(ANode);
  std::error_code Ec;
  if (FResolveConflictMode == rcmDontSave && fs::exists(fs::symlink_status(Path, Ec))) {
    ProgressEx::Detail(pdsWarning, "Skip file " + Path + ". (Already exists)");
    return;
  }
  OpenVolume();
  TNodeRef Node(FVolume, Item->MFTNumber);
  TMemHolder Buffer(CopyBlockSize);
  TAttributeSearch Search(Node.Get());
  if (!NTFSAttribute::FindFirst(ATTR_DATA, 0, Search.Rec())) return;

  fs::create_directories(fs::path(Path).parent_path(), Ec);
  if (FResolveConflictMode == rcmRename) {
    const auto Slash = Path.rfind(PathDelimiter);
    const auto Dot = Path.rfind('.');
    const bool HasExt = Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash);
    const std::string Base = HasExt ? Path.substr(0, Dot) : Path;
    const std::string Ext = HasExt ? Path.substr(Dot) : std::string();
    for (int Counter = 0; fs::exists(fs::symlink_status(Path, Ec));)
      Path = Base + "[" + std::to_string(++Counter) + "]" + Ext;
  }
  IStreamExPtr Stream = NTFSAttribute::GetDataStream(Search.Rec());
  const bool Existed = fs::exists(fs::symlink_status(Path, Ec));
  // A link in the target folder must not lead the copy to a file outside it:
  // the link itself is replaced, and the file is never opened through one.
  if (fs::is_symlink(fs::symlink_status(Path, Ec))) fs::remove(Path, Ec);
  int Fd;
  do {
    Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (Fd < 0 && errno == EINTR);
  if (Fd < 0) throw Exception("Cannot create file " + Path + ": " + std::strerror(errno));
  struct TFile {
    int Fd;
    ~TFile() {
      if (Fd >= 0) ::close(Fd);
    }
  } File{Fd};

  TProgressOperation Copy((Existed ? "Overwrite " : "Create ") + Path, Stream->Size(), "bytes",
                          100);
  for (int64_t P = 0;;) {
    const int64_t Count = Stream->Read(P, CopyBlockSize, Buffer.Ptr());
    if (Count <= 0) break;
    WriteAll(File.Fd, Buffer.Ptr(), static_cast<size_t>(Count), Path);
    P += Count;
    if (!ProgressEx::DoProgress(P)) break;
  }
  // A full disk or a failing device often shows only when the data is flushed.
  const int Closed = ::close(File.Fd);
  File.Fd = -1;
  if (Closed != 0) throw Exception("Cannot write file " + Path + ": " + std::strerror(errno));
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
