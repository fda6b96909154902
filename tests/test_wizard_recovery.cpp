// The target and restore pages in the wizard frame, on the sample volume: the choices
// reach the context, the recovery runs on entering the last page and its log fills;
// a folder on the source volume is refused; Cancel in the progress window stops a run.
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <filesystem>

#include "context/uAppContext.h"
#include "foundation/uMemoryEx.h"
#include "progress/uProgressExForm.h"
#include "support/uIniFile.h"
#include "test_support.h"
#include "wizard/uRestorePage.h"
#include "wizard/uSelectTargetDirPage.h"
#include "wizard/uWizardMain.h"

namespace {

// Allows Next unconditionally, so the wizard can step forward from it onto the target page; this
// makes the target page's PageBeforeEnter run as it would after a real preceding page.
class TFirstPage final : public TWizardPage {
public:
  bool GetAllowNext() override { return true; }
  std::string GetTitle() override { return "First"; }
  std::string GetDescription() override { return "The page before"; }
};

// First page, target page, restore page over a context that has scanned AImage and
// ticked every file; the progress window registered as at start-up.
struct TRecoveryWizard {
  TAppContext Context;
  // Registered with ProgressEx in the constructor and removed in the destructor; the cancel test
  // reads its Form() to find the window while a copy runs.
  std::shared_ptr<TProgressExFormView> Progress = std::make_shared<TProgressExFormView>();
  TFirstPage First;
  TSelectTargetDirPage Target{&Context};
  TRestorePage Restore{&Context};
  std::unique_ptr<TWizardMain> Host = std::make_unique<TWizardMain>();

  // The scan and CheckAll come before the pages are added, so by the time the restore page runs,
  // every scanned item is ticked. Pages are added in order First, Target, Restore, which is the
  // order Next walks them.
  explicit TRecoveryWizard(const std::string& AImage) {
    Context.SetSourceDrive(FixturePath(AImage));
    Context.ProcessScan();
    Context.CheckAll(Context.TreeItems(), true);
    ProgressEx::AddView(Progress);
    Progress->SetMainWindow(Host.get());
    for (IWizardPage* P : std::initializer_list<IWizardPage*>{&First, &Target, &Restore})
      Host->AddPage(P);
    Host->show();
    Host->Run();
  }
  // Tears down in the reverse of set-up: the host that the view was given as main window goes
  // first, then progress is shut down, and only then is the view unregistered.
  ~TRecoveryWizard() {
    Host.reset();
    ProgressEx::Shutdown();
    ProgressEx::RemoveView(Progress);
  }
  // Clicks the real button so that the host's own page-change handling runs, including the target
  // page's exit and the restore page's entry.
  void Next() { QTest::mouseClick(Host->NextButton(), Qt::LeftButton); }
  // Returns one entry per text block of the restore page's log, so each logged line is one list
  // element.
  QStringList LogLines() const {
    QStringList Out;
    for (QTextBlock B = Restore.Log()->document()->begin(); B.isValid(); B = B.next())
      Out << B.text();
    return Out;
  }
  // Checks only the first matching block and only the colour of its first fragment; if no block
  // has exactly this text, it returns false.
  bool LineIsRed(const QString& AText) const {
    for (QTextBlock B = Restore.Log()->document()->begin(); B.isValid(); B = B.next())
      if (B.text() == AText)
        return B.begin().fragment().charFormat().foreground().color() == QColor(Qt::red);
    return false;
  }
};

} // namespace

class TWizardRecoveryTest : public QObject {
  Q_OBJECT
private slots:
  // Runs after every test slot: each test must end with all MemoryEx allocations freed, including
  // those made by its wizard and context.
  void cleanup() { QCOMPARE(MemoryEx::AllocatedBytes(), int64_t(0)); }

  void TheTargetPageRefusesTheSourceDriveAndKeepsItsList() {
    TAppContext Context;
    Context.SetSourceDrive("C:\\");
    TSelectTargetDirPage Page(&Context);
    bool Allow = true;
    // Allow is passed in as true and is not checked afterwards; only the page's own state is
    // tested.
    Page.PageBeforeEnter(true, Allow);
    // A first run: no folder yet, so the warning shows and Next is off.
    QVERIFY(!Page.GetAllowNext());
    QVERIFY(!Page.Warning()->isHidden());
    QCOMPARE(Page.RestoreMode()->checkedId(), 0);
    QCOMPARE(Page.ResolveConflict()->checkedId(), 0);
    struct TCase {
      const char* Text;
      bool Allowed;
    } Cases[] = {{"D:\\Out", true},
                 {"c:\\Out", false},
                 {"C:\\Out", false},
                 {"Out", true},
                 {"\\\\server\\share\\x", true}};
    // For each case, the warning is hidden exactly when Next is allowed, and ShouldShow agrees.
    // Both "c:\Out" and "C:\Out" are refused against the source "C:\", so the drive comparison
    // ignores case, while relative and UNC paths pass.
    for (const auto& C : Cases) {
      Page.TargetCombo()->setEditText(C.Text);
      QCOMPARE(Page.GetAllowNext(), C.Allowed);
      QCOMPARE(Page.Warning()->isHidden(), C.Allowed);
      QCOMPARE(Page.ShouldShow(C.Text), C.Allowed);
    }
    // Leaving by Next hands the choices over; a folder used again swaps with the first.
    for (const char* Dir : {"D:\\A", "D:\\B", "d:\\a"}) {
      Page.TargetCombo()->setEditText(Dir);
      Page.RestoreMode()->button(1)->setChecked(true);
      Page.ResolveConflict()->button(2)->setChecked(true);
      Page.PageAfterExit(true);
    }
    // The stored target is the text as typed with "/" appended, even after a backslash path.
    QCOMPARE(Context.GetTargetDir(), std::string("d:\\a/"));
    QCOMPARE(Context.GetRestoreMode(), rmFlat);
    QCOMPARE(Context.GetResolveConflictMode(), rcmDontSave);
    QCOMPARE(Page.TargetCombo()->count(), 2);
    QCOMPARE(Page.TargetCombo()->itemText(0), QString("D:\\A"));
    QCOMPARE(Page.TargetCombo()->itemText(1), QString("D:\\B"));
  }

  // The context and ini file live in an inner block, so both are destroyed before the file's text
  // is read at the check below.
  void TheThirdModeRebuildsOriginalFoldersAndIsStoredAsTwo() {
    TTempDir Dir;
    const std::string Ini = Dir.Path + "/history.ini";
    {
      TAppContext Context;
      TSelectTargetDirPage Page(&Context);
      bool Allow = true;
      Page.PageBeforeEnter(true, Allow);
      QCOMPARE(Page.RestoreMode()->buttons().size(), 3);
      QCOMPARE(Page.RestoreMode()->button(2)->text(), QString("Original &folders"));
      Page.TargetCombo()->setEditText("/media/out");
      Page.RestoreMode()->button(2)->setChecked(true);
      Page.PageAfterExit(true);
      QCOMPARE(Context.GetRestoreMode(), rmOriginal);
      TIniFile File(Ini);
      Context.StoreState(File);
    }
    // The third radio button is written as Mode=2 on its own line, and a fresh context reading
    // that file gets rmOriginal back and checks button 2.
    QVERIFY(ReadText(Ini).find("\nMode=2\n") != std::string::npos);
    TAppContext Context;
    Context.RestoreState(TIniFile(Ini));
    QCOMPARE(Context.GetRestoreMode(), rmOriginal);
    TSelectTargetDirPage Page(&Context);
    bool Allow = true;
    Page.PageBeforeEnter(true, Allow);
    QCOMPARE(Page.RestoreMode()->checkedId(), 2);
  }

  void ThePickerHidesFoldersOnTheSourceVolume() {
    // QSKIP with the returned reason whenever mounting cannot be done here.
    if (const std::string Why = MountsUnavailable(); !Why.empty()) QSKIP(Why.c_str());
    TTempDir Images, Sibling;
    const std::string Image = Images.Path + "/disk.img";
    std::filesystem::copy_file(FixturePath("sample.img"), Image);
    TImageMount Mount;
    // An empty string from NtfsOnFile means the mount succeeded.
    QCOMPARE(Mount.NtfsOnFile(Image), std::string());
    TAppContext Context;
    Context.SetSourceDrive(Image);
    TSelectTargetDirPage Page(&Context);
    Page.TargetCombo()->setEditText(QString::fromStdString(Sibling.Path));
    const QString Parent =
        QString::fromStdString(std::filesystem::path(Mount.Point()).parent_path());
    // The temp folder and the mount point must share one parent, so the dialog's listing of that
    // parent would show both unless the mount is filtered out.
    QCOMPARE(QString::fromStdString(std::filesystem::path(Sibling.Path).parent_path()), Parent);
    const QString MountName =
        QString::fromStdString(std::filesystem::path(Mount.Point()).filename());
    const QString SiblingName =
        QString::fromStdString(std::filesystem::path(Sibling.Path).filename());

    // The dialog's folder model fills in the background: look until both folders are
    // known to it, then read what the dialog offers.
    QStringList Offered;
    bool Loaded = false;
    QTimer Look;
    // Fires every 20 ms inside the dialog's own event loop. If the dialog has no QFileSystemModel
    // behind its proxy, it rejects the dialog with Loaded still false, so the test fails instead
    // of hanging.
    QObject::connect(&Look, &QTimer::timeout, [&] {
      auto Dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!Dialog) return;
      auto Proxy = qobject_cast<QSortFilterProxyModel*>(Dialog->proxyModel());
      auto Files = Proxy ? qobject_cast<QFileSystemModel*>(Proxy->sourceModel()) : nullptr;
      if (!Files) return Dialog->reject();
      const QModelIndex Folder = Files->index(Parent);
      if (!Files->index(Mount.Point().c_str()).isValid() ||
          !Files->index(Sibling.Path.c_str()).isValid()) {
        // Until both folders have indexes, it asks the model to load more children of the parent
        // and waits for the next tick.
        Files->fetchMore(Folder);
        return;
      }
      Loaded = true;
      const QModelIndex Shown = Proxy->mapFromSource(Folder);
      for (int I = 0; I < Proxy->rowCount(Shown); ++I)
        Offered << Proxy->index(I, 0, Shown).data().toString();
      Dialog->reject();
    });
    Look.start(20);
    // A guard: after 10 s any modal window is closed, so a dialog that never loads cannot block
    // the run.
    QTimer::singleShot(10000, [] {
      if (QWidget* Modal = QApplication::activeModalWidget()) Modal->close();
    });
    // Returns only after the dialog is closed by one of the timers above.
    Page.btnTargetScriptDirClick();
    Look.stop();
    QVERIFY(Loaded);
    QVERIFY(Offered.contains(SiblingName));
    QVERIFY(!Offered.contains(MountName));
    // Typed in by hand, it is refused with the warning.
    Page.TargetCombo()->setEditText(QString::fromStdString(Mount.Point()));
    QVERIFY(!Page.GetAllowNext());
    QVERIFY(!Page.Warning()->isHidden());
  }

  void NextFromTheTargetPageRecoversAndLogsEveryFile() {
    TTempDir Dir;
    TRecoveryWizard W("sample.img");
    W.Next();
    // An existing folder off the source volume is enough to enable Next.
    W.Target.TargetCombo()->setEditText(QString::fromStdString(Dir.Path));
    QVERIFY(W.Host->NextButton()->isEnabled());
    // The recovery runs while the restore page is being entered, so the log is complete when this
    // click returns.
    W.Next();
    QCOMPARE(W.Host->CurrentPage(), static_cast<IWizardPage*>(&W.Restore));
    const QStringList Log = W.LogLines();
    QCOMPARE(Log.first(), QString("Recovering... ( 14 objects)"));
    QCOMPARE(Log[Log.size() - 2], QString("Recovery completed."));
    QCOMPARE(Log.last(), QString::fromStdString("Report: " + Dir.Path + "/quenwick-report.xml"));
    // 15 lines = 1 header + 12 "Create" lines + "Recovery completed." + the report line.
    QCOMPARE(Log.size(), 15);
    int Files = 0;
    for (PTreeItemInfo Group : W.Context.Children(nullptr))
      for (PTreeItemInfo File : W.Context.Children(Group)) {
        const std::string Path = Dir.Path + "/" + Group->Data->Name + "/" + File->Data->Name;
        QVERIFY(Log.contains(QString::fromStdString(
            "Create " + Path + " ( " + std::to_string(File->Data->DataSize) + " bytes)")));
        // Each recovered file must equal, byte for byte, what Sleuth Kit's icat extracts from the
        // image for that file's MFT record number.
        QCOMPARE(ReadFileBytes(Path), RunCommand("icat '" + FixturePath("sample.img") + "' " +
                                                 std::to_string(File->Data->MFTNumber.Address())));
        ++Files;
      }
    QCOMPARE(Files, 12);
    QVERIFY(!W.Host->NextButton()->isEnabled());
    QVERIFY(W.Host->BackButton()->isEnabled());
    // The progress window no longer exists once the run has ended.
    QVERIFY(!W.Progress->Form());
    // Back and Next again: a second block follows the first (renamed copies).
    QTest::mouseClick(W.Host->BackButton(), Qt::LeftButton);
    W.Next();
    // 30 = two blocks of 15; the second report gets the suffix "[1]" because the first report's
    // name is already taken.
    QCOMPARE(W.LogLines().size(), 30);
    QCOMPARE(W.LogLines().count("Recovery completed."), 2);
    QCOMPARE(W.LogLines().last(),
             QString::fromStdString("Report: " + Dir.Path + "/quenwick-report[1].xml"));
  }

  void CancelInTheProgressWindowStopsTheRecovery() {
    TTempDir Dir;
    // The large image makes the copy last long enough for the 20 ms timer to find the progress
    // window while it is visible.
    TRecoveryWizard W("large.img");
    W.Next();
    W.Target.TargetCombo()->setEditText(QString::fromStdString(Dir.Path));
    // Pressed while the copy runs: the window exists only then.
    QTimer Press;
    QObject::connect(&Press, &QTimer::timeout, [&] {
      if (TProgressExForm* Form = W.Progress->Form())
        if (Form->isVisible()) QTest::mouseClick(Form->CancelButton(), Qt::LeftButton);
    });
    Press.start(20);
    W.Next();
    Press.stop();
    const QStringList Log = W.LogLines();
    QVERIFY(!Log.contains("Recovery completed."));
    // A canceled run ends the log with this line, written in red, and never with the completion
    // line.
    QCOMPARE(Log.last(), QString("Error: canceled"));
    QVERIFY(W.LineIsRed("Error: canceled"));
    // Nothing half-written under a final name.
    for (const auto& E : std::filesystem::recursive_directory_iterator(Dir.Path))
      if (E.is_regular_file()) QVERIFY(E.path().filename().string().rfind(".quenwick-", 0) != 0);
  }
};

// QTEST_MAIN creates the QApplication and runs each private slot, calling cleanup after each one;
// the moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TWizardRecoveryTest)
#include "test_wizard_recovery.moc"
