/*
 * Builds a table that maps the upper-case macro names of the shell's special folders to this
 * user's real folders, and translates paths between the two forms. The constructor reads HOME and
 * the XDG base-directory variables from a TEnvironment and the user's user-dirs.dirs file; every
 * other entry keeps an empty path. AnnouncePath expands a leading "*NAME*" macro into its folder,
 * and DenouncePath does the reverse with the longest matching folder. One process-wide table is
 * built from the real environment on the first SysPaths() call, and InitSysPaths replaces it.
 */
#include "uSysPath.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace {

// A fixed name and shell-ID pair; the constructor copies each one into a TSysPath whose path
// starts out empty.
struct TEntry {
  const char* Name;
  uint16_t CSIDL;
};

// The shell's special-folder IDs, so that a macro means the same folder on
// every platform the programs run on.
constexpr TEntry Entries[TSysPaths::Count] = {
    {"ADMINTOOLS", 48},
    {"ALTSTARTUP", 29},
    {"APPDATA", 26},
    {"BITBUCKET", 10},
    {"CDBURN_AREA", 59},
    {"COMMON_ADMINTOOLS", 47},
    {"COMMON_ALTSTARTUP", 30},
    {"COMMON_APPDATA", 35},
    {"COMMON_DESKTOPDIRECTORY", 25},
    {"COMMON_DOCUMENTS", 46},
    {"COMMON_FAVORITES", 31},
    {"COMMON_MUSIC", 53},
    {"COMMON_PICTURES", 54},
    {"COMMON_PROGRAMS", 23},
    {"COMMON_STARTMENU", 22},
    {"COMMON_STARTUP", 24},
    {"COMMON_TEMPLATES", 45},
    {"COMMON_VIDEO", 55},
    {"CONTROLS", 3},
    {"COOKIES", 33},
    {"DESKTOP", 0},
    {"DESKTOPDIRECTORY", 16},
    {"DRIVES", 17},
    {"FAVORITES", 6},
    {"FONTS", 20},
    {"HISTORY", 34},
    {"INTERNET", 1},
    {"INTERNET_CACHE", 32},
    {"LOCAL_APPDATA", 28},
    {"MYDOCUMENTS", 12},
    {"MYMUSIC", 13},
    {"MYPICTURES", 39},
    {"MYVIDEO", 14},
    {"NETHOOD", 19},
    {"NETWORK", 18},
    {"PERSONAL", 5},
    {"PRINTERS", 4},
    {"PRINTHOOD", 27},
    {"PROFILE", 40},
    {"PROFILES", 62},
    {"PROGRAM_FILES", 38},
    {"PROGRAM_FILES_COMMON", 43},
    {"PROGRAMS", 2},
    {"RECENT", 8},
    {"SENDTO", 9},
    {"STARTMENU", 11},
    {"STARTUP", 7},
    {"SYSTEM", 37},
    {"TEMPLATES", 21},
    {"WINDOWS", 36},
};

// Each byte is cast to unsigned char first, because passing std::toupper a negative char value is
// undefined behaviour.
std::string Upper(std::string S) {
  for (char& C : S)
    C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}

// A lone "/" is kept because the loop stops at one character, and "/home/u//" becomes "/home/u".
std::string WithoutTrailingSlash(std::string S) {
  while (S.size() > 1 && S.back() == '/')
    S.pop_back();
  return S;
}

// The base-directory rules: a relative value is invalid and is ignored.
std::string XdgDir(const TEnvironment& AEnv, const char* AVariable, const std::string& AHome,
                   const char* ADefault) {
  // An unset or empty variable reads as "" through AEnv.
  const std::string Value = AEnv(AVariable);
  // For example, XDG_CONFIG_HOME="/x/cfg/" gives "/x/cfg", while "cfg" is relative and falls back
  // to Home + "/.config".
  if (!Value.empty() && Value[0] == '/') return WithoutTrailingSlash(Value);
  // With no home folder, the default cannot be built, so the folder is empty.
  if (AHome.empty()) return {};
  return AHome + "/" + ADefault;
}

// Looks at HOME first and falls back to the password entry for the real user ID; only an absolute
// result is kept.
std::string HomeDir(const TEnvironment& AEnv) {
  std::string Home = AEnv("HOME");
  if (Home.empty()) {
    // A session without HOME still has a home folder in the user database.
    struct passwd Pw {};
    struct passwd* Found = nullptr;
    // Holds the strings of the password entry; if they don't fit, getpwuid_r fails and Home stays
    // empty.
    std::vector<char> Buf(16384);
    if (::getpwuid_r(::getuid(), &Pw, Buf.data(), Buf.size(), &Found) == 0 && Found &&
        Found->pw_dir)
      Home = Found->pw_dir;
  }
  if (Home.empty() || Home[0] != '/') return {};
  return WithoutTrailingSlash(Home);
}

// One XDG_..._DIR line of user-dirs.dirs: a double-quoted "$HOME/..." or
// absolute path. A folder set to the home folder itself means "none".
std::string UserDir(const std::string& AFile, const std::string& AKey, const std::string& AHome) {
  // A file that can't be opened makes the first getline fail, so the result is empty.
  std::ifstream In(AFile);
  std::string Found;
  for (std::string Line; std::getline(In, Line);) {
    size_t P = Line.find_first_not_of(" \t");
    if (P == std::string::npos || Line[P] == '#') continue;
    if (Line.compare(P, AKey.size(), AKey) != 0) continue;
    P += AKey.size();
    if (P >= Line.size() || Line[P] != '=') continue;
    ++P;
    if (P >= Line.size() || Line[P] != '"') continue;
    std::string Value;
    bool Closed = false;
    for (++P; P < Line.size(); ++P) {
      if (Line[P] == '"') {
        Closed = true;
        break;
      }
      // A backslash takes the next character literally, so \" puts a quote into the value instead
      // of closing it.
      if (Line[P] == '\\' && P + 1 < Line.size()) ++P;
      Value += Line[P];
    }
    if (!Closed) continue;
    // Matches "$HOME" only alone or before '/': with home "/home/u", "$HOME/Docs" gives
    // "/home/u/Docs", while "$HOMEX" goes to the absolute-path check and is dropped.
    if (Value.compare(0, 5, "$HOME") == 0 && (Value.size() == 5 || Value[5] == '/')) {
      if (AHome.empty()) continue;
      Value = AHome + Value.substr(5);
    } else if (Value.empty() || Value[0] != '/')
      continue;
    Found = WithoutTrailingSlash(Value); // the last line of a key counts, as in a shell
  }
  // A folder equal to the home folder comes back empty, as the "none" rule above says.
  return Found == AHome ? std::string() : Found;
}

std::unique_ptr<TSysPaths> GSysPaths;

} // namespace

std::string ProcessEnvironment(const std::string& AName) {
  const char* V = std::getenv(AName.c_str());
  return V ? V : "";
}

// Paths derived from HOME are all built from the same Home value, so a missing or relative HOME
// with no password entry leaves every HOME-based default empty.
TSysPaths::TSysPaths(const TEnvironment& AEnv) {
  const std::string Home = HomeDir(AEnv);
  const std::string Config = XdgDir(AEnv, "XDG_CONFIG_HOME", Home, ".config");
  // user-dirs.dirs sits in the config folder, so it is looked for only when that folder is known.
  const std::string UserDirs = Config.empty() ? std::string() : Config + "/user-dirs.dirs";
  auto User = [&](const char* AKey) {
    return UserDirs.empty() ? std::string() : UserDir(UserDirs, AKey, Home);
  };
  const std::string Desktop = User("XDG_DESKTOP_DIR");
  const std::string Documents = User("XDG_DOCUMENTS_DIR");

  // FItems follows the order of Entries, so the indices that Get and Put take are table positions
  // from 0 to Count - 1.
  FItems.reserve(Count);
  for (const TEntry& E : Entries)
    FItems.push_back({E.Name, E.CSIDL, {}});
  // Assigns to every item whose name equals AName.
  auto Set = [&](const char* AName, const std::string& APath) {
    for (TSysPath& Item : FItems)
      if (Item.Name == AName) Item.Path = APath;
  };
  // The constructor gives a path only to the twelve names set here.
  Set("APPDATA", Config);
  Set("LOCAL_APPDATA", XdgDir(AEnv, "XDG_DATA_HOME", Home, ".local/share"));
  Set("INTERNET_CACHE", XdgDir(AEnv, "XDG_CACHE_HOME", Home, ".cache"));
  Set("PROFILE", Home);
  Set("DESKTOP", Desktop);
  Set("DESKTOPDIRECTORY", Desktop);
  Set("MYDOCUMENTS", Documents);
  Set("PERSONAL", Documents);
  Set("MYMUSIC", User("XDG_MUSIC_DIR"));
  Set("MYPICTURES", User("XDG_PICTURES_DIR"));
  Set("MYVIDEO", User("XDG_VIDEOS_DIR"));
  Set("TEMPLATES", User("XDG_TEMPLATES_DIR"));
}

// The name must match exactly, including case, unlike in AnnouncePath.
std::string TSysPaths::PathOf(const std::string& AName) const {
  for (const TSysPath& Item : FItems)
    if (Item.Name == AName) return Item.Path;
  return {};
}

std::string TSysPaths::AnnouncePath(const std::string& aPath, char NT) const {
  const size_t First = aPath.find(NT);
  if (First == std::string::npos) return aPath;
  if (First != 0) return {};
  const size_t Second = aPath.find(NT, 1);
  if (Second == std::string::npos) return {};
  const std::string Name = Upper(aPath.substr(1, Second - 1));
  for (const TSysPath& Item : FItems)
    if (Upper(Item.Name) == Name) return Item.Path + aPath.substr(Second + 1);
  return {};
}

std::string TSysPaths::DenouncePath(const std::string& aPath, char NT) const {
  std::string Result = aPath;
  size_t BestRest = 32767;
  for (const TSysPath& Item : FItems) {
    // Linux file names are case-sensitive: a prefix that differs in case is
    // another folder, and its macro would expand to the wrong one.
    if (Item.Path.empty() || aPath.compare(0, Item.Path.size(), Item.Path) != 0) continue;
    const size_t Rest = aPath.size() - Item.Path.size();
    if (Rest < BestRest) {
      Result = std::string(1, NT) + Item.Name + NT + aPath.substr(Item.Path.size());
      BestRest = Rest;
    }
  }
  return Result;
}

// Builds the table from the process environment on first use.
TSysPaths& SysPaths() {
  if (!GSysPaths) InitSysPaths();
  return *GSysPaths;
}

// Any reference taken earlier from SysPaths() refers to the table that this call destroys.
void InitSysPaths(const TEnvironment& AEnv) {
  GSysPaths = std::make_unique<TSysPaths>(AEnv);
}

// Builds the process-wide table first if needed.
std::string AnnouncePath(const std::string& aPath, char NT) {
  return SysPaths().AnnouncePath(aPath, NT);
}

std::string DenouncePath(const std::string& aPath, char NT) {
  return SysPaths().DenouncePath(aPath, NT);
}
