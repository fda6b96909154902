#pragma once
// The one object that holds what the wizard works on: the source, the open
// volume, the deleted objects found on it, the presentation tree with the
// user's ticks, the cluster map, and the recovery settings.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/uStreamEx.h"
#include "ntfs/uDriveMap.h"
#include "ntfs/uNTFSNode.h"
#include "uOriginalPath.h"
#include "uRecoveryReport.h"
#include "uScanItems.h"
#include "uSelection.h"
#include "uSourceGuard.h"
#include "uSupportRecoverH.h"
#include "uSupportTargetDirH.h"

class TIniFile;

// The message boxes the context shows; the GUI and the CLI each supply one.
class IContextDialogs {
public:
  virtual ~IContextDialogs() = default;
  virtual void ShowError(const std::string& AText) = 0;
  // A warning with the buttons Yes and No; true only for Yes.
  virtual bool AskYesNo(const std::string& AText) = 0;
};

// What the last recovery did, so that no front end calls a run good that was not.
struct TRecoverSummary {
  int64_t Recovered = 0;     // written whole
  int64_t Failed = 0;        // an error, or only part of the file could be read
  int64_t Skipped = 0;       // passed over: already there ("Don't save"), or no room for it
  bool NoSpace = false;      // stopped for lack of space on the target
  bool Canceled = false;     // stopped by a cancel from a view
  std::string ReportPath;    // the report written, empty when none could be made
  bool ReportFailed = false; // the report could not be made or written whole
};

class TAppContext : public ISupportTargetDir, public ISupportRecover, public TSelection {
public:
  TAppContext();
  ~TAppContext() override;
  TAppContext(const TAppContext&) = delete;
  TAppContext& operator=(const TAppContext&) = delete;

  void Clear();
  // Scans the source: true when the whole volume was read and analysed; false after
  // an error (shown through the dialogs) or a cancel (then ScanCanceled).
  bool ProcessScan();
  // Whether the last scan was stopped by a cancel: its lists then hold only part of the volume.
  bool ScanCanceled() const { return FScanCanceled; }
  // The data of a found file; an empty stream for a node without one.
  IStreamExPtr GetStream(PTreeItemInfo AInfo);
  PItemInfo ItemInfo(PTreeItemInfo AInfo) const { return AInfo ? AInfo->Data : nullptr; }
  // The nodes right below ANode (the groups for nullptr), in order: the typed way for
  // views to walk the presentation tree.
  const TTreeNodes& Children(PTreeItemInfo ANode) const {
    return ANode ? ANode->SubItems : FStore.Tree;
  }
  std::string GetFullName(PTreeItemInfo AInfo) const;
  // The folder a found file lived in on the volume ("/Users/anna/Mail"), and the same as
  // its folders from the root down; a broken chain starts with a "$Lost folder" one.
  std::string OriginalFolder(PItemInfo AItem) const { return AItem ? FPaths.Path(*AItem) : ""; }
  std::vector<std::string> OriginalFolders(PItemInfo AItem) const {
    return AItem ? FPaths.Folders(*AItem) : std::vector<std::string>();
  }
  bool FindTreeItem(const TTreeNodes& AItems, const std::string& AName,
                    PTreeItemInfo& AFinded) const;
  void SetMask(const std::string& AValue) { FMask = AValue.empty() ? "*.*" : AValue; }
  const std::string& Mask() const { return FMask; }

  // "X:\" (a drive of the drive table) or the path of a device or image file.
  char SourceDriveLetter() const { return FSourceDrive.empty() ? '\0' : FSourceDrive[0]; }
  const std::string& SourceDrive() const { return FSourceDrive; }
  void SetSourceDrive(const std::string& AValue) { FSourceDrive = AValue; }
  // The name the volume is opened with: "X:" for a drive root, else the path.
  std::string SourceName() const;
  // The partition of a whole-disk source to read, as its table numbers it; 0 for a bare
  // volume, or a disk whose one NTFS partition is taken without being named.
  int SourcePartition() const { return FSourcePartition; }
  void SetSourcePartition(int AValue) { FSourcePartition = AValue; }
  // A stream that holds the volume, read instead of opening the source by its name
  // (an image held in memory); the name still says where the source lies. None: by name.
  void SetSourceDevice(IStreamExPtr ADevice) { FSourceDevice = std::move(ADevice); }

  // The objects found, in record order, and the groups of the presentation tree.
  const std::vector<PItemInfo>& Items() const { return FStore.Found; }
  const TTreeNodes& TreeItems() const { return FStore.Tree; }
  TDriveMap& DriveMap() { return FDriveMap; }
  // The open volume, or none between scans and recoveries.
  PNTFSVolume Volume() const { return FVolume.Get(); }

  // ISupportTargetDir
  void SetTargetDir(const std::string& AValue) override;
  std::string GetTargetDir() override { return FTargetDir; }
  bool TargetDirIsValid(const std::string& AValue) override;
  TRestoreMode GetRestoreMode() override { return FRestoreMode; }
  void SetRestoreMode(TRestoreMode AValue) override { FRestoreMode = AValue; }
  TResolveConflictMode GetResolveConflictMode() override { return FResolveConflictMode; }
  void SetResolveConflictMode(TResolveConflictMode AValue) override {
    FResolveConflictMode = AValue;
  }

  // Whether recovered files take their modification and access times from the volume.
  void SetKeepTimes(bool AValue) { FKeepTimes = AValue; }
  bool KeepTimes() const { return FKeepTimes; }
  // What the recovery report says of the source: what the context knows of it, the
  // volume's serial number while the volume is open.
  TReportSource ReportSource() const;

  // ISupportRecover
  void ProcessRecover() override;
  const TRecoverSummary& RecoverSummary() const { return FRecoverSummary; }

  bool HasChecked() const;
  TTreeNodes GetCheckedList(int64_t& ACheckedSize) const {
    return CheckedNodes(FStore.Tree, ACheckedSize);
  }

  void RestoreState(const TIniFile& AIniFile);
  void StoreState(TIniFile& AIniFile);

  void SetDialogs(IContextDialogs* ADialogs) { FDialogs = ADialogs; }

  void OpenVolume();
  void CloseVolume() { FVolume.Reset(); }
  static bool HasFreeSpace(const std::string& ADirectory, int64_t ARequired);
  static bool MatchesMask(const std::string& AName, const std::string& AMask);
  // A name read from the disk made safe as one file name.
  static std::string CleanFileName(const std::string& AName);

private:
  // The source's own path on this system: a drive's device, or the path itself.
  std::string SourcePath() const;
  // A found file's data read through the runs the scan kept for it.
  IStreamExPtr KeptStream(const TItemInfo& AItem, IMFTRunListPtr ARuns) const;
  void ShowError(const std::string& AText);
  bool AskYesNo(const std::string& AText);

  std::string FSourceDrive;
  std::string FTargetDir;
  TScanStore FStore;
  TDriveMap FDriveMap{0};
  TRestoreMode FRestoreMode = rmTree;
  std::string FMask = "*.*";
  TResolveConflictMode FResolveConflictMode = rcmOvewrite;
  IStreamExPtr FSourceDevice;
  int FSourcePartition = 0;
  int FOpenedPartition = 0; // the partition the open volume lies in; 0: the source itself
  TVolumeRef FVolume;
  IContextDialogs* FDialogs = nullptr;
  TRecoverSummary FRecoverSummary;
  TOriginalPath FPaths;
  bool FKeepTimes = true;
  bool FScanCanceled = false;
};

// Said once when a source is shorter than its volume (an image cut short).
std::string ShortSourceText(PNTFSVolume AVolume);
