// The services both programs share: error messages and their log, path macros,
// the per-user settings, version sections and the user-interface language.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/UTLauncherErrorMessage.h"
#include "support/uAppInfo.h"
#include "support/uQuenwickErrorMessage.h"
#include "support/uSysPath.h"
#include "support/uWorkWithRegistry.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Any name the map lacks reads as an empty string, so a test cannot tell an unset variable from
// one set to empty. The map is copied into the lambda, so the function stays valid after the
// caller's map is gone.
TEnvironment EnvOf(std::map<std::string, std::string> AValues) {
  return [AValues](const std::string& AName) {
    const auto It = AValues.find(AName);
    return It == AValues.end() ? std::string() : It->second;
  };
}

// Records the boxes and what the log held when each was shown.
class TBoxRecorder : public IErrorMessageBoxes {
public:
  // One shown box, kept in the order the boxes were shown.
  struct TBox {
    TErrorDisplayStatus Status;
    std::string Text;
    // The whole log text, read at the moment the box appears. A test can use it to check that the
    // report's line was written before the box.
    std::string LogAtShow;
  };
  std::vector<TBox> Boxes;
  // The button every box answers with; the tests expect ReportError to pass it back to its caller.
  TMessageButton Answer = mbOk;
  // Run inside each box, after the box is recorded and before it answers. A test can use it to
  // make a nested report while a box is open.
  std::function<void()> WhileShown;

  // Reads the log through the process-wide data folder and log name, so it follows any
  // SetAppDataDir or SetErrorLogName change a test makes.
  TMessageButton ShowMessageBox(TErrorDisplayStatus AStatus, const std::string& AText) override {
    Boxes.push_back({AStatus, AText, ReadText(AppDataDir() + "/" + ErrorLogName())});
    if (WhileShown) WhileShown();
    return Answer;
  }
};

// Every test gets a home of its own in a temp folder, the "C" locale, a fresh
// message object of the main application, and the data folder inside that home.
class SupportServices : public testing::Test {
protected:
  // Builds an isolated home under a fresh temp folder, then points the process-wide folder table,
  // data folder, log name, message object and boxes at it.
  void SetUp() override {
    std::string Template = fs::temp_directory_path() / "qwsupport-XXXXXX";
    // mkdtemp replaces the X's in place and answers null on failure. The ASSERT ends the test
    // before any variable has been changed.
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    FRoot = Template;
    // Each variable the code under test may read is saved and then removed. Without them the
    // locale falls back to "C", and cache paths follow HOME unless a test sets them.
    for (const char* Name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "LC_ALL",
                             "LC_MESSAGES", "LC_TIME", "LANG"}) {
      const char* V = std::getenv(Name);
      // nullopt marks a variable that was unset, so TearDown removes it again instead of setting
      // it to empty.
      FSavedEnv.emplace_back(Name, V ? std::optional<std::string>(V) : std::nullopt);
      ::unsetenv(Name);
    }
    ::setenv("HOME", (FRoot + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (FRoot + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (FRoot + "/data").c_str(), 1);
    // Must follow the setenv calls, because it builds the process-wide folder table from the
    // environment as it is at that moment.
    InitSysPaths();
    // Saved after the table is rebuilt and before the override, so TearDown can restore the value
    // the process had.
    FSavedAppDataDir = AppDataDir();
    SetAppDataDir(FRoot + "/data/Quenwick");
    SetErrorLogName("Err.log");
    // A fresh main-application message object for each test, so no status or text carries over
    // from an earlier test.
    SetErrorMessage(std::make_unique<TQuenwickErrorMessage>());
    // The recorder is a fixture member, so its address stays valid until TearDown detaches it.
    SetErrorMessageBoxes(&FBoxes);
  }

  // Undoes SetUp in reverse order. The recorder is detached first so that no report reaches a
  // fixture that is going away. The environment is restored before the folder table is rebuilt
  // from it.
  void TearDown() override {
    SetErrorMessageBoxes(nullptr);
    SetErrorMessage(nullptr);
    SetErrorLogName("Err.log");
    SetAppDataDir(FSavedAppDataDir);
    for (const auto& [Name, Value] : FSavedEnv)
      Value ? ::setenv(Name.c_str(), Value->c_str(), 1) : ::unsetenv(Name.c_str());
    // Rebuilds the global table from the restored environment. This also discards any
    // SysPaths().Put change a test made, so it cannot leak into later tests.
    InitSysPaths();
    std::error_code Ignored;
    // The error_code overload, so a failed removal never throws from TearDown.
    fs::remove_all(FRoot, Ignored);
  }

  // Matches the folder and name that SetUp sets, so it is only correct while a test keeps both.
  std::string LogPath() const { return FRoot + "/data/Quenwick/Err.log"; }
  // The settings file under the XDG_CONFIG_HOME that SetUp sets. Tests write it to feed the
  // settings reads.
  std::string SettingsPath() const { return FRoot + "/config/Quenwick/settings.ini"; }

  // The log's lines without their time stamps; each line must end in CR LF.
  std::vector<std::string> LogLines() const {
    // A missing log reads as empty text and so gives no lines.
    const std::string Text = ReadText(LogPath());
    std::vector<std::string> Lines;
    size_t Start = 0;
    // Cuts the text at each CR LF. For "t : A\r\nB" the loop yields "A" and leaves Start at 7. The
    // leftover "B" then becomes "<unterminated>B".
    for (size_t End; (End = Text.find("\r\n", Start)) != std::string::npos; Start = End + 2) {
      const std::string Line = Text.substr(Start, End - Start);
      // Only the first " : " ends the time stamp, so a message that itself holds " : " keeps it.
      const size_t Sep = Line.find(" : ");
      // The marker prefixes make a line without a stamp, or text after the last CR LF, fail any
      // comparison with expected text.
      Lines.push_back(Sep == std::string::npos ? "<no time stamp>" + Line : Line.substr(Sep + 3));
    }
    if (Start != Text.size()) Lines.push_back("<unterminated>" + Text.substr(Start));
    return Lines;
  }

  // The temp root that holds home, config and data for this test; TearDown deletes it.
  std::string FRoot;
  // Each saved variable with its old value, or nullopt when it was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> FSavedEnv;
  std::string FSavedAppDataDir;
  // Registered as the process-wide boxes in SetUp; tests set its Answer and WhileShown and read
  // its Boxes.
  TBoxRecorder FBoxes;
};

// ---------------------------------------------------------------- message texts

enum TKind { kCommon, kQuenwick, kLauncher };

// The default branch serves kCommon, the shared base class.
std::unique_ptr<TCommonErrorMessage> NewMessage(TKind AKind) {
  switch (AKind) {
  case kQuenwick:
    return std::make_unique<TQuenwickErrorMessage>();
  case kLauncher:
    // The string passed here is the one that code 7's launcher text repeats after "SettingsURL=".
    return std::make_unique<TLauncherErrorMessage>("https://example.test/download/settings.bin");
  default:
    return std::make_unique<TCommonErrorMessage>();
  }
}

// Each case makes a fresh message, sets it silently with "M" as its text, and compares both texts.
// Codes print as four upper-case hex digits: 255 gives 00FF, 4096 gives 1000, 65535 gives FFFF.
TEST(ErrorMessageTexts, DisplayAndLogTextForEachCodeAndId) {
  // Read at run time, because code 7's expected common text ends with the host's display name.
  const std::string Os = GetOSDisplayName();
  struct TCase {
    TKind Kind;
    TAppId Id;
    uint16_t Code;
    std::string Display, Log;
  } Cases[] = {
      {kCommon, AID_Common_Forms, 1, "M", "Common_Forms:0001 M"},
      {kCommon, AID_Common_Components, 5, "[Copy File]M", "Common_Components:0005 [Copy File]M"},
      {kCommon, AID_Common_Forms, 6, "File \"M\"does not exists!",
       "Common_Forms:0006 File \"M\"does not exists!"},
      {kCommon, AID_Common_Forms, 7, "Can't open file : M" + Os,
       "Common_Forms:0007 Can't open file : M" + Os},
      {kCommon, AID_Common_Forms, 8,
       "Unable to copy file. Source and destination folders do coincide!",
       "Common_Forms:0008 Unable to copy file. Source and destination folders do coincide!"},
      // Codes without a text leave the log text ending in the blank after the code.
      {kCommon, AID_Common_Forms, 2, "", "Common_Forms:0002 "},
      {kCommon, AID_Common_Forms, 255, "", "Common_Forms:00FF "},
      {kCommon, AID_Common_Forms, 4096, "", "Common_Forms:1000 "},
      {kCommon, AID_Common_Components, 65535, "", "Common_Components:FFFF "},
      {kCommon, AID_Quenwick, 1, "", "Quenwick:0001 "},
      {kCommon, AID_Launcher, 1, "", ":0001 "},

      {kQuenwick, AID_Common_Forms, 5, "[Copy File]M", "Common_Forms:0005 [Copy File]M"},
      {kQuenwick, AID_Quenwick, 1, "[MainForm Error]: M", "Quenwick:0001 [MainForm Error]: M"},
      {kQuenwick, AID_Quenwick, 7, "M", "Quenwick:0007 M"},
      {kQuenwick, AID_Launcher, 1, "", ":0001 "},

      {kLauncher, AID_Common_Forms, 6, "File \"M\"does not exists!",
       "Common_Forms:0006 File \"M\"does not exists!"},
      {kLauncher, AID_Common_Forms, 3, "", "Common_Forms:0003 "},
      // The launcher's ID has an empty name: its log text starts with the colon.
      {kLauncher, AID_Launcher, 1, "[MainForm Error]: M", ":0001 [MainForm Error]: M"},
      {kLauncher, AID_Launcher, 2, "Both settings files M absent. The process terminated.",
       ":0002 Both settings files M absent. The process terminated."},
      {kLauncher, AID_Launcher, 3, "Could not create setup process. M",
       ":0003 Could not create setup process. M"},
      {kLauncher, AID_Launcher, 4, "Could not create Quenwick process. M",
       ":0004 Could not create Quenwick process. M"},
      {kLauncher, AID_Launcher, 5, "[TChromeNavigator Error]: M",
       ":0005 [TChromeNavigator Error]: M"},
      {kLauncher, AID_Launcher, 6, "[TChromeHider Error]: M", ":0006 [TChromeHider Error]: M"},
      {kLauncher, AID_Launcher, 7,
       "Empty URLList. ApplicationName=Quenwick; SettingsURL=https://example.test/download/"
       "settings.bin",
       ":0007 Empty URLList. ApplicationName=Quenwick; SettingsURL=https://example.test/download/"
       "settings.bin"},
      {kLauncher, AID_Launcher, 8, "M", ":0008 M"},
      {kLauncher, AID_Launcher, 0, "M", ":0000 M"},
      {kLauncher, AID_Quenwick, 1, "", "Quenwick:0001 "},
  };
  for (const TCase& C : Cases) {
    // Names the kind, ID and code, so a failing case can be found among the many.
    SCOPED_TRACE("kind " + std::to_string(C.Kind) + ", id " + std::to_string(C.Id) + ", code " +
                 std::to_string(C.Code));
    auto Message = NewMessage(C.Kind);
    // The texts are read straight from the message object, not through ReportError, so no log or
    // box is involved.
    Message->SetMessage(edsSilent, C.Id, C.Code, "M");
    EXPECT_EQ(Message->DisplayText(), C.Display);
    EXPECT_EQ(Message->LogText(), C.Log);
  }
}

// SetMessage answers whether the class accepts the ID. Either way the status, ID, code and name
// must be stored. The common class accepts only the two common IDs, and each program class adds
// only its own ID.
TEST(ErrorMessageTexts, EachClassAcceptsItsIdsAndStoresRejectedOnesToo) {
  struct TCase {
    TAppId Id;
    std::string Name;
    bool Common, Quenwick, Launcher;
  } Cases[] = {
      {AID_Common_Components, "Common_Components", true, true, true},
      {AID_Common_Forms, "Common_Forms", true, true, true},
      {AID_Quenwick, "Quenwick", false, true, false},
      {AID_Launcher, "", false, false, true},
      {TAppId(2), "", false, false, false},
      {TAppId(32), "", false, false, false},
      {AID_Last, "", false, false, false},
      {TAppId(200), "", false, false, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE("id " + std::to_string(C.Id));
    for (const auto& [Kind, Accepted] :
         {std::pair{kCommon, C.Common}, {kQuenwick, C.Quenwick}, {kLauncher, C.Launcher}}) {
      auto Message = NewMessage(Kind);
      // 0x1234 differs from any default, so the stored code is clearly the one passed in.
      EXPECT_EQ(Message->SetMessage(edsWarning, C.Id, 0x1234, "text"), Accepted) << Kind;
      EXPECT_EQ(Message->Status(), edsWarning);
      EXPECT_EQ(Message->AppId(), C.Id);
      EXPECT_EQ(Message->ErrorCode(), 0x1234);
      // The name comes from the ID, not the class: AID_Quenwick is named Quenwick even inside a
      // launcher message.
      EXPECT_EQ(Message->AppName(), C.Name);
    }
  }
}

// ---------------------------------------------------------------- reports and the log

TEST_F(SupportServices, SilentReportLogsOneTimeStampedUtf8LineAndShowsNothing) {
  // Silent reports answer mbNone and only write the log.
  EXPECT_EQ(ReportError(edsSilent, AID_Common_Forms, 1, "Grüße"), mbNone);
  EXPECT_EQ(ReportError(edsSilent, AID_Common_Forms, 2, "unused"), mbNone);
  EXPECT_TRUE(FBoxes.Boxes.empty());
  // The second line keeps its trailing blank because code 2 has no text.
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"Common_Forms:0001 Grüße", "Common_Forms:0002 "}));
  // UTF-8 without a byte-order mark; the time stamp is the "C" locale's here.
  const std::string Text = ReadText(LogPath());
  // The literal is split because 'e' is a hex digit and would otherwise extend the preceding \x
  // escape. Finding these raw bytes shows the text is stored unescaped.
  EXPECT_NE(Text.find("Gr\xC3\xBC\xC3\x9F"
                      "e"),
            std::string::npos);
  // The ^ anchors at the start of the file, so nothing, not even a byte-order mark, may come
  // before the first stamp.
  EXPECT_TRUE(std::regex_search(
      Text, std::regex(R"(^\d\d/\d\d/\d\d( \d\d:\d\d:\d\d)? : Common_Forms:0001 )")))
      << Text;
}

// Every displayed status shows exactly one box, and the report answers with the recorder's button.
TEST_F(SupportServices, ShownReportIsLoggedBeforeTheBoxAndAnswersItsButton) {
  struct TCase {
    TErrorDisplayStatus Status;
    TMessageButton Answer;
  } Cases[] = {{edsInformation, mbOk},
               {edsWarning, mbOk},
               {edsError, mbOk},
               {edsConfirmation, mbNo},
               {edsConfirmationAll, mbYesToAll}};
  for (const TCase& C : Cases) {
    // Boxes are cleared for each case so index 0 is this case's box. The log is not cleared, so
    // LogAtShow is searched rather than compared.
    FBoxes.Boxes.clear();
    FBoxes.Answer = C.Answer;
    // The configured button comes back unchanged, including mbNo and mbYesToAll for the
    // confirmation statuses.
    EXPECT_EQ(ReportError(C.Status, AID_Quenwick, 1, "boom"), C.Answer);
    ASSERT_EQ(FBoxes.Boxes.size(), 1u);
    EXPECT_EQ(FBoxes.Boxes[0].Status, C.Status);
    EXPECT_EQ(FBoxes.Boxes[0].Text, "[MainForm Error]: boom");
    // Finding the whole line, with its CR LF, in the log captured at show time means the line was
    // finished before the box appeared.
    EXPECT_NE(FBoxes.Boxes[0].LogAtShow.find("Quenwick:0001 [MainForm Error]: boom\r\n"),
              std::string::npos);
  }
}

// A nested report made from inside a box must not change the box already being shown.
TEST_F(SupportServices, ReportMadeWhileABoxIsOpenLeavesThatBoxAlone) {
  FBoxes.WhileShown = [] {
    ReportError(edsSilent, AID_Common_Forms, 1, "inner");
    // ErrorMessage() is the one process-wide message object, so the inner report replaces its text
    // while the outer box is still open.
    EXPECT_EQ(ErrorMessage().DisplayText(), "inner");
  };
  ReportError(edsError, AID_Common_Forms, 5, "outer");
  ASSERT_EQ(FBoxes.Boxes.size(), 1u);
  // The recorded text is the outer one, captured before the nested report ran.
  EXPECT_EQ(FBoxes.Boxes[0].Text, "[Copy File]outer");
  // The outer line is written before its box opens, and the inner line is written during the box,
  // hence this order.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Common_Forms:0005 [Copy File]outer",
                                                  "Common_Forms:0001 inner"}));
}

TEST_F(SupportServices, AnIdTheProgramRejectsLogsTheInvalidIdLineAndShowsNothing) {
  SetErrorMessage(std::make_unique<TLauncherErrorMessage>());
  // A rejected ID gives mbNone and no box, even with an error status.
  EXPECT_EQ(ReportError(edsError, AID_Quenwick, 1, "x"), mbNone);
  SetErrorMessage(std::make_unique<TQuenwickErrorMessage>());
  EXPECT_EQ(ReportError(edsError, AID_Launcher, 1, "x"), mbNone);
  EXPECT_TRUE(FBoxes.Boxes.empty());
  // The same report in the main application is accepted.
  EXPECT_EQ(ReportError(edsSilent, AID_Quenwick, 1, "x"), mbNone);
  // Each invalid-ID line names the rejected ID: Quenwick for the first report and an empty name
  // for the launcher ID. The accepted report's line follows them.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Error message system tries to write message with invalid application "
                            "ID. AppName = Quenwick.",
                            "Error message system tries to write message with invalid application "
                            "ID. AppName = .",
                            "Quenwick:0001 [MainForm Error]: x"}));
}

TEST_F(SupportServices, WithoutBoxesAShownTextGoesToStandardError) {
  SetErrorMessageBoxes(nullptr);
  // Uses gtest's internal capture, which holds everything written to stderr until the matching Get
  // call.
  testing::internal::CaptureStderr();
  const TMessageButton Button = ReportError(edsWarning, AID_Common_Forms, 1, "look here");
  ReportError(edsSilent, AID_Common_Forms, 1, "not this");
  const std::string Err = testing::internal::GetCapturedStderr();
  // With no box object there is no button to answer, so even a warning gives mbNone.
  EXPECT_EQ(Button, mbNone);
  EXPECT_NE(Err.find("look here"), std::string::npos);
  EXPECT_EQ(Err.find("not this"), std::string::npos);
}

TEST_F(SupportServices, TextFromADiskCannotForgeLogLinesOrReachTheTerminalRaw) {
  // The name holds CR LF, text that imitates a stamp and its separator, and terminal escape
  // sequences.
  const std::string Name = "a\r\nFAKE 01.01.2000 : forged \x1b[31mred\x1b[0m";
  ReportError(edsSilent, AID_Quenwick, 2, Name);
  // CR, LF and ESC are written as visible \r, \n and \x1b text, so the whole report stays on one
  // log line and the fake stamp is never split off.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Quenwick:0002 a\\r\\nFAKE 01.01.2000 : forged \\x1b[31mred\\x1b[0m"}));
  const std::string Text = ReadText(LogPath());
  // Exactly one LF and one CR: the line's own terminator.
  EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), 1) << Text;
  EXPECT_EQ(std::count(Text.begin(), Text.end(), '\r'), 1) << Text;
  EXPECT_EQ(Text.find('\x1b'), std::string::npos);

  // On standard error a message keeps its line breaks but loses its escapes.
  SetErrorMessageBoxes(nullptr);
  testing::internal::CaptureStderr();
  // An escape sequence ended by BEL, followed by CR LF and a second line.
  ReportError(edsError, AID_Quenwick, 2, "x\x1b]0;title\x07\r\nnext");
  // Error status lines start with "Error: ". ESC and BEL become \x text, CR is dropped, LF is
  // kept, and a final newline ends the text.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: x\\x1b]0;title\\x07\nnext\n");
}

TEST_F(SupportServices, LogFolderAndNameFollowTheProcessWideSettings) {
  // Missing parents are created; a leading macro is expanded.
  SetAppDataDir("*LOCAL_APPDATA*/deep/er");
  SetErrorLogName("service.log");
  ReportError(edsSilent, AID_Common_Forms, 1, "one");
  EXPECT_NE(ReadText(FRoot + "/data/deep/er/service.log").find(" : Common_Forms:0001 one\r\n"),
            std::string::npos);

  // Without a data folder nothing is written, not even beside the root.
  const bool RootLogBefore = fs::exists("/Err.log");
  SetErrorLogName("Err.log");
  // An empty data folder means no log location at all.
  SetAppDataDir("");
  ReportError(edsSilent, AID_Common_Forms, 1, "nowhere");
  EXPECT_EQ(fs::exists("/Err.log"), RootLogBefore);
  EXPECT_FALSE(fs::exists(LogPath()));
}

TEST_F(SupportServices, ALineThatCannotBeWrittenIsLostButTheBoxStillShows) {
  // The data folder is a file, so the log folder can't be made.
  WriteText(FRoot + "/blocker", "x");
  SetAppDataDir(FRoot + "/blocker/Quenwick");
  // The write fails, yet the box is still shown and answers mbOk.
  EXPECT_EQ(ReportError(edsError, AID_Common_Forms, 1, "no folder"), mbOk);

  // The other program holds the log.
  SetAppDataDir(FRoot + "/data/Quenwick");
  // Creates the log empty, together with its folder, so it can be opened and locked.
  WriteText(LogPath(), "");
  // A separate open file description. flock locks belong to it, so writes by the code under test
  // conflict with this lock even within the same process.
  const int Fd = ::open(LogPath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(::flock(Fd, LOCK_EX), 0);
  // The test expects the report to return while the lock is held, with its box shown and its line
  // dropped.
  EXPECT_EQ(ReportError(edsError, AID_Common_Forms, 1, "locked"), mbOk);
  ::close(Fd);
  // Closing the descriptor releases the lock, so this line is written.
  ReportError(edsSilent, AID_Common_Forms, 1, "free again");

  // The silent report adds no box, so there are only two.
  ASSERT_EQ(FBoxes.Boxes.size(), 2u);
  EXPECT_EQ(FBoxes.Boxes[0].Text, "no folder");
  EXPECT_EQ(FBoxes.Boxes[1].Text, "locked");
  // "no folder" targeted the blocked path and "locked" was dropped, so only the line written after
  // the lock ended remains.
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Common_Forms:0001 free again"});
}

// Only a time of exactly midnight, milliseconds included, drops the time part.
TEST(ErrorLogTimeStamp, TheTimeIsLeftOutOnlyAtExactlyMidnight) {
  struct TCase {
    int Hour, Min, Sec, Ms;
    std::string Expected;
  } Cases[] = {
      {0, 0, 0, 0, "03/07/24"},
      {0, 0, 0, 1, "03/07/24 00:00:00"},
      {0, 0, 1, 0, "03/07/24 00:00:01"},
      {12, 0, 0, 0, "03/07/24 12:00:00"},
      {23, 59, 59, 999, "03/07/24 23:59:59"},
  };
  for (const TCase& C : Cases) {
    // Value-initialised, so the fields the test does not set are zero.
    std::tm T{};
    // tm_year counts from 1900 and tm_mon from zero. The "C" locale prints the day as
    // month/day/two-digit year.
    T.tm_year = 124;
    T.tm_mon = 2;
    T.tm_mday = 7;
    T.tm_hour = C.Hour;
    T.tm_min = C.Min;
    T.tm_sec = C.Sec;
    // A single millisecond keeps the time. Seconds print without milliseconds, so 999 ms still
    // shows 59.
    EXPECT_EQ(FormatLogDateTime(T, C.Ms, "C"), C.Expected);
  }
}

// ---------------------------------------------------------------- system paths

TEST(SystemPaths, TableHoldsTheFiftyFoldersInOrderWithTheirShellIds) {
  const char* const Names[] = {"ADMINTOOLS",
                               "ALTSTARTUP",
                               "APPDATA",
                               "BITBUCKET",
                               "CDBURN_AREA",
                               "COMMON_ADMINTOOLS",
                               "COMMON_ALTSTARTUP",
                               "COMMON_APPDATA",
                               "COMMON_DESKTOPDIRECTORY",
                               "COMMON_DOCUMENTS",
                               "COMMON_FAVORITES",
                               "COMMON_MUSIC",
                               "COMMON_PICTURES",
                               "COMMON_PROGRAMS",
                               "COMMON_STARTMENU",
                               "COMMON_STARTUP",
                               "COMMON_TEMPLATES",
                               "COMMON_VIDEO",
                               "CONTROLS",
                               "COOKIES",
                               "DESKTOP",
                               "DESKTOPDIRECTORY",
                               "DRIVES",
                               "FAVORITES",
                               "FONTS",
                               "HISTORY",
                               "INTERNET",
                               "INTERNET_CACHE",
                               "LOCAL_APPDATA",
                               "MYDOCUMENTS",
                               "MYMUSIC",
                               "MYPICTURES",
                               "MYVIDEO",
                               "NETHOOD",
                               "NETWORK",
                               "PERSONAL",
                               "PRINTERS",
                               "PRINTHOOD",
                               "PROFILE",
                               "PROFILES",
                               "PROGRAM_FILES",
                               "PROGRAM_FILES_COMMON",
                               "PROGRAMS",
                               "RECENT",
                               "SENDTO",
                               "STARTMENU",
                               "STARTUP",
                               "SYSTEM",
                               "TEMPLATES",
                               "WINDOWS"};
  // Ties the list length to TSysPaths::Count at compile time.
  static_assert(std::size(Names) == TSysPaths::Count);
  // HOME is the only variable set; the table's names and IDs do not depend on the environment.
  const TSysPaths Paths(EnvOf({{"HOME", "/home/ann"}}));
  std::map<std::string, uint16_t> Ids;
  for (int I = 0; I < TSysPaths::Count; ++I) {
    EXPECT_EQ(Paths.Get(I).Name, Names[I]) << I;
    Ids[Paths.Get(I).Name] = Paths.Get(I).CSIDL;
  }
  // Fifty distinct keys show that no name repeats.
  EXPECT_EQ(Ids.size(), 50u);
  // A sample of IDs checked against fixed values.
  const std::map<std::string, uint16_t> Known = {
      {"ADMINTOOLS", 48}, {"DESKTOP", 0},        {"LOCAL_APPDATA", 28}, {"MYDOCUMENTS", 12},
      {"PERSONAL", 5},    {"PROFILES", 62},      {"WINDOWS", 36},       {"APPDATA", 26},
      {"PROFILE", 40},    {"INTERNET_CACHE", 32}};
  for (const auto& [Name, Id] : Known)
    EXPECT_EQ(Ids[Name], Id) << Name;
}

TEST_F(SupportServices, FoldersComeFromTheXdgVariablesAndUserDirs) {
  // In XDG_CONFIG_HOME. The lines cover escaped quotes, a repeated key where the later line wins,
  // an absolute path, a relative path, the bare home, a longer look-alike key, and a key after
  // leading blanks.
  WriteText(FRoot + "/config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                              "XDG_DESKTOP_DIR=\"$HOME/Desk \\\"top\\\"\"\n"
                                              "XDG_DOCUMENTS_DIR=\"$HOME/Old\"\n"
                                              "XDG_DOCUMENTS_DIR=\"$HOME/Docs/\"\n"
                                              "XDG_MUSIC_DIR=\"/srv/music\"\n"
                                              "XDG_PICTURES_DIR=\"Pictures\"\n"
                                              "XDG_VIDEOS_DIR=\"$HOME/\"\n"
                                              "XDG_TEMPLATESX_DIR=\"$HOME/no\"\n"
                                              "  XDG_TEMPLATES_DIR=\"$HOME/Templates\"\n");
  // Never created; the paths are only computed, never touched.
  const std::string Home = "/home/ann";
  struct TCase {
    std::map<std::string, std::string> Env;
    std::map<std::string, std::string> Expected;
  } Cases[] = {
      {{{"HOME", Home}, {"XDG_CONFIG_HOME", FRoot + "/config"}},
       {{"PROFILE", Home},
        {"APPDATA", FRoot + "/config"},
        {"LOCAL_APPDATA", Home + "/.local/share"},
        {"INTERNET_CACHE", Home + "/.cache"},
        {"DESKTOP", Home + "/Desk \"top\""},
        {"DESKTOPDIRECTORY", Home + "/Desk \"top\""},
        {"MYDOCUMENTS", Home + "/Docs"},
        {"PERSONAL", Home + "/Docs"},
        {"MYMUSIC", "/srv/music"},
        {"MYPICTURES", ""}, // relative: not a folder
        {"MYVIDEO", ""},    // the home folder itself: disabled
        {"TEMPLATES", Home + "/Templates"},
        {"BITBUCKET", ""},
        {"WINDOWS", ""}}},
      // Trailing separators go; relative base directories are ignored.
      {{{"HOME", Home + "/"},
        {"XDG_DATA_HOME", "/x/data//"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_CONFIG_HOME", "config"}},
       {{"PROFILE", Home},
        {"LOCAL_APPDATA", "/x/data"},
        {"INTERNET_CACHE", Home + "/.cache"},
        {"APPDATA", Home + "/.config"},
        {"MYDOCUMENTS", ""}}},
  };
  // Each case builds its own TSysPaths from its map, apart from the global table.
  for (const TCase& C : Cases) {
    const TSysPaths Paths(EnvOf(C.Env));
    for (const auto& [Name, Path] : C.Expected)
      EXPECT_EQ(Paths.PathOf(Name), Path) << Name;
  }
}

TEST(SystemPaths, AnnouncePathExpandsOnlyAWellFormedLeadingMacro) {
  const TSysPaths Paths(
      EnvOf({{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/home/ann/.local/share"}}));
  const std::string Local = "/home/ann/.local/share";
  // Only a closed, known macro at the very start expands, whatever its case. Only the first one is
  // replaced, so later asterisks stay. Inner, unclosed, unknown or empty macros answer empty.
  // BITBUCKET's empty path leaves just the rest, and plain text comes back unchanged.
  const std::pair<std::string, std::string> Cases[] = {
      {"*LOCAL_APPDATA*/Quenwick", Local + "/Quenwick"},
      {"*local_AppData*/Quenwick", Local + "/Quenwick"},
      {"*LOCAL_APPDATA*", Local},
      {"*LOCAL_APPDATA*/", Local + "/"},
      {"*LOCAL_APPDATA*/a*b*", Local + "/a*b*"},
      {"/var/*LOCAL_APPDATA*/x", ""},
      {"*LOCAL_APPDATA/x", ""},
      {"*NO_SUCH_FOLDER*/x", ""},
      {"**/x", ""},
      {"*BITBUCKET*/name", "/name"},
      {"/plain/path", "/plain/path"},
      {"", ""},
  };
  for (const auto& [Path, Expected] : Cases)
    EXPECT_EQ(Paths.AnnouncePath(Path, '*'), Expected) << Path;
  // The delimiter is a parameter; with '%' the same rules expand %PROFILE%.
  EXPECT_EQ(Paths.AnnouncePath("%PROFILE%/x", '%'), "/home/ann/x");
}

TEST(SystemPaths, DenouncePathPicksTheLongestFolderPrefix) {
  const TSysPaths Paths(EnvOf({{"HOME", "/home/ann"}}));
  // LOCAL_APPDATA's path is longer than PROFILE's, so it wins wherever both match.
  const std::pair<std::string, std::string> Cases[] = {
      {"/home/ann/.local/share", "*LOCAL_APPDATA*"},
      {"/home/ann/.local/share/Quenwick/Err.log", "*LOCAL_APPDATA*/Quenwick/Err.log"},
      {"/home/ann/.config/x", "*APPDATA*/x"},
      {"/home/ann/x", "*PROFILE*/x"},
      // The prefix is compared by characters, not by folders.
      {"/home/anna/x", "*PROFILE*a/x"},
      // File names are case-sensitive here: another case is another folder.
      {"/HOME/ANN/x", "/HOME/ANN/x"},
      {"/etc/passwd", "/etc/passwd"},
      {"", ""},
  };
  for (const auto& [Path, Expected] : Cases) {
    EXPECT_EQ(Paths.DenouncePath(Path, '*'), Expected) << Path;
    // The round trip gives back the input for every case, including those left unchanged and the
    // empty string.
    EXPECT_EQ(Paths.AnnouncePath(Paths.DenouncePath(Path, '*'), '*'), Path) << Path;
  }
}

TEST_F(SupportServices, DenouncePathTakesTheFirstOfEqualFolders) {
  // With SetUp's HOME and XDG_CONFIG_HOME this gives FRoot/home/Docs. InitSysPaths rereads the
  // file into the global table, and both documents entries get that path.
  WriteText(FRoot + "/config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  InitSysPaths();
  // MYDOCUMENTS comes before PERSONAL in the table.
  EXPECT_EQ(DenouncePath(FRoot + "/home/Docs/a.txt", '*'), "*MYDOCUMENTS*/a.txt");
  // The later equal entry still expands to the same path.
  EXPECT_EQ(AnnouncePath("*PERSONAL*/a.txt", '*'), FRoot + "/home/Docs/a.txt");
}

// ---------------------------------------------------------------- settings

TEST_F(SupportServices, SettingsReadsKeepTheirDefaultsAndLogOnlyRealFailures) {
  struct TCase {
    const char* Name;
    std::optional<std::string> File; // nullopt: no settings file at all
    std::string InstallPath;
    int32_t Lcid;
    // The log lines expected after both reads of the case.
    std::vector<std::string> Log;
  } Cases[] = {
      {"no file", std::nullopt, "default", 0, {}},
      {"other key only", "[Software\\Other]\nLCID=1025\nInstallPath=/x\n", "default", 0, {}},
      {"key without values",
       "[Software\\Quenwick]\n",
       "default",
       0,
       {"Common_Forms:0001  r.03004_int"}},
      {"values",
       "[Software\\Quenwick]\nInstallPath=/opt/quenwick\nLCID=1025\n",
       "/opt/quenwick",
       1025,
       {}},
      {"key names ignore case",
       "[software\\quenwick]\ninstallpath=/opt/q\nlcid= 1033 \n",
       "/opt/q",
       1033,
       {}},
      {"zero", "[Software\\Quenwick]\nLCID=0\n", "default", 0, {}},
      {"negative", "[Software\\Quenwick]\nLCID=-1\n", "default", -1, {}},
      {"not a number",
       "[Software\\Quenwick]\nLCID=arabic\n",
       "default",
       0,
       {"Common_Forms:0001  r.03004_int"}},
      {"beyond 32 bits",
       "[Software\\Quenwick]\nLCID=4294967296\n",
       "default",
       0,
       {"Common_Forms:0001  r.03004_int"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::error_code Ignored;
    // Config and log are removed for each case, so no file or line carries over into the next
    // case.
    fs::remove_all(FRoot + "/config", Ignored);
    fs::remove(LogPath(), Ignored);
    if (C.File) WriteText(SettingsPath(), *C.File);
    // This key path starts with a backslash and the integer read's does not; both find the same
    // section. The "key without values" case shows a missing string value falls back to its
    // default without logging.
    EXPECT_EQ(RegistryUtils::GetStrValueDef("\\Software\\Quenwick", "InstallPath", "default"),
              C.InstallPath);
    // A missing or bad value gives 0. A stored 0 or -1 passes through without a log line.
    EXPECT_EQ(GetIntegerValue("Software\\Quenwick", "LCID"), C.Lcid);
    EXPECT_EQ(LogLines(), C.Log);
    // Reads never create the settings.
    EXPECT_EQ(fs::exists(SettingsPath()), C.File.has_value());
  }
  // A missing value is logged on every read.
  EXPECT_EQ(GetIntegerValue("Software\\Quenwick", "LCID"), 0);
  // The log is not cleared after the loop. It still holds the last case's line, so this identical
  // failure makes two.
  EXPECT_EQ(LogLines().size(), 2u);
}

TEST_F(SupportServices, SettingsThatCannotBeOpenedOrHaveNoFolderAreLogged) {
  // A folder at the settings path makes the file impossible to open.
  fs::create_directories(SettingsPath()); // there, but not a readable file
  EXPECT_EQ(RegistryUtils::GetStrValueDef("Software\\Quenwick", "InstallPath", "d"), "d");
  EXPECT_EQ(GetIntegerValue("Software\\Quenwick", "LCID"), 0);

  // No settings folder at all, as for a user without a home.
  for (int I = 0; I < TSysPaths::Count; ++I)
    if (SysPaths().Get(I).Name == "APPDATA") SysPaths().Put(I, {"APPDATA", 26, ""});
  EXPECT_EQ(RegistryUtils::GetStrValueDef("Software\\Quenwick", "InstallPath", "d"), "d");
  EXPECT_EQ(GetIntegerValue("Software\\Quenwick", "LCID"), 0);

  // One line per read, in order. String and integer reads log different lines, first for the
  // unopenable file and then for the missing folder.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Common_Forms:0001 [GetStrValue] can't open key: "
                                                  "Software\\Quenwick",
                                                  "Common_Forms:0001  r.03005_int",
                                                  "Common_Forms:0001 [GetStrValue]",
                                                  "Common_Forms:0001  r.03006_int"}));
}

// ---------------------------------------------------------------- versions

// A little-endian ELF file with a null section, the section name table and
// one section named AName holding AContent.
struct TCraftedElf {
  // The image, with the section headers at ShOff, each EntSize bytes long.
  TBytes Bytes;
  bool Is64;
  size_t ShOff, EntSize;
  // The offset of section header AIndex: header 1 is the name table and header 2 the content.
  size_t Header(size_t AIndex) const { return ShOff + AIndex * EntSize; }
  // sh_offset lies 24 bytes into a 64-bit section header and 16 into a 32-bit one. SizeField's
  // sh_size lies at 32 or 20.
  size_t OffsetField() const { return Is64 ? 24 : 16; }
  size_t SizeField() const { return Is64 ? 32 : 20; }
  // Writes an address-sized word: 8 bytes for 64-bit, otherwise 4 bytes truncated.
  void PutWord(size_t AAt, uint64_t AValue) {
    if (Is64)
      PutLE<uint64_t>(Bytes, AAt, AValue);
    else
      PutLE<uint32_t>(Bytes, AAt, static_cast<uint32_t>(AValue));
  }
};

TCraftedElf CraftElf(bool AIs64, const std::string& AName, const std::string& AContent) {
  // 64 and 40 are the ELF section header sizes for 64-bit and 32-bit files.
  TCraftedElf E{{}, AIs64, 0, AIs64 ? 64u : 40u};
  // The ELF file header sizes; the header stays zero apart from the fields written below.
  const size_t HeaderSize = AIs64 ? 64 : 52;
  // Built with an explicit length because of the embedded zeros. ".shstrtab" sits at offset 1 and
  // AName at offset 11, which NameOffsets uses.
  const std::string Names = std::string("\0.shstrtab\0", 11) + AName + '\0';
  E.Bytes.assign(HeaderSize, 0);
  // Magic, class (2 for 64-bit, 1 for 32-bit), data 1 for little-endian, and version 1.
  const uint8_t Ident[] = {0x7F, 'E', 'L', 'F', uint8_t(AIs64 ? 2 : 1), 1, 1};
  std::copy(std::begin(Ident), std::end(Ident), E.Bytes.begin());
  const size_t NamesAt = E.Bytes.size();
  E.Bytes.insert(E.Bytes.end(), Names.begin(), Names.end());
  const size_t ContentAt = E.Bytes.size();
  E.Bytes.insert(E.Bytes.end(), AContent.begin(), AContent.end());
  // Rounded up to 8. In the 64-bit image, 64 header bytes plus 23 name bytes plus 8 content bytes
  // make 95, so the headers start at 96.
  E.ShOff = (E.Bytes.size() + 7) & ~size_t(7);
  E.Bytes.resize(E.ShOff + 3 * E.EntSize, 0);
  // e_shentsize sits here, followed by e_shnum and e_shstrndx.
  const size_t At = AIs64 ? 0x3A : 0x2E;
  // e_shoff: 0x28 in a 64-bit header, 0x20 in a 32-bit one.
  E.PutWord(AIs64 ? 0x28 : 0x20, E.ShOff);
  PutLE<uint16_t>(E.Bytes, At, static_cast<uint16_t>(E.EntSize));
  PutLE<uint16_t>(E.Bytes, At + 2, 3);
  PutLE<uint16_t>(E.Bytes, At + 4, 1);
  // Header 0 stays all zero, as ELF's null section must.
  const std::pair<size_t, size_t> Sections[] = {{NamesAt, Names.size()},
                                                {ContentAt, AContent.size()}};
  const uint32_t NameOffsets[] = {1, 11};
  for (size_t I = 0; I < 2; ++I) {
    PutLE<uint32_t>(E.Bytes, E.Header(I + 1), NameOffsets[I]);
    PutLE<uint32_t>(E.Bytes, E.Header(I + 1) + 4, I == 0 ? 3 : 1); // STRTAB, PROGBITS
    E.PutWord(E.Header(I + 1) + E.OffsetField(), Sections[I].first);
    E.PutWord(E.Header(I + 1) + E.SizeField(), Sections[I].second);
  }
  return E;
}

// Damage to the header, the table or the names yields an empty version with no log. Only content
// bytes that cannot be had are logged: out of the file, a wrapping size, or type 8 (no bytes in
// the file). A size of 3 still reads "1.2".
TEST_F(SupportServices, VersionIsReadFromCraftedElfFilesWithEveryOffsetChecked) {
  struct TCase {
    const char* Name;
    std::function<void(TCraftedElf&)> Damage;
    std::string Version;
    bool Logged;
  } Cases[] = {
      {"intact", [](TCraftedElf&) {}, "1.2.3.4", false},
      {"no terminating zero in the section",
       [](TCraftedElf& E) { E.PutWord(E.Header(2) + E.SizeField(), 3); }, "1.2", false},
      {"big-endian", [](TCraftedElf& E) { E.Bytes[5] = 2; }, "", false},
      {"unknown class", [](TCraftedElf& E) { E.Bytes[4] = 3; }, "", false},
      {"header table beyond the end",
       [](TCraftedElf& E) { E.PutWord(E.Is64 ? 0x28 : 0x20, E.Bytes.size() - 8); }, "", false},
      {"header table offset that wraps around",
       [](TCraftedElf& E) { E.PutWord(E.Is64 ? 0x28 : 0x20, ~uint64_t(0) - 16); }, "", false},
      {"headers too small",
       [](TCraftedElf& E) { PutLE<uint16_t>(E.Bytes, E.Is64 ? 0x3A : 0x2E, 16); }, "", false},
      {"name table index out of range",
       [](TCraftedElf& E) { PutLE<uint16_t>(E.Bytes, E.Is64 ? 0x3E : 0x32, 3); }, "", false},
      {"name table beyond the end",
       [](TCraftedElf& E) { E.PutWord(E.Header(1) + E.OffsetField(), E.Bytes.size()); }, "", false},
      {"name offset beyond the name table",
       [](TCraftedElf& E) { PutLE<uint32_t>(E.Bytes, E.Header(2), 0x7FFFFFF0); }, "", false},
      {"version bytes beyond the end",
       [](TCraftedElf& E) { E.PutWord(E.Header(2) + E.OffsetField(), E.Bytes.size() - 2); }, "",
       true},
      {"version size that wraps around",
       [](TCraftedElf& E) { E.PutWord(E.Header(2) + E.SizeField(), ~uint64_t(0)); }, "", true},
      {"version without bytes in the file",
       [](TCraftedElf& E) { PutLE<uint32_t>(E.Bytes, E.Header(2) + 4, 8); }, "", true},
      {"truncated inside the header table",
       [](TCraftedElf& E) { E.Bytes.resize(E.Bytes.size() - 10); }, "", false},
      {"truncated inside the file header", [](TCraftedElf& E) { E.Bytes.resize(20); }, "", false},
  };
  // Both classes run every case, each on a fresh image.
  for (const bool Is64 : {true, false})
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + (Is64 ? " (64-bit)" : " (32-bit)"));
      // Eight bytes, including the closing zero.
      TCraftedElf E = CraftElf(Is64, ".qw_version", std::string("1.2.3.4\0", 8));
      C.Damage(E);
      const TTempFile File(E.Bytes);
      std::error_code Ignored;
      // Removed before each read, so each case's log expectation is exact.
      fs::remove(LogPath(), Ignored);
      EXPECT_EQ(GetApplicationVersion(File.Path()), C.Version);
      EXPECT_EQ(LogLines(),
                C.Logged ? std::vector<std::string>{"Common_Forms:0001 [GetSelfApplicationVersion] "
                                                    "Can't get application version"}
                         : std::vector<std::string>{});
    }
  // Only the exact name counts.
  const TTempFile Longer(CraftElf(true, ".qw_versions", "9.9").Bytes);
  // The section holds a version, so the empty answer comes from the name check alone.
  EXPECT_EQ(GetApplicationVersion(Longer.Path()), "");
}

TEST_F(SupportServices, VersionOfRealFilesAndOfFilesWithoutTheSection) {
  // QW_CLI_PATH comes from the build, and the expected text must match what the build embeds.
  EXPECT_EQ(GetApplicationVersion(QW_CLI_PATH), "2.5.17.0");
  const TBytes Cli = ReadFileBytes(QW_CLI_PATH);
  // A size over 4096 ensures that halving the file cuts into its real content.
  ASSERT_GT(Cli.size(), 4096u);
  const TTempFile Truncated(TBytes(Cli.begin(), Cli.begin() + Cli.size() / 2));
  const TTempFile Text(TBytes{'2', '.', '5', '\n'});
  // A FIFO with no writer. A blocking open for reading would wait forever, so this case ends only
  // if the read does not block.
  ASSERT_EQ(::mkfifo((FRoot + "/fifo").c_str(), 0600), 0);
  // No section, half a file, text, a missing file, a directory, the FIFO, a device and an empty
  // path.
  const std::string NoVersion[] = {"/bin/true", Truncated.Path(), Text.Path(), FRoot + "/none",
                                   FRoot,       FRoot + "/fifo",  "/dev/null", ""};
  for (const std::string& Path : NoVersion)
    EXPECT_EQ(GetApplicationVersion(Path), "") << Path;
  // None of these failures writes a log line.
  EXPECT_FALSE(fs::exists(LogPath()));
#ifdef QW_FILE_VERSION
  // Defined at build time, and checked only then.
  EXPECT_EQ(GetSelfApplicationVersion(), QW_FILE_VERSION);
#else
  EXPECT_EQ(GetSelfApplicationVersion(), "");
#endif
}

// ---------------------------------------------------------------- language and layout

TEST(UILanguage, LocaleNamesMapToWindowsLanguageIds) {
  const std::pair<std::string, uint16_t> Cases[] = {
      {"ar_SA", 1025},
      {"ar_SA.UTF-8", 1025},
      {"ar_EG.UTF-8", 3073},
      {"en_US.UTF-8", 1033},
      {"en_GB", 2057},
      {"de_DE@euro", 1031},
      {"de_DE.ISO-8859-15@euro", 1031},
      {"es_ES", 3082},
      {"pt_PT", 2070},
      {"pt_BR", 1046},
      {"zh_CN.GB18030", 2052},
      {"zh_TW.Big5", 1028},
      {"he_IL", 1037},
      {"fa_IR", 1065},
      {"uk_UA", 1058},
      {"C", 0},
      {"POSIX", 0},
      {"C.UTF-8", 0},
      {"", 0},
      {"ar", 0},
      {"xx_YY", 0},
      {"en_USA", 0},
  };
  // The codeset after '.' and the modifier after '@' are ignored. A bare language, a three-letter
  // region, unknown pairs and the C family give 0.
  for (const auto& [Locale, Id] : Cases)
    EXPECT_EQ(LanguageIdOfLocale(Locale), Id) << Locale;
}

TEST(UILanguage, FirstSetLocaleVariableDecides) {
  // LC_ALL beats LC_MESSAGES, which beats LANG. An empty value counts as unset, and LC_TIME is
  // never consulted.
  const std::pair<std::map<std::string, std::string>, uint16_t> Cases[] = {
      {{}, 0},
      {{{"LANG", "ar_SA.UTF-8"}}, 1025},
      {{{"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "ar_SA.UTF-8"}}, 1031},
      {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "ar_SA"}}, 1036},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "ja_JP.UTF-8"}}, 1041},
      // "C" is set, so it decides: the language is unknown.
      {{{"LC_ALL", "C"}, {"LANG", "ar_SA.UTF-8"}}, 0},
      {{{"LC_TIME", "ar_SA.UTF-8"}}, 0},
  };
  for (const auto& [Env, Id] : Cases)
    EXPECT_EQ(GetUILanguage(EnvOf(Env)), Id);
}

TEST_F(SupportServices, OnlyArabicOfSaudiArabiaLaysWindowsOutRightToLeft) {
  struct TCase {
    std::optional<std::string> Lcid; // nullopt: the key holds no LCID
    std::string Lang;
    bool RightToLeft;
  } Cases[] = {
      {std::nullopt, "ar_SA.UTF-8", true},  {"0", "ar_SA.UTF-8", true},
      {"1033", "ar_SA.UTF-8", false},       {"1025", "en_US.UTF-8", true},
      {std::nullopt, "ar_EG.UTF-8", false}, {"3073", "ar_SA.UTF-8", false},
      {std::nullopt, "C", false},
  };
  // The log is not cleared inside the loop. Each of the three cases without an LCID leaves one
  // line, while "0" reads without logging.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Lang + " LCID " + C.Lcid.value_or("absent"));
    // Rewritten for each case, with the LCID line only when the case gives one.
    WriteText(SettingsPath(), "[Software\\Quenwick]\n" + (C.Lcid ? "LCID=" + *C.Lcid + "\n" : ""));
    // A stored nonzero LCID decides over the locale: 1025 gives right-to-left under an English
    // locale, while 1033 or 3073 turn it off under ar_SA. An absent LCID or 0 falls back to LANG.
    EXPECT_EQ(MultiFormIsRightToLeft(EnvOf({{"LANG", C.Lang}})), C.RightToLeft);
  }
  // Each window made without an LCID value leaves the read's line.
  EXPECT_EQ(LogLines(), std::vector<std::string>(3, "Common_Forms:0001  r.03004_int"));
}

TEST(OperatingSystem, DisplayNameIsThePrettyNameOfOsRelease) {
  const std::pair<std::string, std::string> Cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Alpine Linux v3.19'\n", "Alpine Linux v3.19"},
      {"PRETTY_NAME=Gentoo\r\n", "Gentoo"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"NAME=Foo\nXPRETTY_NAME=Bar\n", "Linux"},
      {"PRETTY_NAME=\"\"\n", "Linux"},
      {"", "Linux"},
  };
  // The exact PRETTY_NAME key is used. Quotes of either kind are removed, a CR before the LF is
  // dropped, and escaped quotes stay as quotes. No key or an empty value gives "Linux".
  for (const auto& [Text, Name] : Cases)
    EXPECT_EQ(OSDisplayNameOf(Text), Name) << Text;
  // Reads the host's own file; the fallback keeps the result non-empty.
  EXPECT_FALSE(GetOSDisplayName().empty());
}

} // namespace
