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

namespace {
constexpr int CSourceRole = Qt::UserRole;
constexpr int CImageRole = Qt::UserRole + 1;
constexpr int CMaxImages = 20;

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

// Whether a file holds an NTFS volume the engine can open.
bool HoldsNtfs(const std::string& APath) {
  try {
    TVolumeRef Volume(NTFSVolumeInit(APath));
    return Volume->Initialized;
  } catch (const std::exception&) {
    return false;
  }
}
} // namespace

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

  connect(FDrives, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (App()) App()->UpdateStatus();
  });
  FPickImage = [this] {
    return QFileDialog::getOpenFileName(
        this, "Add image file", QString(),
        "Disk images (*.img *.raw *.dd *.bin *.ntfs);;All files (*)");
  };
  FRefresh = [] { RefreshDriveTable(); };
  connect(FAddImage, &QPushButton::clicked, this, [this] {
    const QString Path = FPickImage();
    if (Path.isEmpty()) return;
    if (!AddImage(Path))
      QMessageBox::warning(this, "Add image file",
                           Path + " holds no NTFS volume that Quenwick can read.");
  });
}

bool TSelectSourceDrivePage::GetAllowNext() {
  return !FDrives->selectedItems().isEmpty();
}

QString TSelectSourceDrivePage::SelectedSource() const {
  const auto Selected = FDrives->selectedItems();
  return Selected.isEmpty() ? QString() : Selected.first()->data(0, CSourceRole).toString();
}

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
    if (!QFileInfo(Image).isFile()) continue;
    auto Item = new QTreeWidgetItem(FDrives);
    Item->setText(0, QFileInfo(Image).fileName());
    Item->setToolTip(0, Image);
    Item->setIcon(0, QIcon::fromTheme("media-optical", style()->standardIcon(QStyle::SP_FileIcon)));
    Item->setData(0, CSourceRole, Image);
    Item->setData(0, CImageRole, true);
  }
  FDrives->setVisible(FDrives->topLevelItemCount() > 0);
  FCaption->setVisible(FDrives->isVisible());
  SelectRememberedDrive();
  FDriveListChanged = false;
}

void TSelectSourceDrivePage::SelectRememberedDrive() {
  const QString Remembered = QString::fromStdString(FContext->SourceDrive());
  for (int I = 0; I < FDrives->topLevelItemCount(); ++I) {
    QTreeWidgetItem* Item = FDrives->topLevelItem(I);
    const QString Source = Item->data(0, CSourceRole).toString();
    // A drive matches by its letter, exactly: a remembered "c:\" matches none.
    const bool Match = Item->data(0, CImageRole).toBool()
                           ? Source == Remembered
                           : !Remembered.isEmpty() && Source.at(0) == Remembered.at(0);
    if (Match) {
      FDrives->setCurrentItem(Item);
      return;
    }
  }
  if (FDrives->topLevelItemCount() > 0) FDrives->setCurrentItem(FDrives->topLevelItem(0));
}

bool TSelectSourceDrivePage::AddImage(const QString& APath) {
  const QString Path = QFileInfo(APath).absoluteFilePath();
  if (!HoldsNtfs(Path.toStdString())) return false;
  FImages.removeAll(Path);
  FImages.prepend(Path);
  while (FImages.size() > CMaxImages)
    FImages.removeLast();
  FContext->SetSourceDrive(Path.toStdString());
  FDriveListChanged = true;
  FillDriveList();
  return true;
}

void TSelectSourceDrivePage::ListenWizardMessage(TWizardMessage& AMessage) {
  TWizardPage::ListenWizardMessage(AMessage);
  if (AMessage.Msg != WM_DEVICECHANGE ||
      (AMessage.WParam != DBT_DEVICEARRIVAL && AMessage.WParam != DBT_DEVICEREMOVECOMPLETE))
    return;
  FRefresh();
  FDriveListChanged = true;
  if (IsActive()) FillDriveList();
}

void TSelectSourceDrivePage::PageAfterEnter(bool AForward) {
  TWizardPage::PageAfterEnter(AForward);
  if (AForward) FillDriveList();
}

void TSelectSourceDrivePage::PageBeforeExit(bool AForward, bool& AAllowExit) {
  TWizardPage::PageBeforeExit(AForward, AAllowExit);
  if (AForward) FContext->SetSourceDrive(SelectedSource().toStdString());
}

std::string TSelectSourceDrivePage::HistoryFileName() const {
  return AnnouncePath(AppDataDir() + "/history.ini", '*');
}

void TSelectSourceDrivePage::WizardRun(IWizardApplication* AApp) {
  TWizardPage::WizardRun(AApp);
  try {
    const TIniFile Ini(HistoryFileName());
    FContext->RestoreState(Ini);
    FImages.clear();
    for (int I = 1; I <= CMaxImages; ++I) {
      const std::string Image = Ini.ReadString("Images", "Image" + std::to_string(I), "");
      if (!Image.empty()) FImages << QString::fromStdString(Image);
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
    for (int I = 1; I <= CMaxImages; ++I)
      Ini.WriteString("Images", "Image" + std::to_string(I),
                      I <= FImages.size() ? FImages[I - 1].toStdString() : std::string());
  } catch (...) {
    // Choices that cannot be saved are simply not saved.
  }
}
