// The launcher's windows on the offscreen platform: the window that is nothing but its
// bar, the splash with the logo's alpha, the question and error boxes, the timer's one
// run, and the program quenwick-launcher itself in service mode.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "launcher/SplashScreen.h"
#include "launcher/UTLauncherErrorMessage.h"
#include "launcher/uMain.h"
#include "launcher/uPremultiply.h"
#include "support/uQuenwickErrorMessage.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Creates a unique directory by letting mkdtemp replace the XXXXXX suffix in place; it aborts on
// failure, because every test keeps all its files under this root.
std::string TempFolder() {
  std::string Template = fs::temp_directory_path() / "qwlauncher-XXXXXX";
  if (!::mkdtemp(Template.data())) std::abort();
  return Template;
}

// Answers the next message box with AButton, remembering what it showed.
struct TBoxAnswer {
  QString Title, Text;
  QMessageBox::StandardButtons Buttons;
  // Default stays NoButton when the box has no default button, so a test can tell "no default"
  // apart from a real one.
  QMessageBox::StandardButton Default = QMessageBox::NoButton;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;

  // The zero-delay single shot runs only once the event loop spins, which happens inside the modal
  // box's own loop, so Press must be called before the call that opens the box; if no modal
  // message box is active then, nothing is recorded or pressed.
  void Press(QMessageBox::StandardButton AButton) {
    QTimer::singleShot(0, [this, AButton] {
      auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!Box) return;
      Title = Box->windowTitle();
      Text = Box->text();
      Buttons = Box->standardButtons();
      Icon = Box->icon();
      if (QPushButton* D = Box->defaultButton()) Default = Box->standardButton(D);
      // Clicking closes the box, so the blocked caller gets AButton as the answer.
      Box->button(AButton)->click();
    });
  }
};

} // namespace

class TLauncherWindowTest : public QObject {
  Q_OBJECT
private:
  // A fresh temporary root for each test, created in init and removed in cleanup.
  std::string FRoot;
  TLauncherSettings FSettings;

  void Offline() {
    FSettings.UpdateUrl =
        "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/download/settings.bin";
  }

private slots:
  // Runs before each test: new root, app data and error sink redirected under it, and QW_MARK_DIR
  // set so the marker file the tests wait for lands in FRoot.
  void init() {
    FRoot = TempFolder();
    SetAppDataDir(FRoot + "/data");
    SetErrorMessage(std::make_unique<TLauncherErrorMessage>());
    FSettings = {FRoot + "/install", "", DefaultArchivePassword, ""};
    Offline();
    ::setenv("QW_MARK_DIR", FRoot.c_str(), 1);
  }
  // Undoes init in reverse: drops the error sink, clears the data directory, then deletes the
  // whole tree.
  void cleanup() {
    SetErrorMessage(nullptr);
    SetAppDataDir("");
    fs::remove_all(FRoot);
  }

  void TheWindowIsItsBarUnderTheSplash() {
    launcher::TfMain Main(FSettings, FRoot);
    // Construction arms a 1000 ms timer; it is stopped here so its tick cannot start the update
    // check while the layout is inspected.
    QVERIFY(Main.Timer()->isActive());
    QCOMPARE(Main.Timer()->interval(), 1000);
    Main.Timer()->stop();
    Main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Main));

    QCOMPARE(Main.windowTitle(), QString("Quenwick Launcher"));
    QCOMPARE(Main.size(), QSize(432, 291));
    QVERIFY(Main.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(Main.testAttribute(Qt::WA_TranslucentBackground));
    QProgressBar* Bar = Main.ProgressBar();
    QVERIFY(Bar->isHidden());
    QCOMPARE(Bar->minimum(), 0);
    // A range of 0 to 0 is Qt's busy indicator, not a percentage bar.
    QCOMPARE(Bar->maximum(), 0); // marquee
    Bar->show();
    QApplication::processEvents();
    // The bar fills the bottom 16 pixels at full width: y = 291 - 16 = 275, width 432.
    QCOMPARE(Bar->geometry(), QRect(0, 291 - 16, 432, 16));
    Bar->hide();

    // Both are centred on the screen, so the bar lies just below the picture.
    TSplashForm* Splash = Main.Splash()->Form();
    QVERIFY(Splash->isVisible());
    QCOMPARE(Splash->size(), QSize(256, 256));
    QVERIFY(Splash->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!(Splash->windowFlags() & Qt::WindowStaysOnTopHint));
    QVERIFY(Splash->testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(Splash->frameGeometry().center(), Main.frameGeometry().center());
    // The 256-pixel splash is centred in the 291-pixel window, so its bottom sits about (291 -
    // 256) / 2 ≈ 17 pixels above the window's bottom: above the bar's top edge, yet within 16
    // pixels of it.
    QVERIFY(Splash->geometry().bottom() < Main.geometry().bottom() - 16);
    QVERIFY(Splash->geometry().bottom() + 16 > Main.geometry().bottom() - 16);
  }

  void TheSplashShowsTheLogoPremultipliedWithItsTransparency() {
    const QImage Logo(":/logo");
    QCOMPARE(Logo.size(), QSize(256, 256));
    QVERIFY(Logo.hasAlphaChannel());
    TSplash Splash(Logo);
    // Show(true) is the variant that keeps the splash on top, unlike the one the main window uses.
    Splash.Show(true);
    QVERIFY(Splash.Form()->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(QTest::qWaitForWindowExposed(Splash.Form()));

    const QImage& Bitmap = Splash.Form()->Bitmap();
    QCOMPARE(Bitmap.format(), QImage::Format_ARGB32_Premultiplied);
    // RGBA8888 gives bytes in R, G, B, A order, the input PremultiplyRgbaToBgra takes; its BGRA
    // output is then compared channel by channel with the bitmap's QRgb.
    const QImage Straight = Logo.convertToFormat(QImage::Format_RGBA8888);
    const QImage Shown =
        Splash.Form()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int Transparent = 0, Partial = 0;
    for (int Y = 0; Y < 256; ++Y)
      for (int X = 0; X < 256; ++X) {
        const uint8_t* In = Straight.constScanLine(Y) + 4 * X;
        uint8_t Expected[4];
        PremultiplyRgbaToBgra(In, 1, Expected);
        const QRgb P = Bitmap.pixel(X, Y);
        QCOMPARE((std::array<int, 4>{qBlue(P), qGreen(P), qRed(P), qAlpha(P)}),
                 (std::array<int, 4>{Expected[0], Expected[1], Expected[2], Expected[3]}));
        // What the window shows is that bitmap, see-through where the logo is.
        QCOMPARE(Shown.pixel(X, Y), P);
        Transparent += In[3] == 0;
        Partial += In[3] > 0 && In[3] < 255;
      }
    // These counts make sure the logo really has fully clear and partly clear pixels, so the
    // premultiply comparison above tested both cases.
    QVERIFY(Transparent > 1000); // the logo's corners
    QVERIFY(Partial > 0);        // its soft edge

    // The splash keeps its own copy.
    QImage Mine = Logo.copy();
    // Mine is painted red after the splash is built; Image() still equals the logo only if the
    // splash holds its own pixels.
    TSplash Copy(Mine);
    Mine.fill(Qt::red);
    QCOMPARE(Copy.Image(), Logo);
  }

  // Only the setup transfer toggles the bar; progress reports do not switch it out of busy mode.
  void OnlyTheSetupDownloadShowsTheBar() {
    launcher::TfMain Main(FSettings, FRoot);
    Main.Timer()->stop();
    Main.show();
    QProgressBar* Bar = Main.ProgressBar();
    Main.WorkBegin(SettingsTransferTag, 500);
    Main.Work(SettingsTransferTag, 100);
    QVERIFY(Bar->isHidden());
    Main.WorkEnd(SettingsTransferTag);
    Main.WorkBegin(SetupTransferTag, 5000);
    QVERIFY(Bar->isVisible());
    Main.Work(SetupTransferTag, 2500);
    QVERIFY(Bar->isVisible());
    QCOMPARE(Bar->maximum(), 0); // still marquee
    Main.WorkEnd(SetupTransferTag);
    QVERIFY(Bar->isHidden());
  }

  void TheQuestionIsAYesNoBoxWithYesTheDefault() {
    launcher::TfMain Main(FSettings, FRoot);
    Main.Timer()->stop();
    // Two rounds, No then Yes, each with a new TBoxAnswer armed before ConfirmUpdate blocks in its
    // box.
    for (const auto& [Button, Expected] :
         {std::pair{QMessageBox::No, false}, std::pair{QMessageBox::Yes, true}}) {
      TBoxAnswer Answer;
      Answer.Press(Button);
      QCOMPARE(Main.ConfirmUpdate(UpdateQuestionText()), Expected);
      QCOMPARE(Answer.Text,
               QString("New version of Quenwick available.\nWould you like to download and "
                       "install it now?"));
      QCOMPARE(Answer.Buttons, QMessageBox::Yes | QMessageBox::No);
      QCOMPARE(Answer.Default, QMessageBox::Yes);
      QCOMPARE(Answer.Icon, QMessageBox::Question);
    }
  }

  // edsError gives a critical "Error" box with one OK; edsConfirmationAll gives four buttons with
  // Yes the default, and the pressed button maps to its mb value.
  void ErrorBoxesAreOfTheirKind() {
    launcher::TLauncherMessageBoxes Boxes;
    TBoxAnswer Answer;
    Answer.Press(QMessageBox::Ok);
    QCOMPARE(Boxes.ShowMessageBox(edsError, "Could not create setup process. x"), mbOk);
    QCOMPARE(Answer.Title, QString("Error"));
    QCOMPARE(Answer.Icon, QMessageBox::Critical);
    QCOMPARE(Answer.Text, QString("Could not create setup process. x"));
    Answer.Press(QMessageBox::NoToAll);
    QCOMPARE(Boxes.ShowMessageBox(edsConfirmationAll, "?"), mbNoToAll);
    QCOMPARE(Answer.Buttons,
             QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll | QMessageBox::YesToAll);
    QCOMPARE(Answer.Default, QMessageBox::Yes);
  }

  void TheTimersOneTickRunsTheCheckHidesTheWindowAndStartsTheMainApplication() {
    fs::create_directories(FSettings.InstallPath);
    fs::copy_file(QW_STANDIN_PATH, FSettings.InstallPath + "/quenwick");
    launcher::TfMain Main(FSettings, FRoot);
    std::optional<TUpdateCheckResult> Result;
    bool WasHidden = false;
    // The timer is left running here; the callback records the result and whether the window was
    // already hidden at that moment.
    Main.SetOnFinished([&](const TUpdateCheckResult& R) {
      Result = R;
      WasHidden = Main.isHidden();
    });
    Main.show();
    QTRY_VERIFY_WITH_TIMEOUT(Result.has_value(), 10000);
    // The timer no longer running after its tick shows it fires just once.
    QVERIFY(!Main.Timer()->isActive()); // once only
    QVERIFY(WasHidden);
    QVERIFY(Result->MainStarted);
    // The marker comes from a separate process, so it is polled for up to five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(FRoot + "/quenwick.mark"), 5000);
    // SetAppDataDir put the error log under FRoot/data; the unreachable URL yields the ":0002 Both
    // settings files" entry.
    QVERIFY(ReadText(FRoot + "/data/Err.log").find(":0002 Both settings files ") !=
            std::string::npos);
  }

  // The program as the desktop starts it, in service mode; it ends by itself.
  void TheProgramInServiceModeLogsNextToItsFileAndStartsTheMainApplication() {
    // The space in the install path checks that the path reaches the started program whole.
    const std::string Install = FRoot + "/Quen wick";
    fs::create_directories(Install);
    fs::copy_file(QW_STANDIN_PATH, Install + "/quenwick");
    // The child reads this ini through XDG_CONFIG_HOME below, with the same local update URL.
    WriteText(FRoot + "/config/Quenwick/settings.ini",
              "[Software\\Quenwick]\nInstallPath=" + Install +
                  "\nUpdateUrl=" + FSettings.UpdateUrl + "\n");
    const std::string Jobs = FRoot + "/jobs";
    fs::create_directories(Jobs);

    QProcess Launcher;
    // HOME and the XDG folders point into FRoot, so the child reads and writes nowhere else.
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("HOME", QString::fromStdString(FRoot + "/home"));
    Env.insert("XDG_CONFIG_HOME", QString::fromStdString(FRoot + "/config"));
    Env.insert("XDG_DATA_HOME", QString::fromStdString(FRoot + "/share"));
    Env.insert("QW_MARK_DIR", QString::fromStdString(FRoot));
    Env.insert("QT_QPA_PLATFORM", "offscreen");
    Launcher.setProcessEnvironment(Env);
    Launcher.setWorkingDirectory(QString::fromStdString(FRoot));
    Launcher.start(QW_LAUNCHER_PATH,
                   {"-service", "-filename", QString::fromStdString(Jobs + "/job.db")});
    QVERIFY(Launcher.waitForFinished(20000));
    QCOMPARE(Launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Launcher.exitCode(), 0);

    // In service mode the log goes to logs/service.log beside the file given by -filename, with
    // settings.bin looked for in that same logs folder.
    const std::string Log = ReadText(Jobs + "/logs/service.log");
    QVERIFY2(Log.find(" : :0002 Both settings files \"" + Jobs + "/logs/settings.bin\" and \"") !=
                 std::string::npos,
             Log.c_str());
    // Nothing may reach the usual data-home error log in service mode.
    QVERIFY(!fs::exists(FRoot + "/share/Quenwick/Err.log"));
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(FRoot + "/quenwick.mark"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(
        QString::fromStdString(ReadText(FRoot + "/quenwick.mark")),
        QString::fromStdString("1\n" + Install + "/quenwick\n" + FRoot + "\n"), 5000);
  }
};

// QTEST_MAIN builds the QApplication and runs the slots; the moc include is needed because
// Q_OBJECT sits in a .cpp file.
QTEST_MAIN(TLauncherWindowTest)
#include "test_launcher_window.moc"
