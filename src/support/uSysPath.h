#pragma once
// Path macros of the user's system folders: "*LOCAL_APPDATA*/Quenwick" names a
// folder without knowing where it lies on this machine.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The value of an environment variable, empty when it is unset. Tests pass
// their own to build a table without touching the process environment.
using TEnvironment = std::function<std::string(const std::string& AName)>;
std::string ProcessEnvironment(const std::string& AName);

struct TSysPath {
  std::string Name; // macro name, upper case, without separators
  uint16_t CSIDL = 0;
  std::string Path; // no trailing separator; empty when this system has no such folder
};

class TSysPaths {
public:
  static constexpr int Count = 50;

  // Fills every path from the freedesktop conventions: the XDG base
  // directories and the user's user-dirs.dirs.
  explicit TSysPaths(const TEnvironment& AEnv = ProcessEnvironment);

  const TSysPath& Get(int Index) const { return FItems.at(Index); }
  void Put(int Index, const TSysPath& Item) { FItems.at(Index) = Item; }
  // Empty when the name is not in the table.
  std::string PathOf(const std::string& AName) const;

  std::string AnnouncePath(const std::string& aPath, char NT) const;
  std::string DenouncePath(const std::string& aPath, char NT) const;

private:
  std::vector<TSysPath> FItems;
};

// The process-wide table, built from the process environment on first use.
TSysPaths& SysPaths();
// Rebuilds the process-wide table; programs call it once at start, tests after
// changing the environment.
void InitSysPaths(const TEnvironment& AEnv = ProcessEnvironment);

// The process-wide table's operations.
std::string AnnouncePath(const std::string& aPath, char NT);
std::string DenouncePath(const std::string& aPath, char NT);
