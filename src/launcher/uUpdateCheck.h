#pragma once
#include <cstdint>
// The launcher's one run: fetch the settings archive, read the newest version of the
// product from it, offer a newer one and start its verified setup program, or else
// start the installed main application.
#include <functional>
#include <string>

#include "foundation/uException.h"
#include "uHttpClient.h"

// The launcher's settings, in the settings file under [Software\Quenwick].
struct TLauncherSettings {
  // Folder of the installed main application; default: the launcher's own folder.
  std::string InstallPath;
  // The whole address of the settings archive.
  std::string UpdateUrl;
  // The password of the entry "settings.xml"; it must match the published archive.
  std::string ArchivePassword;
  // PEM file of certificates trusted besides the system's store; empty for none.
  std::string CaFile;
};

inline constexpr const char* LauncherSettingsKey = "\\Software\\Quenwick";
inline constexpr const char* DefaultUpdateUrl =
    "https://www.quenwick.example/download/settings.bin";
inline constexpr const char* DefaultArchivePassword = "QwnK8r2Vx5Tm4";
inline constexpr const char* ProductName = "Quenwick";
inline constexpr const char* MainProgramName = "quenwick";
inline constexpr const char* SettingsArchiveName = "settings.bin";
inline constexpr const char* SettingsEntryName = "settings.xml";
inline constexpr long SettingsReadTimeoutMs = 3000;
inline constexpr int SettingsTransferTag = 0;
inline constexpr int SetupTransferTag = 1;
// What a download may hold at most: it is held in memory, and no settings archive or
// setup program of ours comes near these.
inline constexpr int64_t MaxSettingsArchiveBytes = int64_t(4) << 20;
inline constexpr int64_t MaxSetupBytes = int64_t(512) << 20;

// ALauncherFolder is the default of InstallPath.
TLauncherSettings ReadLauncherSettings(const std::string& ALauncherFolder);

// "settings.xml" that is not well-formed.
class EXmlParseError : public Exception {
public:
  using Exception::Exception;
};
// A file of the data folder that cannot be written.
class EFileError : public Exception {
public:
  using Exception::Exception;
};

struct TProductInfo {
  std::string Version;
  std::string SetupURL;
  // Hex SHA-256 of the setup program; empty when the attribute is missing.
  std::string SHA256;
};

// The attributes of the first child of the document element whose "Name" is
// "Quenwick", ignoring the case of ASCII letters; all empty when none is. Throws
// EXmlParseError for text that is not a well-formed document.
TProductInfo FindProductInfo(const std::string& AXml);

// +1 when AOffered is newer than AInstalled, -1 when older, 0 when equal. Only the
// first four fields that are followed by a "." count; an empty installed version
// makes any offer newer.
int CompareVersions(const std::string& AInstalled, const std::string& AOffered);

// The file name of a download: the last segment of the address's path (after its
// last "/" or ":"), without query or fragment; "setup" when that is empty, "." or "..".
std::string FileNameFromUrl(const std::string& AUrl);

// AInstallPath and "quenwick", with a separator added when the folder has none.
std::string MainExecutablePath(const std::string& AInstallPath);

// Lowercase hex SHA-256 of ABytes.
std::string Sha256Hex(const std::string& ABytes);

// The question before an update; true for Yes.
class IUpdateQuestion {
public:
  virtual ~IUpdateQuestion() = default;
  virtual bool ConfirmUpdate(const std::string& AText) = 0;
};

// "New version of Quenwick available.\r\nWould you like to download and install it now?"
std::string UpdateQuestionText();

struct TSettingsXml {
  std::string Text;        // empty when no archive could be read
  bool Downloaded = false; // a fresh archive was stored in this run
};

// What a run did, for the window and the tests.
struct TUpdateCheckResult {
  bool StartMain = true; // the start-main flag at the end of the check
  std::string MainPath;
  std::string SetupPath; // the setup program started; empty when none was
  bool MainStarted = false;
};

class TUpdateCheck {
public:
  // AQuestion and AView are not owned; AView may be null.
  TUpdateCheck(TLauncherSettings ASettings, std::string ALauncherFolder, IUpdateQuestion* AQuestion,
               ITransferView* AView);

  TSettingsXml LoadSettingsXml() const;

  // The whole run: the check, then AHideWindow, then the main application unless the
  // user took an update. Nothing escapes; failures go to the error log and boxes.
  TUpdateCheckResult Run(const std::function<void()>& AHideWindow = {}) const;

  const TLauncherSettings& Settings() const { return FSettings; }

private:
  // Stores a fresh download as the local copy once it proved to be a readable archive.
  void StoreSettingsArchive(const std::string& ALocal, const std::string& ABytes) const;
  // After a Yes: fetches, checks and starts the setup program; answers its path when
  // it started.
  std::string DownloadAndStartSetup(const TProductInfo& AInfo) const;

  TLauncherSettings FSettings;
  std::string FLauncherFolder;
  IUpdateQuestion* FQuestion;
  THttpClient FClient;
};

// Starts the main application; a failure is the error box of code 4.
bool StartMainApplication(const std::string& AMainPath);
