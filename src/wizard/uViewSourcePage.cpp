/*
 * Shows the scanned source as a checkable tree beside a preview panel. Entering forward clears the
 * old tree and runs the context's scan, refusing entry with an error box if it throws; after entry
 * the tree is built recursively from the context's Children, and FNodes maps each widget item to
 * its node. Check state lives in the context: a check-box click or a popup command changes it
 * there, then RefreshChecks copies every node's state back onto its item. Selecting an .eml or
 * .contact file loads its stream into the matching preview; anything else shows the NO DATA page.
 */
#include "uViewSourcePage.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/uException.h"
#include "ntfs/uFSError.h"
#include "preview/uPreviewContactForm.h"
#include "preview/uPreviewEmlForm.h"
#include "progress/uProgressEx.h"

// The tree of the page: a left press on an item's check box goes to the page and
// nowhere else, so it neither selects, expands nor collapses the item.
class TCheckTree final : public QTreeWidget {
public:
  // AOnCheckClick receives the item under a left press on a check box.
  explicit TCheckTree(QWidget* AParent, std::function<void(QTreeWidgetItem*)> AOnCheckClick)
      : QTreeWidget(AParent), FOnCheckClick(std::move(AOnCheckClick)) {}

  // Asks the style where it would draw the check indicator inside the item's rect and tests the
  // point against it; HasCheckIndicator is forced on so the style computes that rect for every
  // item.
  bool IsOnCheckBox(const QPoint& APos) const {
    const QModelIndex Index = indexAt(APos);
    if (!Index.isValid()) return false;
    QStyleOptionViewItem Option;
    initViewItemOption(&Option);
    Option.rect = visualRect(Index);
    Option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect Box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &Option, this);
    return Box.contains(APos);
  }

protected:
  void mousePressEvent(QMouseEvent* AEvent) override {
    // A press of any button on a check box is swallowed; only the left button toggles.
    if (IsOnCheckBox(AEvent->position().toPoint())) {
      if (AEvent->button() == Qt::LeftButton) FOnCheckClick(itemAt(AEvent->position().toPoint()));
      AEvent->accept();
      return;
    }
    QTreeWidget::mousePressEvent(AEvent);
  }
  // The rest of a click on a check box, and a double click on it, must not act either.
  void mouseReleaseEvent(QMouseEvent* AEvent) override {
    if (IsOnCheckBox(AEvent->position().toPoint())) return AEvent->accept();
    QTreeWidget::mouseReleaseEvent(AEvent);
  }
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override {
    if (IsOnCheckBox(AEvent->position().toPoint())) return AEvent->accept();
    QTreeWidget::mouseDoubleClickEvent(AEvent);
  }

private:
  std::function<void(QTreeWidgetItem*)> FOnCheckClick;
};

namespace {

// Context states: 0 unchecked, 1 checked, any other value partly checked.
Qt::CheckState QtState(int AState) {
  return AState == 0 ? Qt::Unchecked : AState == 1 ? Qt::Checked : Qt::PartiallyChecked;
}

QString ChangeTime(int64_t ATime) {
  // 100 ns ticks since 1601, shown in the local time of the user.
  const int64_t Unix = ATime / 10000000 - 11644473600LL;
  const std::time_t T = static_cast<std::time_t>(Unix);
  std::tm Local{};
  // Zero or negative times, and times localtime_r cannot convert, show as unknown.
  if (ATime <= 0 || !::localtime_r(&T, &Local)) return "unknown";
  char Buf[32];
  std::strftime(Buf, sizeof Buf, "%Y-%m-%d %H:%M:%S", &Local);
  return Buf;
}

// Lines: name, size in bytes, overwritten percent to one decimal, change time and original folder.
QString ToolTipOf(const TItemInfo& AItem, const std::string& AFolder) {
  return QString("%1\nSize: %2 bytes\nOverwritten: %3 %\nChanged: %4\nFolder: %5")
      .arg(QString::fromStdString(AItem.Name))
      .arg(AItem.DataSize)
      .arg(AItem.OverwritePercent, 0, 'f', 1)
      .arg(ChangeTime(AItem.ChangeTime))
      .arg(QString::fromStdString(AFolder));
}

} // namespace

// Check-box clicks go to Toggle; the preview stack holds NO DATA at index 0, which tvFilesChange
// falls back to by index.
TViewSourcePage::TViewSourcePage(TAppContext* AContext, QWidget* AParent)
    : TWizardPage(AParent), FContext(AContext) {
  auto Layout = new QVBoxLayout(this);
  auto Caption = new QLabel("Please select files and directories you want to restore", this);
  Caption->setWordWrap(true);
  Layout->addWidget(Caption);
  auto Splitter = new QSplitter(Qt::Horizontal, this);
  FTree = new TCheckTree(Splitter, [this](QTreeWidgetItem* AItem) { Toggle(AItem); });
  FTree->setHeaderHidden(true);
  FTree->setColumnCount(1);
  FTree->setIndentation(19);
  FTree->setSortingEnabled(true);
  FTree->sortByColumn(0, Qt::AscendingOrder);
  FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTree->setContextMenuPolicy(Qt::CustomContextMenu);
  FTree->setMinimumWidth(180);
  auto Panel = new QWidget(Splitter);
  auto PanelLayout = new QVBoxLayout(Panel);
  PanelLayout->setContentsMargins(10, 10, 10, 10);
  FPreviews = new QStackedWidget(Panel);
  auto NoData = new QLabel("NO DATA", FPreviews);
  NoData->setAlignment(Qt::AlignCenter);
  FPreviewContact = new TPreviewContact(FPreviews);
  FPreviewEml = new TPreviewEml(FPreviews);
  FPreviews->addWidget(NoData);
  FPreviews->addWidget(FPreviewContact);
  FPreviews->addWidget(FPreviewEml);
  PanelLayout->addWidget(FPreviews);
  Splitter->addWidget(FTree);
  Splitter->addWidget(Panel);
  Splitter->setStretchFactor(1, 1);
  Splitter->setSizes({253, 500});
  Layout->addWidget(Splitter, 1);

  FPopup = new QMenu(this);
  FPopup->addAction("Select good files only", this, [this] { treeSelectGoodClick(); });
  FPopup->addAction("Select All", this, [this] { treeSelectAllClick(); });
  FPopup->addAction("Deselect All", this, [this] { treeDeselectAllClick(); });
  connect(FTree, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& APos) { FPopup->popup(FTree->viewport()->mapToGlobal(APos)); });
  connect(FTree, &QTreeWidget::itemSelectionChanged, this, [this] { tvFilesChange(); });

  // FErrorBox is the one path scan errors take out of PageBeforeEnter.
  FErrorBox = [this](const QString& AText) {
    QMessageBox::critical(this, QApplication::applicationName(), AText);
  };
}

QTreeWidget* TViewSourcePage::Tree() const {
  return FTree;
}

// Null for an item that AddTreeNodes did not register.
PTreeItemInfo TViewSourcePage::NodeOf(QTreeWidgetItem* AItem) const {
  const auto It = FNodes.find(AItem);
  return It == FNodes.end() ? nullptr : It->second;
}

// Access denied (EACCES or EPERM) gets advice on rights; any other nonzero error adds the path and
// the strerror text; error 0 gives the message alone.
std::string TViewSourcePage::CannotOpenText(const std::string& ASource,
                                            const NoDriveException& AError) {
  if (AError.SystemError == EACCES || AError.SystemError == EPERM)
    return "Quenwick may not read " + ASource +
           ": reading a disk needs more rights than this account has. Start Quenwick as root "
           "(for example with \"pkexec quenwick\") or from an account in the \"disk\" group. "
           "Image files need no such rights.";
  if (AError.SystemError != 0)
    return AError.Message() + " " + ASource + ": " + std::strerror(AError.SystemError);
  return AError.Message();
}

// Cuts at the first dot: mail.backup.eml shows as mail, and a name starting with a dot shows
// empty.
QString TViewSourcePage::ShownName(const std::string& AName) {
  return QString::fromStdString(AName.substr(0, AName.find('.')));
}

void TViewSourcePage::ClearPreviousData() {
  TProgressOperation Operation("Clearing previous data...", 0, "", 100);
  FTree->clearSelection();
  FTree->clear();
  // FNodes is emptied with the tree because its keys are the deleted items.
  FNodes.clear();
}

void TViewSourcePage::PageBeforeEnter(bool AForward, bool& AAllowEnter) {
  TWizardPage::PageBeforeEnter(AForward, AAllowEnter);
  if (!AForward) return;
  ClearPreviousData();
  try {
    // Every forward entry rescans; entering backward keeps the tree as it was.
    FContext->ProcessScan();
  } catch (const NoDriveException& E) {
    AAllowEnter = false;
    FErrorBox(QString::fromStdString(CannotOpenText(FContext->SourceDrive(), E)));
  } catch (const Exception& E) {
    // The volume could not be opened: say so and stay on the page before.
    AAllowEnter = false;
    FErrorBox(QString::fromStdString(E.Message()));
  }
}

void TViewSourcePage::PageAfterEnter(bool AForward) {
  TWizardPage::PageAfterEnter(AForward);
  if (AForward) FillTree();
}

void TViewSourcePage::FillTree() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FTree->setUpdatesEnabled(false);
  // The guard re-enables updates and restores the cursor even if building throws.
  struct TRestore {
    QTreeWidget* Tree;
    ~TRestore() {
      Tree->setUpdatesEnabled(true);
      QApplication::restoreOverrideCursor();
    }
  } Restore{FTree};
  FTree->clear();
  FNodes.clear();
  // The root groups are the context's children of null.
  for (PTreeItemInfo Group : FContext->Children(nullptr))
    AddTreeNodes(nullptr, Group);
  // Making the first root current also selects it, which loads its preview.
  if (QTreeWidgetItem* First = FTree->topLevelItem(0)) {
    First->setExpanded(true);
    FTree->setCurrentItem(First);
  }
}

void TViewSourcePage::AddTreeNodes(QTreeWidgetItem* AParent, PTreeItemInfo ANode) {
  auto Item = AParent ? new QTreeWidgetItem(AParent) : new QTreeWidgetItem(FTree);
  // Ticks go through the context alone: the tree itself may not toggle (Space would).
  Item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  // Every item is registered so NodeOf and RefreshChecks can reach its node.
  FNodes[Item] = ANode;
  // A node without Data gets no text or icon, only a check state.
  if (const PItemInfo Record = ANode->Data) {
    Item->setText(0, ShownName(Record->Name));
    Item->setIcon(
        0, style()->standardIcon(Record->IsDirectory ? QStyle::SP_DirIcon : QStyle::SP_FileIcon));
    if (!Record->IsDirectory)
      Item->setToolTip(0, ToolTipOf(*Record, FContext->OriginalFolder(Record)));
    // Partly claimed by later files: it may not come back whole.
    if (Record->OverwritePercent > 0) Item->setForeground(0, Qt::red);
  }
  Item->setData(0, Qt::CheckStateRole, QtState(FContext->CheckState(ANode)));
  for (PTreeItemInfo Child : FContext->Children(ANode))
    AddTreeNodes(Item, Child);
}

void TViewSourcePage::tvFilesChange() {
  const auto Selected = FTree->selectedItems();
  if (Selected.isEmpty()) return;
  const PTreeItemInfo Node = NodeOf(Selected.first());
  const PItemInfo Record = Node ? Node->Data : nullptr;
  const std::string Name = Record ? Record->Name : std::string();
  const auto Dot = Name.rfind('.');
  const std::string Ext = Dot == std::string::npos ? std::string() : Name.substr(Dot);
  // Extensions are the text after the last dot, compared with case: a.b.eml gives .eml, while
  // a.EML gets no preview.
  if (Record && !Record->IsDirectory && Ext == ".eml") {
    FPreviewEml->LoadFromStream(FContext->GetStream(Node));
    FPreviews->setCurrentWidget(FPreviewEml);
  } else if (Record && !Record->IsDirectory && Ext == ".contact") {
    FPreviewContact->LoadFromStream(FContext->GetStream(Node));
    FPreviews->setCurrentWidget(FPreviewContact);
  } else {
    FPreviews->setCurrentIndex(0);
  }
}

void TViewSourcePage::Toggle(QTreeWidgetItem* AItem) {
  // An item without a node changes nothing in the context, but the checks are still reread.
  if (const PTreeItemInfo Node = NodeOf(AItem)) FContext->ToggleChecked(Node);
  RefreshChecks();
}

void TViewSourcePage::RefreshChecks() {
  // Every item is reread, not only the toggled one, so whatever the context changed elsewhere
  // shows too.
  for (const auto& [Item, Node] : FNodes)
    Item->setData(0, Qt::CheckStateRole, QtState(FContext->CheckState(Node)));
  FTree->viewport()->update();
  if (App()) App()->UpdateStatus();
}

void TViewSourcePage::treeSelectGoodClick() {
  // Each popup command acts on the context's whole item set and then rereads every check.
  FContext->SmartCheck(FContext->TreeItems());
  RefreshChecks();
}

void TViewSourcePage::treeSelectAllClick() {
  FContext->CheckAll(FContext->TreeItems(), true);
  RefreshChecks();
}

void TViewSourcePage::treeDeselectAllClick() {
  FContext->CheckAll(FContext->TreeItems(), false);
  RefreshChecks();
}
