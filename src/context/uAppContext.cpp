#include "uAppContext.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <sys/statvfs.h>

#include "foundation/uException.h"
#include "ntfs/uDiskUtils.h"
#include "ntfs/uNTFSAttribute.h"
#include "ntfs/uSourceDisk.h"
#include "progress/uProgressEx.h"
#include "support/uIniFile.h"
#include "uMftScan.h"
#include "uRecoveryWriter.h"

namespace {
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

// The volume is open only while a scan or a recovery runs.
class TVolumeCloser {
public:
  explicit TVolumeCloser(TAppContext& AContext) : FContext(AContext) {}
  ~TVolumeCloser() { FContext.CloseVolume(); }
  TVolumeCloser(const TVolumeCloser&) = delete;
  TVolumeCloser& operator=(const TVolumeCloser&) = delete;

private:
  TAppContext& FContext;
};
} // namespace

std::string ShortSourceText(PNTFSVolume AVolume) {
  return "The source holds only " + std::to_string(std::max<int64_t>(AVolume->DeviceSize, 0)) +
         " of the volume's " + std::to_string(NTFSVolumeBytes(AVolume)) +
         " bytes: files in the missing part cannot be recovered whole.";
}

// ---- life ----

TAppContext::TAppContext() = default;

TAppContext::~TAppContext() = default;

void TAppContext::Clear() {
  FPaths.Clear();
  FStore.Clear();
  FDriveMap.Clear();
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

std::string TAppContext::SourcePath() const {
  const std::string Name = SourceName();
  char Letter = 0;
  return IsDriveName(Name, Letter) ? DriveDevicePath(Letter) : Name;
}

void TAppContext::OpenVolume() {
  if (FVolume) return;
  if (FSourceDevice) {
    FOpenedPartition = 0;
    FVolume = TVolumeRef::Open(FSourceDevice);
    return;
  }
  // The report says which partition the files came from, also one taken without being
  // named (the disk's only NTFS partition, or a drive letter's).
  FVolume =
      TVolumeRef::Open(TSourceDisk(SourceName()).VolumeStream(FSourcePartition, &FOpenedPartition));
}

IStreamExPtr TAppContext::KeptStream(const TItemInfo& AItem, IMFTRunListPtr ARuns) const {
  return std::make_shared<TMFTRunListStream>(FVolume->Device, FVolume->ClusterSize,
                                             std::move(ARuns), AItem.DataSize,
                                             AItem.InitializedSize, true, AItem.CompressionUnit);
}

IStreamExPtr TAppContext::GetStream(PTreeItemInfo AInfo) {
  IStreamExPtr Result = StreamEx::Null();
  if (!AInfo || !AInfo->Data) return Result;
  OpenVolume();
  PItemInfo Item = AInfo->Data;
  // Data in clusters is read as the scan found it, with any extents it gathered from
  // extension records that a lost list no longer names.
  if (Item->HasData && !Item->ResidentData && Item->RunsKept)
    return KeptStream(*Item, FStore.RunsOf(*Item));
  TNodeRef Node(FVolume.Get(), Item->MFTNumber);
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

bool TAppContext::FindTreeItem(const TTreeNodes& AItems, const std::string& AName,
                               PTreeItemInfo& AFinded) const {
  for (PTreeItemInfo Node : AItems)
    if (Node->Data && SameTextAscii(Node->Data->Name, AName)) {
      AFinded = Node;
      return true;
    }
  return false;
}

bool TAppContext::MatchesMask(const std::string& AName, const std::string& AMask) {
  return TMftScan::MatchesMask(AName, AMask);
}

std::string TAppContext::CleanFileName(const std::string& AName) {
  return TRecoveryWriter::CleanFileName(AName);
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
  // A container's disk also lives in its other files: an E01's further segments, a
  // VMDK's extents, any of which may be mounted (through a loop device) on its own.
  for (const std::string& File : SourceFiles(SourcePath()))
    if (TargetLiesOnSource(File, AValue)) return false;
  return true;
}

bool TAppContext::HasFreeSpace(const std::string& ADirectory, int64_t ARequired) {
  struct statvfs St {};
  if (::statvfs(NearestExisting(ADirectory).c_str(), &St) != 0) return false;
  const unsigned __int128 Free = static_cast<unsigned __int128>(St.f_bavail) * St.f_frsize;
  return static_cast<unsigned __int128>(std::max<int64_t>(ARequired, 0)) + FreeSpaceMargin < Free;
}

// ---- dialogs ----

void TAppContext::ShowError(const std::string& AText) {
  if (FDialogs) FDialogs->ShowError(AText);
}

bool TAppContext::AskYesNo(const std::string& AText) {
  return FDialogs && FDialogs->AskYesNo(AText);
}

// ---- scan ----

bool TAppContext::ProcessScan() {
  FScanCanceled = false;
  Clear();
  CloseVolume();
  OpenVolume();
  TVolumeCloser Closer(*this);

  TProgressOperation Operation("Scanning...", 4, "", 100);
  if (FVolume->DeviceSize < NTFSVolumeBytes(FVolume.Get()))
    ProgressEx::Detail(pdsWarning, ShortSourceText(FVolume.Get()));
  bool Failed = false;
  try {
    TMftScan Scan(FVolume, FDriveMap, FStore);
    Scan.Sweep();
    ProgressEx::DoProgress(1);
    Scan.Analyze();
    ProgressEx::DoProgress(2);
    FStore.Tree.clear();
    PItemInfo Contacts = FStore.NewItem(FStore.Roots);
    Contacts->Name = "Contacts";
    Contacts->MFTNumber = FVolume->RootDirRef;
    Contacts->DirREF = MFT_REF::Build(0);
    Contacts->IsDirectory = true;
    PItemInfo Mail = FStore.NewItem(FStore.Roots);
    Mail->Name = "Mail";
    Mail->MFTNumber = FVolume->RootDirRef;
    Mail->DirREF = MFT_REF::Build(1);
    Mail->IsDirectory = true;
    Scan.BuildGroups({{Contacts, "*.contact"}, {Mail, "*.eml"}});
    ProgressEx::DoProgress(3);
    FPaths.Build(FStore.Found, FVolume->RootDirRef.Address());
    ProgressEx::DoProgress(4);
  } catch (const std::exception& E) {
    ShowError(E.what());
    Clear();
    Failed = true;
  }
  FScanCanceled = ProgressEx::IsCanceled();
  if (!FScanCanceled) ProgressEx::Detail(pdsInformation, "Scanning completed.");
  return !Failed && !FScanCanceled;
}

// ---- selection ----

bool TAppContext::HasChecked() const {
  return std::any_of(FStore.Found.begin(), FStore.Found.end(),
                     [](PItemInfo AItem) { return AItem->Checked; });
}

// ---- recovery ----

TReportSource TAppContext::ReportSource() const {
  TReportSource Source;
  Source.Image = SourcePath();
  Source.Partition = FOpenedPartition;
  if (FVolume) {
    // The volume's own boot sector, wherever the volume lies in its source.
    uint8_t Serial[8] = {};
    if (FVolume->Device->Read(0x48, sizeof Serial, Serial) == sizeof Serial) {
      Source.HasSerial = true;
      for (int I = 7; I >= 0; --I)
        Source.VolumeSerial = Source.VolumeSerial << 8 | Serial[I];
    }
  }
  return Source;
}

void TAppContext::ProcessRecover() {
  FRecoverSummary = TRecoverSummary();
  int64_t Total = 0;
  const TTreeNodes Checked = GetCheckedList(Total);
  // Measured once for the whole choice; a write that later fails for lack of room
  // ends the recovery there.
  const bool Fits = HasFreeSpace(FTargetDir, Total);
  if (!Fits && !AskYesNo("Insufficient free space on target drive. " + std::to_string(Total) +
                         " bytes required. Do you want to continue?"))
    return;
  OpenVolume();
  TVolumeCloser Closer(*this);
  TFileSizeSignalGuard FileSizeSignal;

  auto NoRoom = [this](int64_t ASize) {
    ProgressEx::Detail(pdsError, "Insufficient free space on target drive. " +
                                     std::to_string(ASize) + " bytes required.");
    ++FRecoverSummary.Skipped;
    FRecoverSummary.NoSpace = true;
    ProgressEx::Cancel();
  };

  TProgressOperation Operation("Recovering...", static_cast<int64_t>(Checked.size()), "objects",
                               100);
  // Made before the first file and finished whatever happens after, so that a recovery
  // cut short still tells what it wrote.
  TRecoveryReportLog Report(FTargetDir, ReportSource());
  // After the report: the writer's hashes, which go into the report, end first.
  TRecoveryWriter Writer(FTargetDir, FResolveConflictMode, FileIdOf(SourcePath()));
  try {
    int64_t I = 0;
    for (PTreeItemInfo Node : Checked) {
      PItemInfo Item = Node->Data;
      if (!Item->IsDirectory && Item->DirREF.Address() != 0) {
        try {
          // The user chose to go on without room for all: each file is measured first.
          if (!Fits && !HasFreeSpace(FTargetDir, Item->DataSize)) {
            NoRoom(Item->DataSize);
          } else {
            std::vector<std::string> Folders;
            if (FRestoreMode == rmTree)
              for (PTreeItemInfo P = Node->Parent; P; P = P->Parent)
                Folders.insert(Folders.begin(), CleanFileName(P->Data ? P->Data->Name : ""));
            if (FRestoreMode == rmOriginal)
              for (const std::string& F : FPaths.Folders(*Item))
                Folders.push_back(TRecoveryWriter::CleanFolderName(F));
            TFileTimes Times;
            if (FKeepTimes) Times = {Item->ModificationTime, Item->AccessTime};
            // Data the scan kept runs for is read through them, and the runs tell what
            // lies past the end of the source; the rest is read from its record.
            const IMFTRunListPtr Runs = Item->RunsKept ? FStore.RunsOf(*Item) : nullptr;
            const IStreamExPtr Stream = !Item->HasData                ? nullptr
                                        : Runs && !Item->ResidentData ? KeptStream(*Item, Runs)
                                                                      : GetStream(Node);
            if (Stream) {
              const int64_t Missing =
                  Runs ? RunListBytesBeyond(*Runs, Stream->Size(), FVolume->ClusterSize,
                                            FVolume->DeviceSize)
                       : 0;
              const auto Outcome = Writer.Write(
                  Folders, CleanFileName(Item->Name), *Stream, Stream->Size(), Missing, Times,
                  nullptr,
                  [&Report, Item, Missing](const TWrittenFile& AWritten,
                                           const std::string& ASha256) {
                    Report.Add(*Item, AWritten.RelativePath, AWritten.Size, Missing > 0, ASha256);
                  });
              Report.TellFailure();
              switch (Outcome) {
              case TRecoveryWriter::TOutcome::Recovered:
                ++FRecoverSummary.Recovered;
                break;
              case TRecoveryWriter::TOutcome::Incomplete:
                ++FRecoverSummary.Failed;
                break;
              case TRecoveryWriter::TOutcome::Skipped:
                ++FRecoverSummary.Skipped;
                break;
              case TRecoveryWriter::TOutcome::NoSpace:
                ++FRecoverSummary.Skipped;
                FRecoverSummary.NoSpace = true;
                ProgressEx::Cancel();
                break;
              case TRecoveryWriter::TOutcome::Canceled:
                break;
              }
            }
          }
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
  // Every file written is in the report before it is finished, however the loop ended.
  try {
    Writer.WaitForHashes();
  } catch (const std::exception& E) {
    ShowError(E.what());
  }
  FRecoverSummary.ReportPath = Report.Finish();
  FRecoverSummary.ReportFailed = Report.Failed();
  FRecoverSummary.Canceled = ProgressEx::IsCanceled() && !FRecoverSummary.NoSpace;
  if (!ProgressEx::IsCanceled()) ProgressEx::Detail(pdsInformation, "Recovery completed.");
  if (!FRecoverSummary.ReportPath.empty())
    ProgressEx::Detail(pdsInformation, "Report: " + FRecoverSummary.ReportPath);
}

// ---- saved choices ----

void TAppContext::RestoreState(const TIniFile& AIniFile) {
  FSourceDrive = AIniFile.ReadString("Source", "Drive", "c:\\");
  FSourcePartition =
      static_cast<int>(std::clamp(AIniFile.ReadInteger("Source", "Partition", 0), 0LL, 1LL << 20));
  FTargetDir = AIniFile.ReadString("Target", "Dir", "");
  FRestoreMode =
      static_cast<TRestoreMode>(static_cast<uint8_t>(AIniFile.ReadInteger("Target", "Mode", 0)));
  FResolveConflictMode = static_cast<TResolveConflictMode>(
      static_cast<uint8_t>(AIniFile.ReadInteger("Target", "ResolveConflict", 1)));
}

void TAppContext::StoreState(TIniFile& AIniFile) {
  AIniFile.WriteString("Source", "Drive", FSourceDrive);
  // Named only for a partition chosen on a whole disk; a bare volume leaves the choices
  // as they always were, and a partition chosen before is unsaid.
  if (FSourcePartition > 0 || AIniFile.ReadInteger("Source", "Partition", 0) != 0)
    AIniFile.WriteInteger("Source", "Partition", FSourcePartition);
  AIniFile.WriteString("Target", "Dir", FTargetDir);
  AIniFile.WriteInteger("Target", "Mode", FRestoreMode);
  AIniFile.WriteInteger("Target", "ResolveConflict", FResolveConflictMode);
}
