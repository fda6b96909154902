// The main window with its five pages, and the source-drive page: the whole road on the
// sample volume from the start page to the files written, the caption, the feedback page
// on closing, the box for errors nobody handled, image files and the saved choices.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <stdexcept>

#include "context/uAppContext.h"
#include "foundation/uMemoryEx.h"
#include "preview/uPreviewContactForm.h"
#include "preview/uPreviewEmlForm.h"
#include "progress/uProgressEx.h"
#include "progress/uProgressExForm.h"
#include "qt_test_support.h"
#include "support/uQuenwickErrorMessage.h"
#include "test_support.h"
#include "wizard/uMain.h"
#include "wizard/uRestorePage.h"
#include "wizard/uSelectPartitionDialog.h"
#include "wizard/uSelectSourceDrivePage.h"
#include "wizard/uSelectTargetDirPage.h"
#include "wizard/uViewSourcePage.h"

namespace {

// A main window over its own context and data folder, with the browser replaced.
struct TMainWindow {
  // Data is a fresh temporary folder that this window uses as its data folder.
  TTempDir Data;
  TAppContext Context;
  // The window records the URLs it asks to open here, instead of launching a browser.
  QStringList Opened;
  std::unique_ptr<TfMain> Main;

  // This view is registered with ProgressEx so the test can watch the scan's progress window.
  std::shared_ptr<TProgressExFormView> Progress = std::make_shared<TProgressExFormView>();

  TMainWindow() {
    // The data folder is set before TfMain is built, so the saved choices are read from it and
    // written to it.
    SetAppDataDir(Data.Path);
    ProgressEx::AddView(Progress);
    Main = std::make_unique<TfMain>(&Context);
    Progress->SetMainWindow(Main.get());
    Main->SetUrlOpener([this](const QString& AUrl) { Opened << AUrl; });
    // The drive refresh is replaced by a no-op, so a refresh does nothing during these tests.
    Main->SourcePage()->SetDriveRefresh([] {});
    Main->show();
  }
  ~TMainWindow() {
    // Teardown runs in the reverse order of setup. The window goes first, then progress is shut
    // down and its view removed. Last, the data folder is cleared so later tests do not use this
    // one.
    Main.reset();
    ProgressEx::Shutdown();
    ProgressEx::RemoveView(Progress);
    SetAppDataDir("");
  }
  void Next() { QTest::mouseClick(Main->NextButton(), Qt::LeftButton); }
  QString Title() const { return Main->TitleLabel()->text(); }
};

} // namespace

class TWizardMainTest : public QObject {
  Q_OBJECT
private slots:
  void cleanup() { QCOMPARE(MemoryEx::AllocatedBytes(), int64_t(0)); }

  void TheWholeRoadOnTheSampleVolume() {
    TTempDir Out;
    TMainWindow W;
    QCOMPARE(W.Main->windowTitle(), QString("Quenwick v."));
    QCOMPARE(W.Title(), QString("Quenwick"));
    QVERIFY(W.Main->LogoColumn()->isVisible());
    // The logo column is 200 pixels wide.
    QCOMPARE(W.Main->LogoColumn()->width(), 200);
    QCOMPARE(W.Main->minimumSize(), QSize(655, 555));
    W.Next();
    QCOMPARE(W.Title(), QString("Select source disk"));
    // An NTFS image is accepted, and it becomes the selected source.
    QVERIFY(W.Main->SourcePage()->AddImage(QString::fromStdString(FixturePath("sample.img"))));
    QCOMPARE(W.Main->SourcePage()->SelectedSource().toStdString(), FixturePath("sample.img"));

    // The scan runs on entering the explorer, in the progress window.
    QStringList ProgressRows;
    // A timer with interval 0 fires whenever events are processed, including during the scan
    // inside the Next click. That lets it sample the progress form's rows while the form is
    // visible.
    QTimer Watch;
    QObject::connect(&Watch, &QTimer::timeout, [&] {
      if (TProgressExForm* Form = W.Progress->Form(); Form && Form->isVisible())
        for (int I = 0; I < Form->Items()->topLevelItemCount(); ++I)
          ProgressRows << Form->Items()->topLevelItem(I)->text(0);
    });
    Watch.start(0);
    W.Next();
    Watch.stop();
    QCOMPARE(W.Title(), QString("Explorer of deleted objects"));
    QVERIFY(!ProgressRows.isEmpty());
    // Once the scan ends, the progress form is either gone or hidden.
    QVERIFY(!W.Progress->Form() || !W.Progress->Form()->isVisible());

    TViewSourcePage* Explorer = W.Main->ExplorerPage();
    QTreeWidget* Tree = Explorer->Tree();
    QTreeWidgetItem* Mail = Tree->findItems("Mail", Qt::MatchExactly).first();
    Mail->setExpanded(true);
    QTreeWidgetItem* Plain = nullptr;
    for (int I = 0; I < Mail->childCount(); ++I)
      if (Mail->child(I)->text(0) == "plain") Plain = Mail->child(I);
    QVERIFY(Plain);
    QVERIFY(!W.Main->NextButton()->isEnabled());
    QTreeWidgetItem* Current = Tree->currentItem();
    // The click lands where the style draws Plain's check box.
    QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {}, CheckBoxOf(Tree, Plain));
    QCOMPARE(Plain->checkState(0), Qt::Checked);
    QCOMPARE(Mail->checkState(0), Qt::PartiallyChecked);
    QCOMPARE(Tree->currentItem(), Current);
    QVERIFY(W.Main->NextButton()->isEnabled());

    // A click on the name previews the message, then a contact.
    QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {},
                      Tree->visualItemRect(Plain).center() + QPoint(40, 0));
    const auto& Rows = Explorer->PreviewEml()->Model().Rows();
    QCOMPARE(Rows.size(), size_t(3));
    QCOMPARE(Rows[0].Value, std::string("Martin Keller <martin.keller@example.org>"));
    QCOMPARE(Rows[1].Caption, std::string("To"));
    QCOMPARE(Rows[2].Value, std::string("Quarterly figures - draft for Thursday"));
    QVERIFY(Explorer->PreviewEml()->Body()->toPlainText().startsWith("Hi Anna,"));
    QTreeWidgetItem* Contacts = Tree->findItems("Contacts", Qt::MatchExactly).first();
    Contacts->setExpanded(true);
    QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {},
                      Tree->visualItemRect(Contacts->child(0)).center() + QPoint(40, 0));
    // The contact preview shows four tabs.
    QCOMPARE(Explorer->PreviewContact()->Tabs()->count(), 4);
    QVERIFY(!Explorer->PreviewContact()->Model().Sheets()[0].Rows.empty());

    // "Select good files only", from the popup.
    QAction* Good = nullptr;
    for (QAction* A : Explorer->Popup()->actions())
      if (A->text().remove('&') == "Select good files only") Good = A;
    QVERIFY(Good);
    Good->trigger();
    // Each entry pairs a relative path such as "Mail/plain" with the file's MFT record address.
    std::vector<std::pair<std::string, uint64_t>> Chosen; // path under the target, record
    for (QTreeWidgetItem* Group : {Contacts, Mail})
      for (int I = 0; I < Group->childCount(); ++I) {
        QTreeWidgetItem* File = Group->child(I);
        const PItemInfo Info = Explorer->NodeOf(File)->Data;
        // Each file's tick must match whether its overwritten share is below GoodFileThreshold.
        QCOMPARE(File->checkState(0) == Qt::Checked, Info->OverwritePercent < GoodFileThreshold);
        if (File->checkState(0) == Qt::Checked)
          Chosen.emplace_back(Group->text(0).toStdString() + "/" + Info->Name,
                              uint64_t(Info->MFTNumber.Address()));
      }
    // More than two good files are needed so the restore writes several files.
    QVERIFY(Chosen.size() > 2);

    W.Next();
    QCOMPARE(W.Title(), QString("Target directory"));
    W.Main->TargetPage()->TargetCombo()->setEditText(QString::fromStdString(Out.Path));
    W.Next();
    QCOMPARE(W.Title(), QString("Restore data"));
    QTextEdit* LogView = W.Main->RestorePage()->Log();
    QStringList Log;
    // Each text block is one line of the restore log.
    for (QTextBlock B = LogView->document()->begin(); B.isValid(); B = B.next())
      Log << B.text();
    QVERIFY(Log.first().startsWith("Recovering..."));
    QVERIFY(LogView->document()->begin().begin().fragment().charFormat().font().bold());
    QCOMPARE(Log[Log.size() - 2], QString("Recovery completed."));
    QCOMPARE(Log.last(), QString::fromStdString("Report: " + Out.Path + "/quenwick-report.xml"));
    // There is one line per restored file, plus the opening line, the completion line and the
    // report line. Ten files would therefore give 13 lines.
    QCOMPARE(Log.size(), int(Chosen.size()) + 3);
    for (const auto& [Name, Record] : Chosen) {
      const std::string Path = Out.Path + "/" + Name;
      // Each file must have exactly one "Create <path> (" line.
      QVERIFY2(Log.filter(QString::fromStdString("Create " + Path + " (")).size() == 1,
               Path.c_str());
      // The restored bytes must equal what icat reads from the sample image for the same MFT
      // record.
      QCOMPARE(ReadFileBytes(Path),
               RunCommand("icat '" + FixturePath("sample.img") + "' " + std::to_string(Record)));
    }
  }

  void AFirstStartWritesNothingToTheDataFolder() {
    TTempDir Home;
    // This data folder does not exist yet.
    const std::string Data = Home.Path + "/Quenwick";
    SetAppDataDir(Data);
    {
      TAppContext Context;
      TfMain Main(&Context);
      Main.SetUrlOpener([](const QString&) {});
      Main.SourcePage()->SetDriveRefresh([] {});
      Main.GoNextPage();
      QVERIFY(Main.SourcePage()->AddImage(QString::fromStdString(FixturePath("sample.img"))));
    }
    ProgressEx::Shutdown();
    SetAppDataDir("");
    // The choices of this run are not kept: there was no folder to keep them in.
    QVERIFY(!std::filesystem::exists(Data));
  }

  void ClosingOpensTheFeedbackPageOnce() {
    TMainWindow W;
    W.Main->close();
    // The second close must not open the page a second time.
    W.Main->close();
    QCOMPARE(W.Opened.size(), 1);
    QVERIFY(W.Opened.first().startsWith("https://"));
    QVERIFY(W.Opened.first().endsWith("/like.html?action=events"));
  }

  void AnErrorNobodyHandledIsShownAndTheProgramGoesOn() {
    QStringList Shown;
    TQuenwickApplication::SetErrorHandler([&Shown](const QString& AText) { Shown << AText; });
    // The exception is thrown from a queued callback, and it must reach the application's error
    // handler instead of ending the program. QTRY_COMPARE keeps processing events until the text
    // arrives or a timeout passes.
    QTimer::singleShot(0, qApp, [] { throw std::runtime_error("the preview could not be read"); });
    QTRY_COMPARE(Shown, QStringList{"the preview could not be read"});
    // The handler is reset so later errors do not write into this function's local list.
    TQuenwickApplication::SetErrorHandler({});
  }

  void ImagesAndChoicesAreRememberedBetweenRuns() {
    TTempDir Images;
    const std::string Image = Images.Path + "/disk.img";
    std::filesystem::copy_file(FixturePath("sample.img"), Image);
    // A file of 8192 'x' bytes is not NTFS, so AddImage rejects it.
    TTempFile NotNtfs(TBytes(8192, 'x'));
    {
      TMainWindow W;
      QVERIFY(!W.Main->SourcePage()->AddImage(QString::fromStdString(NotNtfs.Path())));
      QVERIFY(W.Main->SourcePage()->AddImage(QString::fromStdString(Image)));
      W.Next();
      W.Next(); // the source page leaves with the image chosen
      QCOMPARE(W.Context.SourceDrive(), Image);
      // The next run starts from what this one leaves in the data folder.
      W.Main.reset();
      TAppContext Again;
      // The second run uses the same data folder as the first.
      SetAppDataDir(W.Data.Path);
      TfMain Next(&Again);
      Next.SetUrlOpener([](const QString&) {});
      // As soon as the main window is built, the new context already holds the saved source.
      QCOMPARE(Again.SourceDrive(), Image);
      Next.GoNextPage();
      QCOMPARE(Next.SourcePage()->SelectedSource().toStdString(), Image);
      // A device arriving while the page is shown rebuilds the list at once.
      int Refreshed = 0;
      Next.SourcePage()->SetDriveRefresh([&Refreshed] { ++Refreshed; });
      TWizardMessage Arrival{WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0, 0};
      // The arrival message triggers exactly one refresh, and the message with the other value
      // triggers none. Refreshed therefore ends at 1.
      Next.WndProc(Arrival);
      TWizardMessage Other{WM_DEVICECHANGE, 0x0007, 0, 0};
      Next.WndProc(Other);
      QCOMPARE(Refreshed, 1);
      QCOMPARE(Next.SourcePage()->SelectedSource().toStdString(), Image);
      // Once the file is gone it is no longer offered.
      std::filesystem::remove(Image);
      // Once the image file is removed, an arrival rebuilds the list without it. Nothing is
      // selected and Next is off.
      Next.WndProc(Arrival);
      QVERIFY(Next.SourcePage()->SelectedSource().isEmpty());
      QVERIFY(!Next.NextButton()->isEnabled());
    }
  }

  void WholeDiskImagesAskWhichPartitionWhenTheyHoldSeveral() {
    const QString Gpt = QString::fromStdString(FixturePath("gpt-disk.vhdx"));
    const QString Mbr = QString::fromStdString(FixturePath("mbr-disk.img"));
    TMainWindow W;
    W.Next();
    TSelectSourceDrivePage* Page = W.Main->SourcePage();
    QList<int> Offered;
    int Answer = 0, Asked = 0;
    // The picker records the partition numbers it is offered and returns Answer. An answer of 0
    // makes TryAddImage report Canceled.
    Page->SetPartitionPicker([&](const QString&, const std::vector<TSourcePartition>& AParts) {
      ++Asked;
      Offered.clear();
      for (const TSourcePartition& P : AParts)
        Offered << P.Entry.Number;
      return Answer;
    });
    // Only the NTFS partitions are offered; a cancel adds nothing.
    QVERIFY(Page->TryAddImage(Gpt) == TSelectSourceDrivePage::TAddResult::Canceled);
    // Only NTFS partitions 1 and 2 are offered.
    QCOMPARE(Offered, (QList<int>{1, 2}));
    QVERIFY(Page->SelectedSource() != Gpt);
    Answer = 2;
    QVERIFY(Page->AddImage(Gpt));
    QCOMPARE(Page->SelectedSource(), Gpt);
    QCOMPARE(Page->SelectedPartition(), 2);
    QCOMPARE(W.Context.SourcePartition(), 2);
    QCOMPARE(Page->Drives()->currentItem()->text(0), QString("gpt-disk.vhdx, partition 2"));
    // A disk with one NTFS partition takes it without asking.
    QVERIFY(Page->AddImage(Mbr));
    // Asked was raised once for the cancel and once for the answer of 2, so it stays at 2. The MBR
    // disk did not ask.
    QCOMPARE(Asked, 2);
    // Partition 6 is the MBR disk's only NTFS partition.
    QCOMPARE(Page->SelectedPartition(), 6);
    // Back to the container: the scan reads its second partition, the sample volume.
    for (int I = 0; I < Page->Drives()->topLevelItemCount(); ++I)
      if (Page->Drives()->topLevelItem(I)->data(0, Qt::UserRole).toString() == Gpt)
        Page->Drives()->setCurrentItem(Page->Drives()->topLevelItem(I));
    W.Next();
    QCOMPARE(W.Title(), QString("Explorer of deleted objects"));
    QCOMPARE(W.Context.SourceDrive(), Gpt.toStdString());
    QCOMPARE(W.Context.SourcePartition(), 2);
    TAppContext Bare;
    Bare.SetSourceDrive(FixturePath("sample.img"));
    // The bare sample image is scanned for comparison. An equal item count shows that partition 2
    // of the container is the sample volume.
    QVERIFY(Bare.ProcessScan());
    QCOMPARE(W.Context.Items().size(), Bare.Items().size());
  }

  void TheChosenPartitionIsRememberedBetweenRuns() {
    const QString Gpt = QString::fromStdString(FixturePath("gpt-disk.img"));
    TMainWindow W;
    W.Next();
    W.Main->SourcePage()->SetPartitionPicker(
        [](const QString&, const std::vector<TSourcePartition>&) { return 1; });
    QVERIFY(W.Main->SourcePage()->AddImage(Gpt));
    // The window is destroyed so it saves the chosen partition before the second run.
    W.Main.reset();
    TAppContext Again;
    SetAppDataDir(W.Data.Path);
    TfMain Next(&Again);
    Next.SetUrlOpener([](const QString&) {});
    QCOMPARE(Again.SourcePartition(), 1);
    Next.GoNextPage();
    QCOMPARE(Next.SourcePage()->SelectedSource(), Gpt);
    QCOMPARE(Next.SourcePage()->SelectedPartition(), 1);
    QCOMPARE(Next.SourcePage()->Drives()->currentItem()->text(0),
             QString("gpt-disk.img, partition 1"));
  }

  void ThePartitionDialogListsNumberSizeAndLabel() {
    // The disk's partitions are listed and filtered down to the NTFS ones, as the page would offer
    // them.
    const TSourceDisk Disk(FixturePath("gpt-disk.img"));
    std::vector<TSourcePartition> Ntfs;
    for (const TSourcePartition& P : Disk.Partitions())
      if (P.Ntfs) Ntfs.push_back(P);
    TSelectPartitionDialog Dialog("gpt-disk.img", Ntfs);
    QTreeWidget* List = Dialog.List();
    QCOMPARE(List->topLevelItemCount(), 2);
    QCOMPARE(List->topLevelItem(0)->text(0), QString("1"));
    // Column 1 gives the size with one decimal in binary units.
    QCOMPARE(List->topLevelItem(0)->text(1), QString("8.0 MiB"));
    QCOMPARE(List->topLevelItem(1)->text(2), QString("Sample"));
    // The first row is selected from the start.
    QCOMPARE(Dialog.SelectedPartition(), 1);
    List->setCurrentItem(List->topLevelItem(1));
    QCOMPARE(Dialog.SelectedPartition(), 2);
    QPushButton* Ok = Dialog.Buttons()->button(QDialogButtonBox::Ok);
    QVERIFY(Ok->isEnabled());
    List->clearSelection();
    // With no selection, the chosen partition is 0 and Ok is disabled.
    QCOMPARE(Dialog.SelectedPartition(), 0);
    QVERIFY(!Ok->isEnabled());
  }
};

int main(int argc, char** argv) {
  // A TQuenwickApplication is created here instead of using QTEST_MAIN, so the tests run under its
  // error handler, which one test relies on.
  TQuenwickApplication App(argc, argv);
  TWizardMainTest Test;
  return QTest::qExec(&Test, argc, argv);
}

#include "test_wizard_main.moc"
