#include "uProcessStart.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>

extern char** environ;

namespace {
// The attributes and file actions of one start, released on every path.
class TSpawnSettings {
public:
  TSpawnSettings() {
    FAttrOk = ::posix_spawnattr_init(&FAttr) == 0;
    FActionsOk = ::posix_spawn_file_actions_init(&FActions) == 0;
  }
  ~TSpawnSettings() {
    if (FAttrOk) ::posix_spawnattr_destroy(&FAttr);
    if (FActionsOk) ::posix_spawn_file_actions_destroy(&FActions);
  }
  TSpawnSettings(const TSpawnSettings&) = delete;
  TSpawnSettings& operator=(const TSpawnSettings&) = delete;

  // Default start-up settings: every signal at its default and none blocked, whatever
  // the launcher's libraries did to its own, and only the three standard files open.
  int Prepare() {
    if (!FAttrOk || !FActionsOk) return ENOMEM;
    sigset_t Empty, All;
    sigemptyset(&Empty);
    sigfillset(&All);
    if (int E = ::posix_spawnattr_setsigmask(&FAttr, &Empty)) return E;
    if (int E = ::posix_spawnattr_setsigdefault(&FAttr, &All)) return E;
    if (int E = ::posix_spawnattr_setflags(&FAttr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))
      return E;
    return ::posix_spawn_file_actions_addclosefrom_np(&FActions, 3);
  }
  posix_spawnattr_t* Attr() { return &FAttr; }
  posix_spawn_file_actions_t* Actions() { return &FActions; }

private:
  posix_spawnattr_t FAttr{};
  posix_spawn_file_actions_t FActions{};
  bool FAttrOk = false;
  bool FActionsOk = false;
};
} // namespace

int StartProcess(const std::string& APath, pid_t* APid) {
  if (APath.empty()) return ENOENT;
  TSpawnSettings Settings;
  if (int E = Settings.Prepare()) return E;
  // posix_spawn, not posix_spawnp: the path is taken as it is, never looked up in PATH.
  char* Argv[] = {const_cast<char*>(APath.c_str()), nullptr};
  pid_t Pid = 0;
  const int Error =
      ::posix_spawn(&Pid, APath.c_str(), Settings.Actions(), Settings.Attr(), Argv, environ);
  if (Error == 0 && APid) *APid = Pid;
  return Error;
}

std::string SysErrorMessage(int AError) {
  std::string Text = std::strerror(AError);
  while (!Text.empty() &&
         (Text.back() == ' ' || Text.back() == '\r' || Text.back() == '\n' || Text.back() == '.'))
    Text.pop_back();
  return Text;
}
