/*
 * Builds the source-selection page: a list with the offered drives first and then the remembered
 * image files, each row carrying its source path, an image flag and a partition number in item
 * data roles. Adding an image probes it through TSourceDisk, asks for a partition when a
 * whole-disk image holds several NTFS ones, moves it to the front of the history and rebuilds the
 * list. The list is rebuilt only while FDriveListChanged is set, which image additions and device
 * arrival or removal set. WizardRun loads the image history and context state from history.ini,
 * WizardStop writes them back, and leaving forward copies the selection into the context.
 */
#include "uSelectSourceDrivePage.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ntfs/uDiskUtils.h"
#include "ntfs/uNTFSNode.h"
#include "ntfs/uNTFSVolume.h"
#include "support/uIniFile.h"
#include "support/uQuenwickErrorMessage.h"
#include "support/uSysPath.h"
#include "uSelectPartitionDialog.h"

namespace {
// Item data roles: the source path (drive root or absolute image path), whether the row is an
// image, and the partition number.
constexpr int CSourceRole = Qt::UserRole;
constexpr int CImageRole = Qt::UserRole + 1;
constexpr int CPartitionRole = Qt::UserRole + 2;
// Cap on remembered images, both in FImages and in the Image1 to Image20 keys of the history file.
constexpr int CMaxImages = 20;

// Floppy, optical and network types get their own icons; every other type falls back to a
// hard-disk icon.
QIcon DriveIcon(QStyle* AStyle, TDriveType AType) {
  // Theme icons where the desktop has them, the style's own otherwise.
  switch (AType) {
  case dtFloppy:
    return QIcon::fromTheme("drive-removable-media", AStyle->standardIcon(QStyle::SP_DriveFDIcon));
  case dtCDROM:
    return QIcon::fromTheme("drive-optical", AStyle->standardIcon(QStyle::SP_DriveCDIcon));
  case dtNetwork:
    return QIcon::fromTheme("network-server", AStyle->standardIcon(QStyle::SP_DriveNetIcon));
  default:
    return QIcon::fromTheme("drive-harddisk", AStyle->standardIcon(QStyle::SP_DriveHDIcon));
  }
}

// Whether a stream holds an NTFS volume the engine can open.
bool HoldsNtfs(IStreamExPtr AStream) {
  // A stream that throws any std::exception while opening counts as holding no volume, as does one
  // that opens with Initialized false.
  try {
    return TVolumeRef::Open(std::move(AStream))->Initialized;
  } catch (const std::exception&) {
    return false;
  }
}
} // namespace

// Lays out caption, list and Add button, then installs the default image picker, drive refresh and
// partition picker; the setters in the header replace these after construction.
TSelectSourceDrivePage::TSelectSourceDrivePage(TAppContext* AContext, QWidget* AParent)
    : TWizardPage(AParent), FContext(AContext) {
  auto Layout = new QVBoxLayout(this);
  FCaption = new QLabel("Please select drive you want to restore files from.", this);
  FCaption->setWordWrap(true);
  Layout->addWidget(FCaption);
  FDrives = new QTreeWidget(this);
  FDrives->setHeaderHidden(true);
  FDrives->setRootIsDecorated(false);
  FDrives->setIndentation(27);
  FDrives->setIconSize(QSize(24, 24));
  FDrives->setSelectionBehavior(QAbstractItemView::SelectRows);
  FDrives->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Layout->addWidget(FDrives, 1);
  auto Buttons = new QHBoxLayout;
  FAddImage = new QPushButton("Add image file...", this);
  Buttons->addWidget(FAddImage);
  Buttons->addStretch(1);
  Layout->addLayout(Buttons);

  // Each selection change lets the wizard re-ask GetAllowNext through UpdateStatus; App() is
  // checked because it may be null.
  connect(FDrives, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (App()) App()->UpdateStatus();
  });
  FPickImage = [this] {
    return QFileDialog::getOpenFileName(
        this, "Add image file", QString(),
        "Disk and volume images (*.img *.raw *.dd *.bin *.ntfs *.E01 *.Ex01 *.vhd *.vhdx "
        "*.vmdk *.qcow2);;All files (*)");
  };
  // The default refresh calls RefreshDriveTable; ListenWizardMessage runs it on device changes
  // before the list is rebuilt.
  FRefresh = [] { RefreshDriveTable(); };
  connect(FAddImage, &QPushButton::clicked, this, [this] {
    const QString Path = FPickImage();
    if (Path.isEmpty()) return;
    // Only NoNtfs gets a warning: Canceled means the partition choice was dismissed, and Added
    // already shows and selects the image.
    if (TryAddImage(Path) == TAddResult::NoNtfs)
      QMessageBox::warning(this, "Add image file",
                           Path + " holds no NTFS volume that Quenwick can read.");
  });
  FPickPartition = [this](const QString& APath, const std::vector<TSourcePartition>& AParts) {
    return TSelectPartitionDialog::Choose(this, APath, AParts);
  };
}

// FillDriveList selects a row whenever the list has one, so Next is refused only for an empty list
// or a cleared selection.
bool TSelectSourceDrivePage::GetAllowNext() {
  return !FDrives->selectedItems().isEmpty();
}

QString TSelectSourceDrivePage::SelectedSource() const {
  const auto Selected = FDrives->selectedItems();
  return Selected.isEmpty() ? QString() : Selected.first()->data(0, CSourceRole).toString();
}

// Drive rows never set the partition role, so toInt on the empty value gives 0 for them, as for
// bare-volume images.
int TSelectSourceDrivePage::SelectedPartition() const {
  const auto Selected = FDrives->selectedItems();
  return Selected.isEmpty() ? 0 : Selected.first()->data(0, CPartitionRole).toInt();
}

// Returns early unless the flag is set, so re-entering the page keeps the user's selection; drives
// come first, then images newest first.
void TSelectSourceDrivePage::FillDriveList() {
  if (!FDriveListChanged) return;
  FDrives->clear();
  for (const TVolumeInformationRecord* Drive : OfferedDrives()) {
    auto Item = new QTreeWidgetItem(FDrives);
    Item->setText(0, QString::fromStdString(DriveDisplayName(*Drive)));
    Item->setIcon(0, DriveIcon(style(), Drive->DriveType));
    Item->setData(0, CSourceRole, QString::fromStdString(Drive->RootPathName));
  }
  // Images are offered while their files are there.
  for (const QString& Image : FImages) {
    // A missing image file is skipped but stays in FImages, so it is still saved and reappears if
    // the file comes back.
    if (!QFileInfo(Image).isFile()) continue;
    auto Item = new QTreeWidgetItem(FDrives);
    // An image absent from the map is a bare volume and gets partition 0.
    const int Partition = FImagePartitions.value(Image, 0);
    Item->setText(0, QString::fromStdString(
                         SourceDisplayName(QFileInfo(Image).fileName().toStdString(), Partition)));
    Item->setToolTip(0, Image);
    Item->setData(0, CPartitionRole, Partition);
    Item->setIcon(0, QIcon::fromTheme("media-optical", style()->standardIcon(QStyle::SP_FileIcon)));
    Item->setData(0, CSourceRole, Image);
    Item->setData(0, CImageRole, true);
  }
  // With no rows both the list and its caption are hidden.
  FDrives->setVisible(FDrives->topLevelItemCount() > 0);
  FCaption->setVisible(FDrives->isVisible());
  // Selection is restored before the flag is cleared, so every rebuild ends with a row selected
  // when there is one.
  SelectRememberedDrive();
  FDriveListChanged = false;
}

// Images match on both path and partition; e.g. a remembered image with partition 2 does not match
// the same file's row with partition 5.
void TSelectSourceDrivePage::SelectRememberedDrive() {
  const QString Remembered = QString::fromStdString(FContext->SourceDrive());
  for (int I = 0; I < FDrives->topLevelItemCount(); ++I) {
    QTreeWidgetItem* Item = FDrives->topLevelItem(I);
    const QString Source = Item->data(0, CSourceRole).toString();
    // A drive matches by its letter, exactly: a remembered "c:\" matches none.
    const bool Match = Item->data(0, CImageRole).toBool()
                           ? Source == Remembered && Item->data(0, CPartitionRole).toInt() ==
                                                         FContext->SourcePartition()
                           : !Remembered.isEmpty() && Source.at(0) == Remembered.at(0);
    if (Match) {
      FDrives->setCurrentItem(Item);
      return;
    }
  }
  // No match, including an empty remembered source, selects the first row.
  if (FDrives->topLevelItemCount() > 0) FDrives->setCurrentItem(FDrives->topLevelItem(0));
}

// Both NoNtfs and Canceled give false.
bool TSelectSourceDrivePage::AddImage(const QString& APath) {
  return TryAddImage(APath) == TAddResult::Added;
}

// All probing happens before any state changes, so a failed or canceled add leaves the history,
// the partition map and the context as they were.
TSelectSourceDrivePage::TAddResult TSelectSourceDrivePage::TryAddImage(const QString& APath) {
  // The absolute path is the key in FImages and FImagePartitions, so one file reached by two
  // relative paths stays one entry.
  const QString Path = QFileInfo(APath).absoluteFilePath();
  int Partition = 0;
  try {
    const TSourceDisk Disk(Path.toStdString());
    // A bare volume is checked whole and keeps partition 0; a partitioned disk keeps only the
    // entries its table marks NTFS.
    if (Disk.BareVolume()) {
      if (!HoldsNtfs(Disk.Disk())) return TAddResult::NoNtfs;
    } else {
      std::vector<TSourcePartition> Ntfs;
      for (TSourcePartition& P : Disk.Partitions())
        if (P.Ntfs) Ntfs.push_back(std::move(P));
      if (Ntfs.empty()) return TAddResult::NoNtfs;
      // One NTFS partition is taken without asking; with entries numbered 2 and 5 the picker
      // answers one of those numbers, or 0 when dismissed.
      Partition = Ntfs.size() == 1 ? Ntfs.front().Entry.Number : FPickPartition(Path, Ntfs);
      if (Partition == 0) return TAddResult::Canceled;
      // A partition the table marks NTFS must still open as a volume before it is accepted.
      if (!HoldsNtfs(Disk.VolumeStream(Partition))) return TAddResult::NoNtfs;
    }
  } catch (const std::exception&) {
    // A file that does not open, a damaged table or container.
    return TAddResult::NoNtfs;
  }
  // Re-adding an image as a bare volume drops the partition it had.
  if (Partition > 0)
    FImagePartitions.insert(Path, Partition);
  else
    FImagePartitions.remove(Path);
  // Removing before prepending moves a known image to the front instead of duplicating it; entries
  // beyond twenty drop off the end.
  FImages.removeAll(Path);
  FImages.prepend(Path);
  while (FImages.size() > CMaxImages)
    FImages.removeLast();
  // The new image becomes the remembered source, so the rebuild below selects it through
  // SelectRememberedDrive.
  FContext->SetSourceDrive(Path.toStdString());
  FContext->SetSourcePartition(Partition);
  FDriveListChanged = true;
  FillDriveList();
  return TAddResult::Added;
}

// The base class sees every message first; only device arrival and completed removal go further.
void TSelectSourceDrivePage::ListenWizardMessage(TWizardMessage& AMessage) {
  TWizardPage::ListenWizardMessage(AMessage);
  if (AMessage.Msg != WM_DEVICECHANGE ||
      (AMessage.WParam != DBT_DEVICEARRIVAL && AMessage.WParam != DBT_DEVICEREMOVECOMPLETE))
    return;
  FRefresh();
  FDriveListChanged = true;
  // An inactive page leaves the flag set and rebuilds on its next forward entry.
  if (IsActive()) FillDriveList();
}

void TSelectSourceDrivePage::PageAfterEnter(bool AForward) {
  TWizardPage::PageAfterEnter(AForward);
  if (AForward) FillDriveList();
}

void TSelectSourceDrivePage::PageBeforeExit(bool AForward, bool& AAllowExit) {
  TWizardPage::PageBeforeExit(AForward, AAllowExit);
  if (AForward) {
    // Copied only when leaving forward, so going back keeps the earlier choice in the context.
    FContext->SetSourceDrive(SelectedSource().toStdString());
    FContext->SetSourcePartition(SelectedPartition());
  }
}

std::string TSelectSourceDrivePage::HistoryFileName() const {
  return AnnouncePath(AppDataDir() + "/history.ini", '*');
}

void TSelectSourceDrivePage::WizardRun(IWizardApplication* AApp) {
  TWizardPage::WizardRun(AApp);
  try {
    // Context state is restored first; the images are then read from keys Image1 to Image20, and
    // empty keys are skipped so gaps close up.
    const TIniFile Ini(HistoryFileName());
    FContext->RestoreState(Ini);
    FImages.clear();
    FImagePartitions.clear();
    for (int I = 1; I <= CMaxImages; ++I) {
      const std::string Key = "Image" + std::to_string(I);
      const std::string Image = Ini.ReadString("Images", Key, "");
      if (Image.empty()) continue;
      FImages << QString::fromStdString(Image);
      const auto Partition = Ini.ReadInteger("Images", Key + "Partition", 0);
      // Partition numbers outside 1 to 1048576 are ignored, leaving that image a bare volume.
      if (Partition > 0 && Partition <= (1 << 20))
        FImagePartitions.insert(FImages.back(), static_cast<int>(Partition));
    }
  } catch (...) {
    // A missing or damaged history leaves the defaults; nothing to tell the user.
  }
}

void TSelectSourceDrivePage::WizardStop(IWizardApplication* AApp) {
  TWizardPage::WizardStop(AApp);
  try {
    TIniFile Ini(HistoryFileName());
    FContext->StoreState(Ini);
    // All twenty keys are written, with empty strings and 0 past the list's end, so keys left from
    // a longer list are cleared.
    for (int I = 1; I <= CMaxImages; ++I) {
      const std::string Key = "Image" + std::to_string(I);
      Ini.WriteString("Images", Key,
                      I <= FImages.size() ? FImages[I - 1].toStdString() : std::string());
      Ini.WriteInteger("Images", Key + "Partition",
                       I <= FImages.size() ? FImagePartitions.value(FImages[I - 1], 0) : 0);
    }
  } catch (...) {
    // Choices that cannot be saved are simply not saved.
  }
}
