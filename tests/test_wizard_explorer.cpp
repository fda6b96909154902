// The explorer page on the sample volume: the scan on entry, the sorted tree with its
// red files, ticks by a real click on a check box, previews, the popup's commands, and
// a source that cannot be opened.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <cerrno>
#include <filesystem>
#include <unistd.h>

#include "context/uAppContext.h"
#include "foundation/uMemoryEx.h"
#include "preview/uPreviewContactForm.h"
#include "preview/uPreviewEmlForm.h"
#include "progress/uProgressEx.h"
#include "test_support.h"
#include "wizard/uViewSourcePage.h"
#include "wizard/uWizardMain.h"

namespace {

class TFirstPage final : public TWizardPage {
public:
  bool GetAllowNext() override { return true; }
  std::string GetTitle() override { return "First"; }
  std::string GetDescription() override { return "The page before"; }
};

class TLastPage final : public TWizardPage {
public:
  std::string GetTitle() override { return "Last"; }
  std::string GetDescription() override { return "The page after"; }
};

struct TExplorerWizard {
  TAppContext Context;
  TFirstPage First;
  TViewSourcePage Explorer{&Context};
  TLastPage Last;
  QStringList Errors;
  std::unique_ptr<TWizardMain> Host = std::make_unique<TWizardMain>();

  explicit TExplorerWizard(const std::string& ASource) {
    Context.SetSourceDrive(ASource);
    Explorer.SetErrorBox([this](const QString& AText) { Errors << AText; });
    for (IWizardPage* P : std::initializer_list<IWizardPage*>{&First, &Explorer, &Last})
      Host->AddPage(P);
    Host->show();
    Host->Run();
    QTest::mouseClick(Host->NextButton(), Qt::LeftButton);
  }
  ~TExplorerWizard() {
    Host.reset();
    ProgressEx::Shutdown();
  }
  QTreeWidget* Tree() const { return Explorer.Tree(); }
  QTreeWidgetItem* Group(const QString& AName) const {
    const auto Found = Tree()->findItems(AName, Qt::MatchExactly);
    return Found.isEmpty() ? nullptr : Found.first();
  }
  QTreeWidgetItem* File(const QString& AGroup, const QString& AName) const {
    QTreeWidgetItem* G = Group(AGroup);
    for (int I = 0; G && I < G->childCount(); ++I)
      if (G->child(I)->text(0) == AName) return G->child(I);
    return nullptr;
  }
  // Where the tree draws an item's check box, as a user would aim at it.
  QPoint CheckBoxOf(QTreeWidgetItem* AItem) const {
    Tree()->scrollToItem(AItem);
    QStyleOptionViewItem Option;
    Option.initFrom(Tree());
    Option.rect = Tree()->visualItemRect(AItem);
    Option.features |= QStyleOptionViewItem::HasCheckIndicator;
    return Tree()
        ->style()
        ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &Option, Tree())
        .center();
  }
  void ClickCheckBox(QTreeWidgetItem* AItem) {
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, CheckBoxOf(AItem));
  }
  void ClickText(QTreeWidgetItem* AItem) {
    const QRect R = Tree()->visualItemRect(AItem);
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {},
                      QPoint(R.right() - 5, R.center().y()));
  }
  Qt::CheckState State(QTreeWidgetItem* AItem) const { return AItem->checkState(0); }
};

QStringList ChildTexts(QTreeWidgetItem* AItem) {
  QStringList Out;
  for (int I = 0; I < AItem->childCount(); ++I)
    Out << AItem->child(I)->text(0);
  return Out;
}

} // namespace

class TWizardExplorerTest : public QObject {
  Q_OBJECT
private slots:
  void cleanup() { QCOMPARE(MemoryEx::AllocatedBytes(), int64_t(0)); }

  // The sample volume holds two groups, and they come out in alphabetical order, Contacts before
  // Mail.
  void EnteringScansAndShowsTheSortedTree() {
    TExplorerWizard W(FixturePath("sample.img"));
    QCOMPARE(W.Host->CurrentPage(), static_cast<IWizardPage*>(&W.Explorer));
    QCOMPARE(W.Tree()->topLevelItemCount(), 2);
    QCOMPARE(W.Tree()->topLevelItem(0)->text(0), QString("Contacts"));
    QCOMPARE(W.Tree()->topLevelItem(1)->text(0), QString("Mail"));
    // The children of a group are sorted by name in ascending order.
    QCOMPARE(ChildTexts(W.Group("Mail")),
             (QStringList{"invitation", "invoice", "keys", "photos", "plain", "receipt-2019",
                          "scan-0012", "spring-sale"}));
    QCOMPARE(ChildTexts(W.Group("Contacts")).size(), 4);
    // Only the partly overwritten message is red.
    for (int I = 0; I < W.Group("Mail")->childCount(); ++I) {
      QTreeWidgetItem* F = W.Group("Mail")->child(I);
      // Two booleans are compared, so this passes only when a file is red exactly if it is the
      // partly overwritten one.
      QCOMPARE(F->foreground(0).color() == QColor(Qt::red), F->text(0) == "scan-0012");
    }
    // The overwritten share appears in the tool tip with one decimal.
    QVERIFY(W.File("Mail", "scan-0012")->toolTip(0).contains("Overwritten: 23.8 %"));
    // Where each file lived: a folder in use, and a deleted one.
    QVERIFY(W.File("Mail", "scan-0012")->toolTip(0).endsWith("\nFolder: /Users/anna/Mail/Inbox"));
    QVERIFY(W.File("Mail", "receipt-2019")->toolTip(0).endsWith("\nFolder: /Users/anna/Mail/Old"));
    // The first group is selected and expanded: no preview yet, nothing ticked.
    QVERIFY(W.Tree()->topLevelItem(0)->isExpanded());
    // Index 0 of the preview stack is the page that is shown while no file is selected.
    QCOMPARE(W.Explorer.Previews()->currentIndex(), 0);
    // Next stays disabled while no file is ticked.
    QVERIFY(!W.Host->NextButton()->isEnabled());
  }

  void AClickOnACheckBoxTicksWithoutSelecting() {
    TExplorerWizard W(FixturePath("sample.img"));
    W.Group("Mail")->setExpanded(true);
    // The current item is kept here so the test can show later that ticking does not move the
    // selection.
    QTreeWidgetItem* Selected = W.Tree()->currentItem();
    QTreeWidgetItem* Plain = W.File("Mail", "plain");
    W.ClickCheckBox(Plain);
    QCOMPARE(W.State(Plain), Qt::Checked);
    // The group's state follows from its children: one file of eight ticked makes the group
    // PartiallyChecked.
    QCOMPARE(W.State(W.Group("Mail")), Qt::PartiallyChecked);
    QCOMPARE(W.Tree()->currentItem(), Selected);
    // One ticked file is enough for Next to be enabled.
    QVERIFY(W.Host->NextButton()->isEnabled());
    // The group's box: a partly ticked group unticks everything; an unticked one ticks all.
    W.ClickCheckBox(W.Group("Mail"));
    QCOMPARE(W.State(Plain), Qt::Unchecked);
    QVERIFY(!W.Host->NextButton()->isEnabled());
    W.ClickCheckBox(W.Group("Mail"));
    QCOMPARE(W.State(W.Group("Mail")), Qt::Checked);
    QCOMPARE(W.State(W.File("Mail", "keys")), Qt::Checked);
    // A click on the group's check box does not collapse the group.
    QVERIFY(W.Group("Mail")->isExpanded());
    // Keys cannot tick.
    W.Tree()->setCurrentItem(W.File("Contacts", "Carol Nguyen"));
    // Space would toggle the current item's check box under the default item delegate. Here it
    // must leave the contact unticked.
    QTest::keyClick(W.Tree(), Qt::Key_Space);
    QCOMPARE(W.State(W.File("Contacts", "Carol Nguyen")), Qt::Unchecked);
  }

  void SelectingAFilePreviewsIt() {
    TExplorerWizard W(FixturePath("sample.img"));
    W.Group("Mail")->setExpanded(true);
    // A click on the name selects the file, and the preview stack switches to the message preview.
    W.ClickText(W.File("Mail", "plain"));
    QCOMPARE(W.Explorer.Previews()->currentWidget(),
             static_cast<QWidget*>(W.Explorer.PreviewEml()));
    const auto& Rows = W.Explorer.PreviewEml()->Model().Rows();
    // The preview has three header rows, with the sender in row 0 and the subject in row 2.
    QCOMPARE(Rows.size(), size_t(3));
    QCOMPARE(Rows[0].Value, std::string("Martin Keller <martin.keller@example.org>"));
    QCOMPARE(Rows[2].Value, std::string("Quarterly figures - draft for Thursday"));
    QVERIFY(W.Explorer.PreviewEml()->Body()->toPlainText().startsWith("Hi Anna,"));
    // Selecting a file for preview does not tick it.
    QVERIFY(W.State(W.File("Mail", "plain")) == Qt::Unchecked);
    W.ClickText(W.File("Contacts", "Carol Nguyen"));
    QCOMPARE(W.Explorer.Previews()->currentWidget(),
             static_cast<QWidget*>(W.Explorer.PreviewContact()));
    QVERIFY(!W.Explorer.PreviewContact()->Model().Sheets()[0].Rows.empty());
    // Selecting a group goes back to the empty page at index 0.
    W.ClickText(W.Group("Mail"));
    QCOMPARE(W.Explorer.Previews()->currentIndex(), 0);
  }

  void ThePopupTicksGoodFilesAllOrNone() {
    TExplorerWizard W(FixturePath("sample.img"));
    // The popup's slots are called directly rather than through the menu. The menu's texts and
    // their order are checked separately at the end of the test.
    W.Explorer.treeSelectGoodClick();
    // The partly overwritten file is the only one that "good files" leaves out.
    QCOMPARE(W.State(W.File("Mail", "scan-0012")), Qt::Unchecked);
    QCOMPARE(W.State(W.File("Mail", "plain")), Qt::Checked);
    // Mail is partly ticked because one of its files was left out. Contacts is fully ticked
    // because all of its files are good.
    QCOMPARE(W.State(W.Group("Mail")), Qt::PartiallyChecked);
    QCOMPARE(W.State(W.Group("Contacts")), Qt::Checked);
    QVERIFY(W.Host->NextButton()->isEnabled());
    W.Explorer.treeDeselectAllClick();
    QVERIFY(!W.Host->NextButton()->isEnabled());
    W.Explorer.treeSelectAllClick();
    QCOMPARE(W.State(W.Group("Mail")), Qt::Checked);
    QStringList Commands;
    for (QAction* A : W.Explorer.Popup()->actions())
      Commands << A->text();
    QCOMPARE(Commands, (QStringList{"Select good files only", "Select All", "Deselect All"}));
  }

  void ASourceThatCannotBeOpenedKeepsTheWizardWhereItWas() {
    // This path cannot be opened, so entering the explorer fails. The wizard then stays on the
    // first page, and exactly one error text is reported: the path followed by the system's text
    // for the error.
    TExplorerWizard W("/nonexistent/disk.img");
    QCOMPARE(W.Host->CurrentPage(), static_cast<IWizardPage*>(&W.First));
    QCOMPARE(
        W.Errors,
        QStringList{"Drive is not available. /nonexistent/disk.img: No such file or directory"});
  }

  void ALackOfRightsIsSaidInPlainWords() {
    // The message is built straight from an access-denied exception, without opening any device.
    const std::string Text = TViewSourcePage::CannotOpenText(
        "/dev/sdb1", NoDriveException("Drive is not available.", EACCES));
    QVERIFY(Text.find("may not read /dev/sdb1") != std::string::npos);
    QVERIFY(Text.find("pkexec quenwick") != std::string::npos);
    QVERIFY(Text.find("\"disk\" group") != std::string::npos);
    // For root the access check passes on every device, so the live check is skipped.
    if (::geteuid() != 0) {
      // A device this account may not open, where the machine has one.
      for (const char* Device : {"/dev/sda", "/dev/vda", "/dev/nvme0n1"})
        if (std::filesystem::exists(Device) && ::access(Device, R_OK) != 0) {
          TExplorerWizard W(Device);
          QCOMPARE(W.Errors.size(), 1);
          QVERIFY(W.Errors.first().contains("pkexec"));
          break;
        }
    }
  }
};

// QTEST_MAIN supplies a main that creates the application object and runs every private slot as a
// test.
QTEST_MAIN(TWizardExplorerTest)
#include "test_wizard_explorer.moc"
