/*
 * Routes reported failures. ReportError stores the report in the single message object and appends
 * its log text to the error log. Unless the report is silent, it then shows the display text
 * through the installed message boxes, or on standard error when none are installed. The texts
 * depend on the object's kind: the base class knows only the two common IDs, and the default
 * subclass adds the main application. The log path comes from the data folder and log name set at
 * start; while the data folder is empty nothing is logged.
 */
#include "uQuenwickErrorMessage.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <locale.h>
#include <sys/file.h>
#include <unistd.h>

#include "foundation/uText.h"
#include "uAppInfo.h"
#include "uSysPath.h"

namespace {

// Not owned; set through SetErrorMessageBoxes.
IErrorMessageBoxes* GBoxes = nullptr;
// Created on first use by ErrorMessage unless a program has installed its own.
std::unique_ptr<TCommonErrorMessage> GMessage;
std::string GAppDataDir;
std::string GErrorLogName = "Err.log";

bool IsCommon(TAppId AId) {
  return AId == AID_Common_Components || AId == AID_Common_Forms;
}

TMessageButton ShowOnStandardError(TErrorDisplayStatus AStatus, const std::string& AText) {
  static const char* const Kinds[] = {"",      "Information",  "Warning",
                                      "Error", "Confirmation", "Confirmation"};
  // Indexes 0 to 5 match the six statuses; any other value prints "Message".
  const char* Kind = AStatus <= edsConfirmationAll ? Kinds[AStatus] : "Message";
  // The text may quote names from a disk; line breaks of a longer message still show as such.
  std::cerr << Kind << ": " << EscapeControlChars(AText, true) << std::endl;
  return mbNone; // nobody could answer
}

// Keeps writing until every byte is out, retrying after EINTR; an error or a zero-byte write gives
// false.
bool WriteAll(int AFd, const std::string& AText) {
  size_t Done = 0;
  while (Done < AText.size()) {
    const ssize_t N = ::write(AFd, AText.data() + Done, AText.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

} // namespace

void SetErrorMessageBoxes(IErrorMessageBoxes* ABoxes) {
  GBoxes = ABoxes;
}

std::string TCommonErrorMessage::GetAppName() const {
  switch (FAppId) {
  case AID_Common_Components:
    return "Common_Components";
  case AID_Common_Forms:
    return "Common_Forms";
  case AID_Quenwick:
    return "Quenwick";
  default:
    return {};
  }
}

std::string TCommonErrorMessage::GetLogText() const {
  char Code[8];
  // Four upper-case hex digits fit the buffer even for 0xFFFF. Code 10 for Quenwick logs
  // "Quenwick:000A " followed by the display text, and because GetDisplayText is virtual the
  // subclass's text is the one used.
  std::snprintf(Code, sizeof Code, "%04X", static_cast<unsigned>(FErrorCode));
  return GetAppName() + ":" + Code + " " + GetDisplayText();
}

std::string TCommonErrorMessage::GetDisplayText() const {
  // Only the two common IDs have texts here, and only for codes 1 and 5 to 8; every other case
  // gives an empty text.
  if (!IsCommon(FAppId)) return {};
  switch (FErrorCode) {
  case 1:
    return FMSG;
  case 5:
    return "[Copy File]" + FMSG;
  case 6:
    return "File \"" + FMSG + "\"does not exists!";
  case 7:
    return "Can't open file : " + FMSG + GetOSDisplayName();
  case 8:
    return "Unable to copy file. Source and destination folders do coincide!";
  default:
    return {};
  }
}

bool TCommonErrorMessage::SetMessage(TErrorDisplayStatus aStatus, TAppId anApp,
                                     uint16_t anErrorCode, const std::string& Msg) {
  FStatus = aStatus;
  FAppId = anApp;
  FErrorCode = anErrorCode;
  FMSG = Msg;
  return IsCommon(anApp);
}

std::string TQuenwickErrorMessage::GetDisplayText() const {
  std::string Text = TCommonErrorMessage::GetDisplayText();
  // For the main application's ID the base text is replaced: code 1 gives "[MainForm Error]: "
  // plus the message, and any other code gives the message alone.
  if (FAppId == AID_Quenwick) Text = FErrorCode == 1 ? "[MainForm Error]: " + FMSG : FMSG;
  return Text;
}

bool TQuenwickErrorMessage::SetMessage(TErrorDisplayStatus aStatus, TAppId anApp,
                                       uint16_t anErrorCode, const std::string& Msg) {
  const bool Common = TCommonErrorMessage::SetMessage(aStatus, anApp, anErrorCode, Msg);
  // Accepts the two common IDs and the main application's; AID_Launcher and every other ID are
  // rejected.
  return Common || anApp == AID_Quenwick;
}

TCommonErrorMessage& ErrorMessage() {
  if (!GMessage) GMessage = std::make_unique<TQuenwickErrorMessage>();
  return *GMessage;
}

void SetErrorMessage(std::unique_ptr<TCommonErrorMessage> AMessage) {
  GMessage = std::move(AMessage);
}

TMessageButton ReportError(TErrorDisplayStatus AStatus, TAppId AAppId, uint16_t AErrorCode,
                           const std::string& AMessage) {
  TCommonErrorMessage& Message = ErrorMessage();
  if (!Message.SetMessage(AStatus, AAppId, AErrorCode, AMessage)) {
    // With the default object every rejected ID has an empty name, so this line ends "AppName =
    // .".
    AppendToErrorLog("Error message system tries to write message with invalid application ID. "
                     "AppName = " +
                     Message.AppName() + ".");
    return mbNone;
  }
  AppendToErrorLog(Message.LogText());
  // A silent report stops after its log line.
  if (AStatus == edsSilent) return mbNone;
  // Taken now: a report made while the box is open overwrites the object.
  const std::string Text = Message.DisplayText();
  return GBoxes ? GBoxes->ShowMessageBox(AStatus, Text) : ShowOnStandardError(AStatus, Text);
}

std::string FormatLogDateTime(const std::tm& ALocal, int AMilliseconds,
                              const std::string& ALocale) {
  // An empty ALocale takes LC_TIME from the environment; a name that newlocale rejects falls back
  // to "C".
  locale_t Locale = ::newlocale(LC_TIME_MASK, ALocale.c_str(), static_cast<locale_t>(0));
  if (Locale == static_cast<locale_t>(0))
    Locale = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  const bool Midnight =
      ALocal.tm_hour == 0 && ALocal.tm_min == 0 && ALocal.tm_sec == 0 && AMilliseconds == 0;
  char Buf[256];
  // The milliseconds only decide the midnight case and are never printed. strftime_l returns 0
  // when the text does not fit, which gives an empty stamp.
  const size_t N = ::strftime_l(Buf, sizeof Buf, Midnight ? "%x" : "%x %X", &ALocal, Locale);
  if (Locale != static_cast<locale_t>(0)) ::freelocale(Locale);
  return std::string(Buf, N);
}

void AppendToErrorLog(const std::string& AText) {
  try {
    // Without a data folder the line would land in the root or the current folder.
    if (GAppDataDir.empty()) return;
    const std::string Path = AnnouncePath(GAppDataDir + "/" + GErrorLogName, '*');
    if (Path.empty()) return;
    const std::filesystem::path Folder = std::filesystem::path(Path).parent_path();
    std::error_code Ignored;
    // A failure to create the folder is ignored here; open then fails and the line is dropped.
    if (!Folder.empty()) std::filesystem::create_directories(Folder, Ignored);

    const auto Now = std::chrono::system_clock::now();
    const std::time_t Seconds = std::chrono::system_clock::to_time_t(Now);
    // Before 1970 this remainder is negative, hence the clamp to 0 below.
    const int Ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Now.time_since_epoch()).count() %
        1000);
    std::tm Local{};
    if (!::localtime_r(&Seconds, &Local)) return;
    // The text may quote names from a disk: a CR LF in one must not start a line of its own.
    const std::string Line =
        FormatLogDateTime(Local, Ms < 0 ? 0 : Ms) + " : " + EscapeControlChars(AText) + "\r\n";

    // O_APPEND puts each write at the file's current end, even while another process appends to it
    // too.
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    if (Fd < 0) return;
    // The other program may be writing; its line goes first and this one is lost.
    if (::flock(Fd, LOCK_EX | LOCK_NB) == 0) WriteAll(Fd, Line);
    ::close(Fd);
  } catch (...) {
  }
}

const std::string& AppDataDir() {
  return GAppDataDir;
}
void SetAppDataDir(const std::string& ADir) {
  GAppDataDir = ADir;
}
const std::string& ErrorLogName() {
  return GErrorLogName;
}
void SetErrorLogName(const std::string& AName) {
  GErrorLogName = AName;
}
