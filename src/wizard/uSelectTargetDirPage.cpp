/*
 * Builds the target page: an editable folder combo with a browse button, two radio groups for
 * restore mode and conflict handling, and a red warning shown while the folder is refused. Every
 * text change re-validates the folder through the context's TargetDirIsValid and refreshes the
 * wizard buttons. Entering forward loads mode, conflict choice and folder from the context;
 * leaving forward writes them back and moves the folder to the top of the combo list. The browse
 * dialog hides folders through the same validity check.
 */
#include "uSelectTargetDirPage.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Between the folder dialog and its file system: a folder the page would refuse is
// not offered at all.
class TTargetFilter final : public QSortFilterProxyModel {
public:
  explicit TTargetFilter(TSelectTargetDirPage* APage) : FPage(APage) {}

protected:
  bool filterAcceptsRow(int ARow, const QModelIndex& AParent) const override {
    auto Files = qobject_cast<QFileSystemModel*>(sourceModel());
    // Any other source model is passed through unfiltered.
    if (!Files) return true;
    const QModelIndex Index = Files->index(ARow, 0, AParent);
    // Files are always kept and only folders are tested, so a refused folder vanishes from the
    // dialog together with everything under it.
    return !Files->isDir(Index) || FPage->ShouldShow(Files->filePath(Index));
  }

private:
  TSelectTargetDirPage* FPage;
};

// One radio button per item, its index as button id, laid out row by row; e.g. three items in two
// columns put ids 0 and 1 on the first row and id 2 below.
QButtonGroup* Choices(QWidget* AParent, QGroupBox* ABox, const QStringList& AItems, int AColumns) {
  auto Group = new QButtonGroup(AParent);
  auto Grid = new QGridLayout(ABox);
  for (int I = 0; I < AItems.size(); ++I) {
    auto Button = new QRadioButton(AItems[I], ABox);
    Group->addButton(Button, I);
    Grid->addWidget(Button, I / AColumns, I % AColumns);
  }
  return Group;
}

} // namespace

TSelectTargetDirPage::TSelectTargetDirPage(ISupportTargetDir* AContext, QWidget* AParent)
    : TWizardPage(AParent), FContext(AContext) {
  auto Layout = new QVBoxLayout(this);
  auto Line = new QHBoxLayout;
  auto Label = new QLabel("Target &dir: ", this);
  Label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FTarget = new QComboBox(this);
  FTarget->setEditable(true);
  // Typed folders enter the list only in PageAfterExit, not while typing.
  FTarget->setInsertPolicy(QComboBox::NoInsert);
  FTarget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  Label->setBuddy(FTarget);
  FBrowse = new QToolButton(this);
  FBrowse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  FBrowse->setToolTip("Click to select script directory");
  Line->addWidget(Label);
  Line->addWidget(FTarget, 1);
  Line->addWidget(FBrowse);
  Layout->addLayout(Line);

  auto ModeBox = new QGroupBox("Restore Mode", this);
  FRestoreMode = Choices(
      this, ModeBox, {"Directory &tree", "One directory for &all files", "Original &folders"}, 2);
  Layout->addWidget(ModeBox);
  auto ConflictBox = new QGroupBox("Action if a file already exists in the target directory", this);
  FResolveConflict = Choices(this, ConflictBox,
                             {"Ove&write existing files",
                              "&Rename the saved file (add a number to the end of the file name)",
                              "D&on't save the file"},
                             1);
  Layout->addWidget(ConflictBox);
  FWarning = new QLabel("Please select a different destination disk for saving the recovered "
                        "files. You cannot save them on the source disk.",
                        this);
  FWarning->setWordWrap(true);
  QPalette Red = FWarning->palette();
  Red.setColor(QPalette::WindowText, Qt::red);
  FWarning->setPalette(Red);
  FWarning->hide();
  Layout->addWidget(FWarning);
  Layout->addStretch(1);

  connect(FTarget, &QComboBox::currentTextChanged, this, [this] { editTargetScriptDirChange(); });
  connect(FBrowse, &QToolButton::clicked, this, [this] { btnTargetScriptDirClick(); });
}

// Empty text is refused before the context is asked.
bool TSelectTargetDirPage::GetAllowNext() {
  const QString Text = FTarget->currentText();
  return !Text.isEmpty() && FContext->TargetDirIsValid(Text.toStdString());
}

bool TSelectTargetDirPage::ShouldShow(const QString& APath) {
  return FContext->TargetDirIsValid(APath.toStdString());
}

void TSelectTargetDirPage::editTargetScriptDirChange() {
  // The warning shows for any refused folder, the empty one included.
  FWarning->setVisible(!GetAllowNext());
  if (App()) App()->UpdateStatus();
}

void TSelectTargetDirPage::PageBeforeEnter(bool AForward, bool& AAllowEnter) {
  TWizardPage::PageBeforeEnter(AForward, AAllowEnter);
  if (!AForward) return;
  const TRestoreMode Mode = FContext->GetRestoreMode();
  // Ids follow the label order: 0 tree, 1 one directory, 2 original folders; any mode other than
  // tree or original shows as id 1.
  FRestoreMode->button(Mode == rmTree ? 0 : Mode == rmOriginal ? 2 : 1)->setChecked(true);
  const int Conflict = FContext->GetResolveConflictMode();
  // A stored value outside 0 to 2 falls back to id 0, overwrite.
  FResolveConflict->button(Conflict >= 0 && Conflict <= 2 ? Conflict : 0)->setChecked(true);
  const QString Dir = QString::fromStdString(FContext->GetTargetDir());
  // "/" is what an empty folder becomes once the context has added its delimiter.
  FTarget->setEditText(Dir == "/" ? QString() : Dir);
  // Called directly because setEditText emits no change signal when the text is already the same.
  editTargetScriptDirChange();
}

void TSelectTargetDirPage::PageAfterExit(bool AForward) {
  TWizardPage::PageAfterExit(AForward);
  if (!AForward) return;
  const QString Text = FTarget->currentText();
  FContext->SetTargetDir(Text.toStdString());
  const int Mode = FRestoreMode->checkedId();
  // Reverse of the mapping on entry; no checked button (id -1) maps to tree.
  FContext->SetRestoreMode(Mode == 1 ? rmFlat : Mode == 2 ? rmOriginal : rmTree);
  // checkedId is -1 when nothing is checked; clamping gives 0, overwrite.
  FContext->SetResolveConflictMode(
      static_cast<TResolveConflictMode>(std::max(FResolveConflict->checkedId(), 0)));
  // The list holds the folders of this run; a folder used again trades places with
  // the first entry.
  const int Found = FTarget->findText(Text, Qt::MatchFixedString);
  if (Found < 0) {
    FTarget->insertItem(0, Text);
  } else if (Found > 0) {
    const QString First = FTarget->itemText(0);
    FTarget->setItemText(0, FTarget->itemText(Found));
    FTarget->setItemText(Found, First);
  }
  FTarget->setEditText(Text);
}

// Opens at the current text; only an accepted dialog with a selection replaces the combo text and
// re-validates it.
void TSelectTargetDirPage::btnTargetScriptDirClick() {
  // Not the native dialog: only Qt's own can be told which folders to hide.
  QFileDialog Dialog(this, "Select the target directory", FTarget->currentText());
  Dialog.setFileMode(QFileDialog::Directory);
  Dialog.setOption(QFileDialog::ShowDirsOnly);
  Dialog.setOption(QFileDialog::DontUseNativeDialog);
  // The filter asks this page's ShouldShow for each folder row.
  Dialog.setProxyModel(new TTargetFilter(this));
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return;
  FTarget->setEditText(Dialog.selectedFiles().first());
  editTargetScriptDirChange();
}
