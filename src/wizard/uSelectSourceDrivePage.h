#pragma once
// The second page: the local NTFS volumes and the image files the user added, one of
// which becomes the source. It also loads the user's saved choices when the wizard
// starts and saves them when it ends.
#include <QHash>
#include <QStringList>
#include <functional>
#include <vector>

#include "context/uAppContext.h"
#include "ntfs/uSourceDisk.h"
#include "uWizardPage.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The device-change notice as the pages hear it, and its two kinds.
constexpr uint32_t WM_DEVICECHANGE = 0x0219;
constexpr uintptr_t DBT_DEVICEARRIVAL = 0x8000;
constexpr uintptr_t DBT_DEVICEREMOVECOMPLETE = 0x8004;

class TSelectSourceDrivePage final : public TWizardPage {
  Q_OBJECT
public:
  explicit TSelectSourceDrivePage(TAppContext* AContext, QWidget* AParent = nullptr);

  std::string GetTitle() override { return "Select source disk"; }
  std::string GetDescription() override {
    return "Select the disk where the deleted files were located";
  }
  bool GetAllowNext() override;
  bool NeedToListenMessages() override { return true; }
  void ListenWizardMessage(TWizardMessage& AMessage) override;
  void PageAfterEnter(bool AForward) override;
  void PageBeforeExit(bool AForward, bool& AAllowExit) override;
  void WizardRun(IWizardApplication* AApp) override;
  void WizardStop(IWizardApplication* AApp) override;

  // Adds an image file to the list (remembered with the choices), selects it and
  // makes it the one chosen; false when the file holds no NTFS volume. A whole-disk
  // image or container is read through its table: its one NTFS partition, or the one
  // the partition picker chooses when it holds several.
  bool AddImage(const QString& APath);
  enum class TAddResult { Added, NoNtfs, Canceled };
  TAddResult TryAddImage(const QString& APath);
  // Which of several NTFS partitions to read (0: none, canceled); a dialog unless set.
  using TPartitionPicker =
      std::function<int(const QString& APath, const std::vector<TSourcePartition>& AParts)>;
  void SetPartitionPicker(TPartitionPicker APicker) { FPickPartition = std::move(APicker); }
  // Where "Add image file..." asks for a file; a file dialog unless set.
  void SetImagePicker(std::function<QString()> APicker) { FPickImage = std::move(APicker); }
  // The drive table's refresh; the system's unless set (tests give a table of their own).
  void SetDriveRefresh(std::function<void()> ARefresh) { FRefresh = std::move(ARefresh); }

  QTreeWidget* Drives() const { return FDrives; }
  QLabel* Caption() const { return FCaption; }
  QPushButton* AddImageButton() const { return FAddImage; }
  // The source the selected entry names: "X:\" for a drive, the path for an image.
  QString SelectedSource() const;
  // The partition of the selected image to read; 0 for a drive or a bare volume.
  int SelectedPartition() const;

private:
  void FillDriveList();
  void SelectRememberedDrive();
  std::string HistoryFileName() const;

  TAppContext* FContext;
  bool FDriveListChanged = true;
  QStringList FImages;
  // The partition chosen in each whole-disk image; images without one are bare volumes.
  QHash<QString, int> FImagePartitions;
  QLabel* FCaption = nullptr;
  QTreeWidget* FDrives = nullptr;
  QPushButton* FAddImage = nullptr;
  std::function<QString()> FPickImage;
  TPartitionPicker FPickPartition;
  std::function<void()> FRefresh;
};
