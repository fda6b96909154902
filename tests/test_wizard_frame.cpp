// The wizard frame with pages of our own making: navigation, refusals, unsuitable
// pages, hints, the hook order, the busy band, listening pages and errors in hooks.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "wizard/uWizardMain.h"
#include "wizard/uWizardPage.h"

namespace {

using TLog = std::vector<std::string>;

// A page that does what its settings say and writes every hook into a shared log.
class TTestPage : public TWizardPage {
public:
  // The page only keeps a reference to the log, so the log must outlive the page.
  TTestPage(std::string AName, TLog& ALog) : FName(std::move(AName)), FLog(ALog) {}

  // The hooks read these flags each time they are called, so a test may change them after the
  // pages are added. Listens is the exception: it is read only once, when the page is added.
  bool Suitable = true, AllowNext = true, AllowPrevious = true, RefuseExit = false,
       RefuseEnter = false, Listens = false;
  // Note logs first and throws afterwards, so the log still shows the hook that failed.
  std::string ThrowIn; // the hook that raises
  // This callback runs inside BeforeEnter, after the log entry. It lets a test read the host's
  // state in the middle of a page change.
  std::function<void()> OnBeforeEnter;
  // This records the Msg field of every message the host passes to this page.
  std::vector<uint32_t> Heard;

  bool IsSuitable() override { return Suitable; }
  bool GetAllowNext() override { return AllowNext; }
  bool GetAllowPrevious() override { return AllowPrevious; }
  bool NeedToListenMessages() override { return Listens; }
  std::string GetTitle() override { return FName + " title"; }
  std::string GetDescription() override { return FName + " description"; }
  // Every override calls the base hook first and logs afterwards.
  void WizardRun(IWizardApplication* AApp) override {
    TWizardPage::WizardRun(AApp);
    Note("Run");
  }
  void WizardStop(IWizardApplication* AApp) override {
    TWizardPage::WizardStop(AApp);
    Note("Stop");
  }
  void PageBeforeEnter(bool AForward, bool& AAllow) override {
    TWizardPage::PageBeforeEnter(AForward, AAllow);
    Note("BeforeEnter", AForward);
    if (OnBeforeEnter) OnBeforeEnter();
    // The refusal is applied after the base call, so the base hook cannot allow the entry again.
    if (RefuseEnter) AAllow = false;
  }
  void PageAfterEnter(bool AForward) override {
    TWizardPage::PageAfterEnter(AForward);
    Note("AfterEnter", AForward);
  }
  void PageBeforeExit(bool AForward, bool& AAllow) override {
    TWizardPage::PageBeforeExit(AForward, AAllow);
    Note("BeforeExit", AForward);
    if (RefuseExit) AAllow = false;
  }
  void PageAfterExit(bool AForward) override {
    TWizardPage::PageAfterExit(AForward);
    Note("AfterExit", AForward);
  }
  void ListenWizardMessage(TWizardMessage& AMessage) override { Heard.push_back(AMessage.Msg); }

private:
  void Note(const std::string& AHook, int AForward = -1) {
    // For example, page "A" with hook "BeforeExit" and AForward true writes "A.BeforeExit(1)". The
    // default of -1 adds no suffix, as in "A.Run".
    FLog.push_back(FName + "." + AHook + (AForward < 0 ? "" : AForward ? "(1)" : "(0)"));
    if (ThrowIn == AHook) throw std::runtime_error(FName + " fails in " + AHook);
  }
  std::string FName;
  TLog& FLog;
};

// A host with pages A, B, C, ... made from one letter of settings each:
// '.' plain, 'u' unsuitable, 'x' refuses exit, 'e' refuses entry, 'n' no Next, 'l' listens.
struct TWizard {
  // Log is declared first, so it is destroyed last and stays writable while the host and the pages
  // are torn down.
  TLog Log;
  std::vector<std::unique_ptr<TTestPage>> Pages;
  std::unique_ptr<TWizardMain> Host = std::make_unique<TWizardMain>();

  // Each letter makes one page, named 'A' plus its index. "x.." gives an A that refuses to exit
  // and a plain B and C. A letter outside the listed set gives a plain page.
  explicit TWizard(const std::string& ASettings) {
    for (size_t I = 0; I < ASettings.size(); ++I) {
      auto P = std::make_unique<TTestPage>(std::string(1, char('A' + I)), Log);
      const char S = ASettings[I];
      P->Suitable = S != 'u';
      P->RefuseExit = S == 'x';
      P->RefuseEnter = S == 'e';
      P->AllowNext = S != 'n';
      P->Listens = S == 'l';
      Pages.push_back(std::move(P));
    }
    // The pages are added in letter order, which is also the order of navigation.
    for (auto& P : Pages)
      Host->AddPage(P.get());
  }
  ~TWizard() {
    Host.reset(); // Stop reaches the pages while they live
  }
  // The letter is turned into an index, so 'C' - 'A' gives index 2.
  TTestPage* Page(char AName) { return Pages[size_t(AName - 'A')].get(); }
  // The page name is the first letter of its title, since titles have the form name + " title".
  // The result is "-" when no page is current.
  std::string Current() {
    for (auto& P : Pages)
      if (Host->CurrentPage() == P.get()) return P->GetTitle().substr(0, 1);
    return "-";
  }
  void Click(QPushButton* AButton) { QTest::mouseClick(AButton, Qt::LeftButton); }
};

} // namespace

class TWizardFrameTest : public QObject {
  Q_OBJECT
private slots:
  void RunWithoutPagesLeavesTheHeaderAndButtonsAlone() {
    TWizard W("");
    W.Host->Run();
    QCOMPARE(W.Current(), std::string("-"));
    // With no pages, the header keeps the placeholder texts it started with.
    QCOMPARE(W.Host->TitleLabel()->text(), QString("<pageTitle>"));
    QCOMPARE(W.Host->DescriptionLabel()->text(), QString("<pageDescription>"));
    QVERIFY(!W.Host->NextButton()->isEnabled());
    QVERIFY(!W.Host->BackButton()->isEnabled());
    QVERIFY(W.Host->ExitButton()->isEnabled());
  }

  void TheFirstSuitablePageIsAlwaysEntered() {
    // A is unsuitable, so it is passed over. B refuses entry, yet Run enters it anyway. All three
    // pages get Run in order, and there is no BeforeExit because no page was current before.
    TWizard W("uee");
    W.Host->Run();
    QCOMPARE(W.Current(), std::string("B"));
    QCOMPARE(W.Log, (TLog{"A.Run", "B.Run", "C.Run", "B.BeforeEnter(1)", "B.AfterEnter(1)"}));
    QCOMPARE(W.Host->TitleLabel()->text(), QString("B title"));
    // App() returns the host that ran the page.
    QVERIFY(W.Page('B')->IsActive());
    QCOMPARE(W.Page('B')->App(), static_cast<IWizardApplication*>(W.Host.get()));
  }

  // One step from A by Next, or from B back to A: where the wizard ends and which
  // hooks ran, in order.
  void OneStep_data() {
    QTest::addColumn<QString>("Pages");
    QTest::addColumn<bool>("Forward");
    QTest::addColumn<QString>("Current");
    QTest::addColumn<QStringList>("Hooks");
    // The order is: the old page's BeforeExit, the new page's BeforeEnter, the old page's
    // AfterExit, then the new page's AfterEnter.
    QTest::newRow("next") << "..." << true << "B"
                          << QStringList{"A.BeforeExit(1)", "B.BeforeEnter(1)", "A.AfterExit(1)",
                                         "B.AfterEnter(1)"};
    QTest::newRow("exit refused: the next page hears nothing")
        << "x.." << true << "A" << QStringList{"A.BeforeExit(1)"};
    QTest::newRow("entry refused: no AfterExit for the page that stays")
        << ".e." << true << "A" << QStringList{"A.BeforeExit(1)", "B.BeforeEnter(1)"};
    QTest::newRow("unsuitable pages are passed over")
        << ".u." << true << "C"
        << QStringList{"A.BeforeExit(1)", "C.BeforeEnter(1)", "A.AfterExit(1)", "C.AfterEnter(1)"};
    QTest::newRow("back") << "..." << false << "A"
                          << QStringList{"B.BeforeExit(0)", "A.BeforeEnter(0)", "B.AfterExit(0)",
                                         "A.AfterEnter(0)"};
    // With ".u.", the first Next goes to C. Back then skips B and returns straight to A.
    QTest::newRow("back over an unsuitable page")
        << ".u." << false << "A"
        << QStringList{"C.BeforeExit(0)", "A.BeforeEnter(0)", "C.AfterExit(0)", "A.AfterEnter(0)"};
  }
  void OneStep() {
    QFETCH(QString, Pages);
    QFETCH(bool, Forward);
    QFETCH(QString, Current);
    QFETCH(QStringList, Hooks);
    TWizard W(Pages.toStdString());
    W.Host->show();
    W.Host->Run();
    if (!Forward) {
      W.Click(W.Host->NextButton()); // to the second suitable page first
      QVERIFY(W.Current() != "A");
    }
    // The log is cleared so that only the hooks of the step being measured are compared.
    W.Log.clear();
    W.Click(Forward ? W.Host->NextButton() : W.Host->BackButton());
    QCOMPARE(QString::fromStdString(W.Current()), Current);
    QStringList Got;
    for (const auto& L : W.Log)
      Got << QString::fromStdString(L);
    QCOMPARE(Got, Hooks);
    // The button band is enabled again once the change is over.
    QVERIFY(W.Host->ButtonBand()->isEnabled());
  }

  void HintsNameTheNeighbouringSuitablePages() {
    TWizard W(".u.u.");
    W.Host->Run();
    // Next's hint is the description of the next suitable page, which is C because B is
    // unsuitable. On the first page, Back has a fixed text.
    QCOMPARE(W.Host->NextButton()->toolTip(), QString("C description"));
    QCOMPARE(W.Host->BackButton()->toolTip(), QString("Click to return to the previous step."));
    W.Host->GoNextPage();
    QCOMPARE(W.Host->NextButton()->toolTip(), QString("E description"));
    QCOMPARE(W.Host->BackButton()->toolTip(), QString("A description"));
    // On the last page Next keeps the hint it had.
    W.Host->GoNextPage();
    QCOMPARE(W.Current(), std::string("E"));
    QCOMPARE(W.Host->NextButton()->toolTip(), QString("E description"));
    QCOMPARE(W.Host->BackButton()->toolTip(), QString("C description"));
  }

  void NextFollowsThePageAndTheLastPageHasNone() {
    TWizard W("n..");
    W.Host->Run();
    QVERIFY(!W.Host->NextButton()->isEnabled());
    QVERIFY(!W.Host->BackButton()->isEnabled());
    // The button does not follow the changed flag until UpdateStatus is called.
    W.Page('A')->AllowNext = true;
    W.Host->UpdateStatus();
    QVERIFY(W.Host->NextButton()->isEnabled());
    W.Host->GoNextPage();
    W.Host->GoNextPage();
    QCOMPARE(W.Current(), std::string("C"));
    QVERIFY(W.Page('C')->GetAllowNext());
    // On the last page, Next is disabled even though the page allows it.
    QVERIFY(!W.Host->NextButton()->isEnabled());
    QVERIFY(W.Host->BackButton()->isEnabled());
  }

  void ALongHookRunsWithTheBandDisabledAndTheHourglass() {
    TWizard W("...");
    W.Host->show();
    W.Host->Run();
    bool BandEnabled = true, ExitEnabled = true, Changing = false, CanGoNext = true;
    Qt::CursorShape Cursor = Qt::ArrowCursor;
    W.Page('B')->OnBeforeEnter = [&] {
      BandEnabled = W.Host->ButtonBand()->isEnabled();
      // isEnabledTo(host) looks at ancestors only up to the host. Disabling the band or the button
      // itself both count, while the host window's own state does not.
      ExitEnabled = W.Host->ExitButton()->isEnabledTo(W.Host.get());
      Changing = W.Host->ChangingPage();
      CanGoNext = W.Host->CanGoNext();
      // A null overrideCursor means none is set, which is taken here as the arrow.
      Cursor = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape()
                                              : Qt::ArrowCursor;
    };
    W.Click(W.Host->NextButton());
    QVERIFY(!BandEnabled);
    QVERIFY(!ExitEnabled);
    QVERIFY(Changing);
    QVERIFY(!CanGoNext);
    QCOMPARE(Cursor, Qt::WaitCursor);
    // After the change, the wait cursor is gone and the changing flag is cleared.
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!W.Host->ChangingPage());
    QVERIFY(W.Host->ButtonBand()->isEnabled());
  }

  // An error in a hook ends the change where it stands and travels on to the caller.
  void AnErrorInAHook_data() {
    QTest::addColumn<QString>("Hook");
    QTest::addColumn<QString>("Current");
    // BeforeExit, BeforeEnter and AfterExit all leave A current. Only an AfterEnter failure leaves
    // the wizard on B, because the switch has already happened by then.
    QTest::newRow("BeforeExit") << "BeforeExit"
                                << "A";
    QTest::newRow("BeforeEnter") << "BeforeEnter"
                                 << "A";
    QTest::newRow("AfterExit") << "AfterExit"
                               << "A";
    QTest::newRow("AfterEnter") << "AfterEnter"
                                << "B";
  }
  void AnErrorInAHook() {
    QFETCH(QString, Hook);
    QFETCH(QString, Current);
    TWizard W("..");
    W.Host->Run();
    const std::string Name = Hook.toStdString();
    (Name == "BeforeExit" || Name == "AfterExit" ? W.Page('A') : W.Page('B'))->ThrowIn = Name;
    bool Raised = false;
    try {
      W.Host->GoNextPage();
    } catch (const std::runtime_error&) {
      Raised = true;
    }
    QVERIFY(Raised);
    QCOMPARE(QString::fromStdString(W.Current()), Current);
    // Even after the exception, the changing flag is cleared and the cursor is restored.
    QVERIFY(!W.Host->ChangingPage());
    QVERIFY(!QApplication::overrideCursor());
    W.Page('A')->ThrowIn.clear();
    W.Page('B')->ThrowIn.clear();
  }

  void ListeningPagesHearMessagesOnlyWhileTheWizardRuns() {
    TWizard W(".l.");
    TWizardMessage M{0x0219, 0x8000, 0, 0};
    // Before Run, no page hears anything.
    W.Host->WndProc(M);
    QVERIFY(W.Page('B')->Heard.empty());
    W.Host->Run();
    W.Host->WndProc(M);
    // Only B asked to listen, so only B records the message.
    QCOMPARE(W.Page('B')->Heard, (std::vector<uint32_t>{0x0219}));
    QVERIFY(W.Page('A')->Heard.empty());
    // Asked once, when the page was added.
    W.Page('A')->Listens = true;
    // Setting Listens after the page was added has no effect.
    W.Host->WndProc(M);
    QVERIFY(W.Page('A')->Heard.empty());
    W.Host->Stop();
    W.Host->WndProc(M);
    // B heard the messages sent after Run and after the change to A's flag, which makes two. The
    // one sent after Stop did not reach it.
    QCOMPARE(W.Page('B')->Heard.size(), size_t(2));
    // The Stop hooks end with A's.
    QCOMPARE(W.Log.back(), std::string("A.Stop"));
  }

  void EscapeExitsLikeTheExitButton() {
    TWizard W("..");
    W.Host->show();
    W.Host->Run();
    QVERIFY(QTest::qWaitForWindowExposed(W.Host.get()));
    // Escape sent to the host window hides it, the same way the Exit button does.
    QTest::keyClick(W.Host.get(), Qt::Key_Escape);
    QVERIFY(!W.Host->isVisible());
  }
};

QTEST_MAIN(TWizardFrameTest)
#include "test_wizard_frame.moc"
