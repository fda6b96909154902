/*
 * Reads string and integer settings for a key from a per-user INI file that lives under the
 * APPDATA folder of the path table. OpenKey first sorts the file into readable, missing, or no
 * settings folder, and it throws when the file exists but can't be read. Each reader then returns
 * its default (ADefault or 0) on every failure. Only failures beyond a missing file go to the
 * error log, through LogSilent.
 */
#include "uWorkWithRegistry.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <stdexcept>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "uIniFile.h"
#include "uQuenwickErrorMessage.h"
#include "uSysPath.h"

namespace {

// ksNoStore means APPDATA has no path, so there is no file name to look at.
enum TKeyState : uint8_t { ksOpen, ksMissing, ksNoStore };

// A missing file is a missing key; a file that is there but can't be read is
// a failure to open it, which the caller logs.
TKeyState OpenKey(TRegistryRoot ARoot, std::string& AFileName) {
  AFileName = RegistryUtils::SettingsFileName(ARoot);
  if (AFileName.empty()) return ksNoStore;
  struct stat St {};
  if (::stat(AFileName.c_str(), &St) != 0) {
    // A missing file or path component means the key is missing. Any other stat error throws, so
    // that the caller logs it.
    if (errno == ENOENT || errno == ENOTDIR) return ksMissing;
    throw std::runtime_error("stat");
  }
  // A directory, or a file this process can't read, counts as a failure to open.
  if (!S_ISREG(St.st_mode) || ::access(AFileName.c_str(), R_OK) != 0)
    throw std::runtime_error("unreadable");
  return ksOpen;
}

// "\Software\X" and "Software\X" name the same section.
std::string SectionOf(const std::string& AKey) {
  return !AKey.empty() && AKey[0] == '\\' ? AKey.substr(1) : AKey;
}

// Trims carriage returns as well as blanks, so files with CRLF line ends give the same names and
// values.
std::string Trim(const std::string& S) {
  const auto B = S.find_first_not_of(" \t\r");
  if (B == std::string::npos) return {};
  return S.substr(B, S.find_last_not_of(" \t\r") - B + 1);
}

// TIniFile answers values only; whether the key itself is there decides
// whether a missing value is worth a log line.
bool HasSection(const std::string& AFileName, const std::string& ASection) {
  // Section headers are trimmed and compared without regard to case, so "[ software\x ]" matches
  // "Software\X".
  std::ifstream In(AFileName);
  for (std::string Line; std::getline(In, Line);) {
    const std::string T = Trim(Line);
    if (T.size() >= 2 && T.front() == '[' && T.back() == ']') {
      const std::string Name = Trim(T.substr(1, T.size() - 2));
      if (Name.size() == ASection.size() && ::strcasecmp(Name.c_str(), ASection.c_str()) == 0)
        return true;
    }
  }
  return false;
}

void LogSilent(const std::string& AText) {
  ReportError(edsSilent, AID_Common_Forms, 1, AText);
}

} // namespace

// The root argument doesn't change the result.
std::string RegistryUtils::SettingsFileName(TRegistryRoot) {
  const std::string Config = SysPaths().PathOf("APPDATA");
  return Config.empty() ? std::string() : Config + "/Quenwick/settings.ini";
}

std::string RegistryUtils::GetStrValueDef(const std::string& AKey, const std::string& AName,
                                          const std::string& ADefault, TRegistryRoot ARoot) {
  std::string FileName;
  TKeyState State;
  try {
    State = OpenKey(ARoot, FileName);
  } catch (...) {
    LogSilent("[GetStrValue] can't open key: " + AKey);
    return ADefault;
  }
  // The absence of a settings folder is logged; a missing file (ksMissing) is not logged.
  if (State == ksNoStore) {
    LogSilent("[GetStrValue]");
    return ADefault;
  }
  if (State == ksMissing) return ADefault;
  try {
    // Exceptions from the INI reader become ADefault plus a log line.
    return TIniFile(FileName).ReadString(SectionOf(AKey), AName, ADefault);
  } catch (...) {
    LogSilent("[GetStrValue] can't get value: " + AName + " of key: " + AKey);
    return ADefault;
  }
}

int32_t GetIntegerValue(const std::string& AKey, const std::string& AName, TRegistryRoot ARoot) {
  std::string FileName;
  TKeyState State;
  try {
    State = OpenKey(ARoot, FileName);
  } catch (...) {
    LogSilent(" r.03005_int");
    return 0;
  }
  if (State == ksNoStore) {
    LogSilent(" r.03006_int");
    return 0;
  }
  if (State == ksMissing) return 0;
  try {
    const TIniFile Ini(FileName);
    const std::string Section = SectionOf(AKey);
    // Without the key nothing is logged, as for a missing registry key.
    if (!HasSection(FileName, Section)) return 0;
    const std::string Text = Trim(Ini.ReadString(Section, AName, ""));
    int32_t Value = 0;
    const char* End = Text.data() + Text.size();
    // After trimming, " 42 " gives 42. "42x" stops early (Ptr != End), "3000000000" reports out of
    // range, and from_chars takes no leading '+', so "+5" fails too. Each of these is logged and
    // returns 0.
    const auto [Ptr, Ec] = std::from_chars(Text.data(), End, Value);
    if (Text.empty() || Ec != std::errc() || Ptr != End) {
      // Missing, not a number, or beyond 32 bits.
      LogSilent(" r.03004_int");
      return 0;
    }
    return Value;
  } catch (...) {
    LogSilent(" r.03004_int");
    return 0;
  }
}
