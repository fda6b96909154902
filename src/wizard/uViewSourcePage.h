#pragma once
// The third page: entering it scans the volume; the deleted messages and contacts
// found are shown as a tree with check boxes under "Contacts" and "Mail", the selected
// one previewed beside it. Only a left click on a check box ticks, and such a click
// neither selects, expands nor collapses.
#include <functional>
#include <unordered_map>

#include "context/uAppContext.h"
#include "ntfs/uFSError.h"
#include "uWizardPage.h"

class QMenu;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TPreviewContact;
class TPreviewEml;
class TCheckTree;

class TViewSourcePage final : public TWizardPage {
  Q_OBJECT
public:
  explicit TViewSourcePage(TAppContext* AContext, QWidget* AParent = nullptr);

  std::string GetTitle() override { return "Explorer of deleted objects"; }
  std::string GetDescription() override { return "View and select deleted objects for recovery"; }
  bool GetAllowNext() override { return FContext->HasChecked(); }
  void PageBeforeEnter(bool AForward, bool& AAllowEnter) override;
  void PageAfterEnter(bool AForward) override;

  // Where a failed opening of the volume is told; a message box unless set.
  void SetErrorBox(std::function<void(const QString&)> ABox) { FErrorBox = std::move(ABox); }

  void treeSelectGoodClick();
  void treeSelectAllClick();
  void treeDeselectAllClick();

  QTreeWidget* Tree() const;
  QMenu* Popup() const { return FPopup; }
  QStackedWidget* Previews() const { return FPreviews; }
  TPreviewEml* PreviewEml() const { return FPreviewEml; }
  TPreviewContact* PreviewContact() const { return FPreviewContact; }
  PTreeItemInfo NodeOf(QTreeWidgetItem* AItem) const;
  // What the user reads when the source cannot be opened; a lack of rights is said in
  // plain words with the way out.
  static std::string CannotOpenText(const std::string& ASource, const NoDriveException& AError);
  // The text a tree node shows: the name cut before its first full stop.
  static QString ShownName(const std::string& AName);

private:
  void ClearPreviousData();
  void FillTree();
  void AddTreeNodes(QTreeWidgetItem* AParent, PTreeItemInfo ANode);
  void tvFilesChange();
  void RefreshChecks();
  void Toggle(QTreeWidgetItem* AItem);

  TAppContext* FContext;
  TCheckTree* FTree = nullptr;
  QStackedWidget* FPreviews = nullptr;
  TPreviewEml* FPreviewEml = nullptr;
  TPreviewContact* FPreviewContact = nullptr;
  QMenu* FPopup = nullptr;
  std::unordered_map<QTreeWidgetItem*, PTreeItemInfo> FNodes;
  std::function<void(const QString&)> FErrorBox;
};
