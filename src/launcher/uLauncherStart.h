#pragma once
// What the launcher works out once at start: its command line, its data folder and
// error log, and the folder it was started from.
#include <string>
#include <vector>

struct TLauncherCommandLine {
  // Any argument equal to "-service", case-sensitive.
  bool ServiceMode = false;
  // The folder part, with its trailing separator, of the argument after the first
  // "-filename" (searched from the first argument to the one before the last); empty
  // without one.
  std::string ServiceBaseFolder;
};

// AArgs are the arguments after the program's name. None is ever rejected.
TLauncherCommandLine ParseLauncherCommandLine(const std::vector<std::string>& AArgs);

// Sets AppDataDir and ErrorLogName: in service mode "logs/" under the service base
// folder (under the current folder without one) and "service.log"; otherwise
// *LOCAL_APPDATA*/Quenwick and "Err.log". Nothing is created here.
void InitAppDataDir(const TLauncherCommandLine& ACommandLine);

// The folder of the running program, with its trailing separator.
std::string LauncherFolder();

// AFolder and AName with one separator between them; AName alone for an empty folder.
std::string JoinPath(const std::string& AFolder, const std::string& AName);
