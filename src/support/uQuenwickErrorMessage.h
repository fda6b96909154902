#pragma once
// The one entry point for reported failures: each report becomes a line of the
// shared error log and, when its status asks for it, a message box.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

enum TErrorDisplayStatus : uint8_t {
  edsSilent,
  edsInformation,
  edsWarning,
  edsError,
  edsConfirmation,
  edsConfirmationAll // launcher only
};

// Identifiers 2 to 12, 14 to 32 and 34 belong to the maker's other products;
// nothing here issues them and their names are empty.
enum TAppId : uint8_t {
  AID_Common_Components = 0,
  AID_Common_Forms = 1,
  AID_Quenwick = 13,
  AID_Launcher = 33,
  AID_Last = 34
};

// The button the user chose; mbNone when nothing was shown.
enum TMessageButton : uint8_t { mbNone, mbOk, mbYes, mbNo, mbNoToAll, mbYesToAll };

// The message boxes; the GUI implements them. Without one, a shown text goes to
// standard error.
class IErrorMessageBoxes {
public:
  virtual ~IErrorMessageBoxes() = default;
  // AStatus is never edsSilent. Confirmations default to Yes.
  virtual TMessageButton ShowMessageBox(TErrorDisplayStatus AStatus, const std::string& AText) = 0;
};
// Not owned; nullptr goes back to standard error.
void SetErrorMessageBoxes(IErrorMessageBoxes* ABoxes);

class TCommonErrorMessage {
public:
  virtual ~TCommonErrorMessage() = default;

  TErrorDisplayStatus Status() const { return FStatus; }
  TAppId AppId() const { return FAppId; }
  uint16_t ErrorCode() const { return FErrorCode; }
  std::string AppName() const { return GetAppName(); }
  std::string DisplayText() const { return GetDisplayText(); }
  std::string LogText() const { return GetLogText(); }

  virtual std::string GetLogText() const;
  virtual std::string GetDisplayText() const;
  // Stores all four values even for an ID it rejects; answers whether the ID is accepted.
  virtual bool SetMessage(TErrorDisplayStatus aStatus, TAppId anApp, uint16_t anErrorCode,
                          const std::string& Msg);
  std::string GetAppName() const;

protected:
  TErrorDisplayStatus FStatus = edsSilent;
  TAppId FAppId = AID_Common_Components;
  uint16_t FErrorCode = 0;
  std::string FMSG;
};

class TQuenwickErrorMessage : public TCommonErrorMessage {
public:
  std::string GetDisplayText() const override;
  bool SetMessage(TErrorDisplayStatus aStatus, TAppId anApp, uint16_t anErrorCode,
                  const std::string& Msg) override;
};

// The program's one message object: the main application's kind until a
// program installs its own at start.
TCommonErrorMessage& ErrorMessage();
void SetErrorMessage(std::unique_ptr<TCommonErrorMessage> AMessage);

// Logs first, then shows the display text as the status asks.
TMessageButton ReportError(TErrorDisplayStatus AStatus, TAppId AAppId, uint16_t AErrorCode,
                           const std::string& AMessage);

// Appends one time-stamped UTF-8 line to AppDataDir/ErrorLogName. A line that
// can't be written is lost without a word: the log is the last resort.
void AppendToErrorLog(const std::string& AText);

// The data folder, set once at start; empty until then, and while it is empty
// nothing is logged.
const std::string& AppDataDir();
void SetAppDataDir(const std::string& ADir);
// "Err.log" unless a program names another.
const std::string& ErrorLogName();
void SetErrorLogName(const std::string& AName);

// The time stamp of a log line in the LC_TIME locale ALocale ("" for the
// user's): short date, a blank, long time; the date alone at exactly midnight.
std::string FormatLogDateTime(const std::tm& ALocal, int AMilliseconds,
                              const std::string& ALocale = "");
