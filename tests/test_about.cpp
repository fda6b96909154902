// The About dialog: its links, the support mail's address, and "Send err.log file" with
// the mail program replaced by a script on PATH that records what it was handed.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <zip.h>

#include "support/uAbout.h"
#include "support/uAboutForm.h"
#include "support/uAppInfo.h"
#include "support/uQuenwickErrorMessage.h"
#include "test_support.h"

namespace {

// Sets an environment variable for one scope.
class TEnvVar {
public:
  // Saves the variable's current value before `setenv` overwrites it, so the destructor can
  // restore it. `FHad` tells a variable that was unset apart from one that was set to an empty
  // string.
  TEnvVar(const char* AName, const std::string& AValue) : FName(AName) {
    if (const char* Old = std::getenv(AName)) FOld = Old, FHad = true;
    ::setenv(AName, AValue.c_str(), 1);
  }
  // Puts back the saved value, or removes the variable if it had none. When two objects cover the
  // same name, as `Path` in `TSendScene` and `OnlyStub` below do, scope destroys them in reverse
  // order, so the outermost saved value is the one left at the end.
  ~TEnvVar() {
    if (FHad)
      ::setenv(FName, FOld.c_str(), 1);
    else
      ::unsetenv(FName);
  }
  // Copying is deleted so that no two objects ever restore the same variable twice.
  TEnvVar(const TEnvVar&) = delete;
  TEnvVar& operator=(const TEnvVar&) = delete;

private:
  // Holds the caller's pointer, not a copy, so the name must outlive the object; every use here
  // passes a string literal.
  const char* FName;
  std::string FOld;
  bool FHad = false;
};

// A data folder, a temporary folder and an xdg-email on PATH that records its
// arguments, NUL-separated, and ends with AStatus.
struct TSendScene {
  // Members are built in declaration order: `TmpDir` reads `Temp.Path`, and `Path` and `ArgsFile`
  // read `Bin.Path`. Moving these declarations below their users would read folders that are not
  // yet made.
  TTempDir Data, Temp, Bin;
  // Sends the dialog's temporary files into `Temp`, where the archive test expects the zip and the
  // no-log test checks that nothing was made.
  TEnvVar TmpDir{"TMPDIR", Temp.Path};
  TEnvVar Path;
  std::string ArgsFile = Bin.Path + "/args";

  // Puts `Bin` ahead of the inherited PATH so the stub `xdg-email` is found before any other. An
  // unset PATH leaves just "Bin:".
  explicit TSendScene(int AStatus)
      : Path("PATH", Bin.Path + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")) {
    const std::string Stub = Bin.Path + "/xdg-email";
    // The stub writes each argument followed by a NUL, so a body with spaces or line breaks comes
    // back whole. It then exits with `AStatus`, which lets a test make the mail program fail, for
    // example with 3.
    WriteText(Stub, "#!/bin/sh\nprintf '%s\\0' \"$@\" > " + Quote(ArgsFile) + "\nexit " +
                        std::to_string(AStatus) + "\n");
    // `owner_all` includes execute permission; without it the shell could not run the stub.
    std::filesystem::permissions(Stub, std::filesystem::perms::owner_all);
    // Points the application at `Data`, where tests write `Err.log`; the destructor resets it with
    // "" so later tests start without it.
    SetAppDataDir(Data.Path);
  }
  ~TSendScene() { SetAppDataDir(""); }

  // Cuts the recorded text at each NUL. For "a\0b\0": Start 0 and End 1 give "a", Start 2 and End
  // 3 give "b", and Start 4 equals the size, so the loop ends.
  std::vector<std::string> Args() const {
    std::vector<std::string> Result;
    std::string Text = ReadText(ArgsFile);
    for (size_t Start = 0; Start < Text.size();) {
      const size_t End = Text.find('\0', Start);
      Result.push_back(Text.substr(Start, End - Start));
      Start = End + 1;
    }
    return Result;
  }
};

// Each dialog gets these addresses explicitly, so the expected links below come from this table.
const TAboutAddresses CAddresses = {"https://www.quenwick.example",
                                    "https://www.quenwick.example/quenwick.html",
                                    "support@quenwick.example"};

} // namespace

class TAboutTest : public QObject {
  Q_OBJECT
private slots:
  // Bytes in "A-z_0.9~" stay as they are; every other byte becomes %XX in uppercase hex, including
  // '%' itself and each byte of a multi-byte sequence.
  void PercentEncodingFollowsRfc6068() {
    const std::pair<std::string, std::string> Cases[] = {{"a b", "a%20b"},
                                                         {"[x]<y>", "%5Bx%5D%3Cy%3E"},
                                                         {"100%", "100%25"},
                                                         {"a&b=c?d#e", "a%26b%3Dc%3Fd%23e"},
                                                         {"\xC3\xA4", "%C3%A4"},
                                                         {"A-z_0.9~", "A-z_0.9~"},
                                                         {"line\nbreak", "line%0Abreak"}};
    for (const auto& [Text, Encoded] : Cases)
      QCOMPARE(PercentEncode(Text), Encoded);
  }

  // The body holds three lines, Program, Version and Problem description, each percent-encoded and
  // joined by %0A. In the address part, '?' is encoded so it cannot start the query early.
  void TheSupportMailHoldsProductVersionAndHintJoinedByEncodedLineFeeds() {
    QCOMPARE(SupportMailto("support@quenwick.example", "2.5.17.0"),
             std::string("mailto:support@quenwick.example?body="
                         "Program%3A%20%5BQuenwick%5D%0A"
                         "Version%3A%20%5B2.5.17.0%5D%0A"
                         "Problem%20description%3A%20%3Cdescribe%20your%20problem%20detailed%20"
                         "here%2C%20do%20not%20hesitate%20to%20include%20screenshots%3E"));
    // An address that would end the address part early is kept inside it.
    QCOMPARE(SupportMailto("a?b@x", "1"),
             "mailto:a%3Fb@x?body=Program%3A%20%5BQuenwick%5D%0AVersion%3A%20%5B1%5D%0A" +
                 PercentEncode("Problem description: <describe your problem detailed here, do "
                               "not hesitate to include screenshots>"));
  }

  // `SetUrlOpener` replaces real opening with a recorder, so clicks can be checked without
  // launching anything.
  void TheLinksOpenTheProductPageAndTheSupportMail() {
    TAboutDialog About(nullptr, CAddresses);
    std::vector<std::string> Opened;
    About.SetUrlOpener([&](const std::string& AUrl) { Opened.push_back(AUrl); });
    About.show();
    QVERIFY(QTest::qWaitForWindowExposed(&About));
    QCOMPARE(About.windowTitle(), QString("About Quenwick"));
    QCOMPARE(About.VersionLabel()->text(),
             QString::fromStdString("Version : " + GetSelfApplicationVersion()));
    QCOMPARE(About.SiteLabel()->text(), QString("https://www.quenwick.example"));
    QCOMPARE(About.EmailLabel()->text(), QString("support@quenwick.example"));
    QCOMPARE(About.SiteLabel()->cursor().shape(), Qt::PointingHandCursor);

    // Three clicks but only two URLs are expected: the right click on the mail label opens
    // nothing, and the order is site first, then mail.
    QTest::mouseClick(About.SiteLabel(), Qt::LeftButton);
    QTest::mouseClick(About.EmailLabel(), Qt::LeftButton);
    QTest::mouseClick(About.EmailLabel(), Qt::RightButton);
    QCOMPARE(Opened, (std::vector<std::string>{
                         CAddresses.ProductPage,
                         SupportMailto(CAddresses.SupportEmail, GetSelfApplicationVersion())}));
  }

  // `TEnvVar` lives inside the loop body, so `LC_ALL` is restored before the next locale is set.
  // The direction is read straight after construction, so it is fixed when the dialog is built.
  void ArabicLaysTheDialogOutRightToLeft() {
    for (const auto& [Locale, Direction] :
         {std::pair{"ar_SA.UTF-8", Qt::RightToLeft}, std::pair{"en_US.UTF-8", Qt::LeftToRight}}) {
      TEnvVar All("LC_ALL", Locale);
      TAboutDialog About(nullptr, CAddresses);
      QCOMPARE(About.layoutDirection(), Direction);
    }
  }

  void TheErrorLogGoesAsAnArchiveWithTheOneEntryErrLog() {
    TSendScene Scene(0);
    const std::string Log = "01.02.2026 10:00:00 Quenwick: [TAppContext.ProcessScan] disk\r\n";
    WriteText(Scene.Data.Path + "/Err.log", Log);
    // A second file in the same folder shows that only `Err.log` is packed; the entry count below
    // must be exactly 1.
    WriteText(Scene.Data.Path + "/history.ini", "[Images]\n"); // not packed

    TAboutDialog About(nullptr, CAddresses);
    QString Box;
    About.SetErrorBox([&](const QString& AText) { Box = AText; });
    QTest::mouseClick(About.SendErrLogButton(), Qt::LeftButton);
    // On success no message box appears, the button is usable again and no override cursor is left
    // on the stack.
    QVERIFY(Box.isEmpty());
    QVERIFY(About.SendErrLogButton()->isEnabled());
    QVERIFY(QApplication::overrideCursor() == nullptr);

    const std::string Archive = Scene.Temp.Path + "/err.log file of Quenwick.zip";
    const std::vector<std::string> Lines = SupportMailLines(GetSelfApplicationVersion());
    // Here the body's lines are joined by CRLF and handed over as plain arguments, unlike the %0A
    // joins in the mailto link.
    QCOMPARE(Scene.Args(),
             (std::vector<std::string>{"--utf8", "--subject", "err.log file of Quenwick", "--body",
                                       Lines[0] + "\r\n" + Lines[1] + "\r\n" + Lines[2], "--attach",
                                       Archive, "support@quenwick.example"}));

    int Error = 0;
    zip_t* Zip = zip_open(Archive.c_str(), ZIP_RDONLY, &Error);
    QVERIFY(Zip);
    QCOMPARE(zip_get_num_entries(Zip, 0), zip_int64_t(1));
    QCOMPARE(std::string(zip_get_name(Zip, 0, 0)), std::string("Err.log"));
    zip_file_t* Entry = zip_fopen_index(Zip, 0, 0);
    QVERIFY(Entry);
    // The buffer is 16 bytes longer than the log, so a longer entry would show up as a mismatch
    // rather than be cut to fit; `resize` then keeps only what `zip_fread` read.
    std::string Packed(Log.size() + 16, '\0');
    Packed.resize(static_cast<size_t>(zip_fread(Entry, Packed.data(), Packed.size())));
    zip_fclose(Entry);
    zip_close(Zip);
    QCOMPARE(Packed, Log);
  }

  void WithoutAnErrorLogTheBoxSaysSoAndNothingIsMade() {
    TSendScene Scene(0);
    TAboutDialog About(nullptr, CAddresses);
    QString Box;
    About.SetErrorBox([&](const QString& AText) { Box = AText; });
    QTest::mouseClick(About.SendErrLogButton(), Qt::LeftButton);
    QCOMPARE(Box, QString("The err.log file are absent."));
    // An empty `Temp` and no argument file prove that no archive was made and the mail program
    // never ran.
    QVERIFY(std::filesystem::is_empty(Scene.Temp.Path));
    QVERIFY(!std::filesystem::exists(Scene.ArgsFile));
  }

  void AFailingMailProgramIsLoggedSilentlyAndTheButtonStaysUsable() {
    // First the stub exits with status 3, then it is removed so no mail program can be found at
    // all.
    for (const bool Missing : {false, true}) {
      TSendScene Scene(3);
      if (Missing) std::filesystem::remove(Scene.Bin.Path + "/xdg-email");
      // Replaces PATH with `Bin` alone. It is destroyed before `Scene`, whose own `TEnvVar` then
      // restores the original PATH.
      TEnvVar OnlyStub("PATH", Scene.Bin.Path); // no xdg-email of the machine either
      WriteText(Scene.Data.Path + "/Err.log", "earlier line\r\n");
      TAboutDialog About(nullptr, CAddresses);
      QString Box;
      About.SetErrorBox([&](const QString& AText) { Box = AText; });
      QTest::mouseClick(About.SendErrLogButton(), Qt::LeftButton);
      QVERIFY(Box.isEmpty());
      QVERIFY(About.SendErrLogButton()->isEnabled());
      QVERIFY(QApplication::overrideCursor() == nullptr);
      // The failure adds exactly one line after "earlier line", naming the click handler, while
      // `Box` stays empty.
      const std::vector<std::string> LogLines = Lines(ReadText(Scene.Data.Path + "/Err.log"));
      QCOMPARE(LogLines.size(), size_t(2));
      QVERIFY(LogLines[1].find("[TfAbout.btnSendErrLogClick]") != std::string::npos);
    }
  }
};

QTEST_MAIN(TAboutTest)
#include "test_about.moc"
