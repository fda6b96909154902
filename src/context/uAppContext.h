#pragma once
// The one object that holds what the wizard works on: the source, the open
// volume, the deleted objects found on it, the presentation tree with the
// user's ticks, the cluster map, and the recovery settings.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/uLists.h"
#include "foundation/uStreamEx.h"
#include "ntfs/uDriveMap.h"
#include "ntfs/uNTFSVolume.h"
#include "uSelectorHelper.h"
#include "uSourceGuard.h"
#include "uSupportRecoverH.h"
#include "uSupportTargetDirH.h"
#include "uTargetWriter.h"

class TIniFile;

struct TItemInfo {
  void* Owner = nullptr; // the list that owns the record
  std::string Name;
  MFT_REF MFTNumber;
  MFT_REF DirREF;
  int64_t DataSize = 0;
  int64_t CreationTime = 0;
  int64_t ChangeTime = 0;
  uint32_t Attributes = 0;
  bool IsDirectory = false;
  bool Checked = false;
  bool IsDeleted = false;
  double OverwritePercent = 0;
};
using PItemInfo = TItemInfo*;

struct TTreeItemInfo;
using PTreeItemInfo = TTreeItemInfo*;
struct TTreeItemInfo {
  PTreeItemInfo Parent = nullptr;
  IExListPtr SubItems;
  int32_t CheckedChildren = 0;
  PItemInfo Data = nullptr; // not owned
};

// A file below this share of overwritten clusters counts as good.
constexpr double GoodFileThreshold = 5.0;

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
  int64_t Recovered = 0; // written whole
  int64_t Failed = 0;    // an error, or only part of the file could be read
  int64_t Skipped = 0;   // passed over: already there ("Don't save"), or no room for it
  bool NoSpace = false;  // stopped for lack of space on the target
  bool Canceled = false; // stopped by a cancel from a view
};

class TAppContext : public ISupportTargetDir, public ISupportRecover, public ISelector {
public:
  TAppContext();
  ~TAppContext() override;
  TAppContext(const TAppContext&) = delete;
  TAppContext& operator=(const TAppContext&) = delete;

  void Clear();
  void ProcessScan();
  // Whether the last scan was stopped by a cancel: its lists then hold only part of the volume.
  bool ScanCanceled() const { return FScanCanceled; }
  IStreamExPtr GetStream(PTreeItemInfo AInfo);
  PItemInfo ItemInfo(PTreeItemInfo AInfo) const { return AInfo ? AInfo->Data : nullptr; }
  // The nodes right below ANode (the groups for nullptr), in list order: the typed way
  // for views to walk the presentation tree.
  std::vector<PTreeItemInfo> Children(PTreeItemInfo ANode) const;
  std::string GetFullName(PTreeItemInfo AInfo) const;
  bool FindTreeItem(const IExListPtr& AItems, const std::string& AName,
                    PTreeItemInfo& AFinded) const;
  void SetMask(const std::string& AValue) { FMask = AValue.empty() ? "*.*" : AValue; }
  const std::string& Mask() const { return FMask; }

  // "X:\" (a drive of the drive table) or the path of a device or image file.
  char SourceDriveLetter() const { return FSourceDrive.empty() ? '\0' : FSourceDrive[0]; }
  const std::string& SourceDrive() const { return FSourceDrive; }
  void SetSourceDrive(const std::string& AValue) { FSourceDrive = AValue; }
  // The name the volume is opened with: "X:" for a drive root, else the path.
  std::string SourceName() const;

  const IExListPtr& Items() const { return FItems; }
  const IExListPtr& TreeItems() const { return FTreeItems; }
  TDriveMap& DriveMap() { return *FDriveMap; }
  PNTFSVolume Volume() const { return FVolume; }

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

  // ISupportRecover
  void ProcessRecover() override;
  const TRecoverSummary& RecoverSummary() const { return FRecoverSummary; }

  // ISelector; data is a PTreeItemInfo
  bool GetChecked(void* AData) override;
  void SetChecked(void* AData, bool AChecked) override;
  void EnumChildren(void* AParentData, TChildEnumProc AProc, void* AEnumContext) override;
  int32_t GetChildrenChecked(void* AParentData) override;
  int32_t GetChildrenCount(void* AParentData) override;
  void* GetParentData(void* AData) override;
  void IncChildrenChecked(void* AParentData) override;
  void DecChildrenChecked(void* AParentData) override;

  // The tick of a tree node for views: 0 not ticked, 1 ticked with every child
  // ticked, 2 ticked with some child not; and the toggle a click on it makes.
  int CheckState(PTreeItemInfo ANode) { return CheckStateOf(*this, ANode); }
  void ToggleChecked(PTreeItemInfo ANode) { ToggleCheck(*this, ANode); }
  void CheckAll(const IExListPtr& ATreeItems, bool AChecked);
  void SmartCheck(const IExListPtr& ATreeItems);
  bool HasChecked();
  IExListPtr GetCheckedList(int64_t& ACheckedSize);

  void RestoreState(const TIniFile& AIniFile);
  void StoreState(TIniFile& AIniFile);

  void SetDialogs(IContextDialogs* ADialogs) { FDialogs = ADialogs; }

  // Steps of a scan and a recovery, open for tests.
  void OpenVolume();
  void CloseVolume();
  void SweepMft();
  void AnalyzeItems();
  void BuildGroup(PItemInfo AGroup, const std::string& AMask);
  void RecoverItem(PTreeItemInfo ANode);
  static bool HasFreeSpace(const std::string& ADirectory, int64_t ARequired);
  static bool MatchesMask(const std::string& AName, const std::string& AMask);
  // A name read from the disk made safe as one file name.
  static std::string CleanFileName(const std::string& AName);

private:
  PItemInfo NewItemInfo(const IExListPtr& AList, MFT_REF ARef, bool ADeleted, bool ADirectory,
                        const std::string& AName, MFT_REF AParent);
  PTreeItemInfo NewTreeItem(const IExListPtr& AList, PItemInfo AData);
  void DisposeTree(const IExListPtr& AList);
  void FreeItems(const IExListPtr& AList);
  std::string TargetPathOf(PTreeItemInfo ANode) const;
  // The folder of the target at the cleaned names AFolders below it, opened once per
  // recovery; one that is not open when it is missing and ACreate is false.
  const TTargetFolder& TargetFolder(const std::vector<std::string>& AFolders, bool ACreate);
  // The source's own path on this system: a drive's device, or the path itself.
  std::string SourcePath() const;
  void ShowError(const std::string& AText);
  bool AskYesNo(const std::string& AText);

  std::string FSourceDrive;
  std::string FTargetDir;
  IExListPtr FSelectedItems;
  IExListPtr FItems;
  IExListPtr FRootItems;
  IExListPtr FTreeItems;
  std::unique_ptr<TDriveMap> FDriveMap;
  TRestoreMode FRestoreMode = rmTree;
  std::string FMask = "*.*";
  TResolveConflictMode FResolveConflictMode = rcmOvewrite;
  PNTFSVolume FVolume = nullptr;
  IContextDialogs* FDialogs = nullptr;
  TRecoverSummary FRecoverSummary;
  bool FScanCanceled = false;
  // The source file while a recovery runs: never replaced by a recovered file.
  TFileId FSourceId;
  std::map<std::vector<std::string>, TTargetFolder> FTargetFolders;
};

// Said once when a source is shorter than its volume (an image cut short).
std::string ShortSourceText(PNTFSVolume AVolume);

// Lists of the context hold one pointer per item.
template <typename T> T* ListPointer(const IExListEnumeratorPtr& AItems) {
  T* P = nullptr;
  AItems->ReadData(&P);
  return P;
}
