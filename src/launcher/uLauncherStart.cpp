/*
 * Works out the launcher's start-up paths. The command line is parsed once, and InitAppDataDir
 * then sets the data folder and log name from it. LauncherFolder and JoinPath build paths next to
 * the running program.
 */
#include "uLauncherStart.h"

#include <filesystem>

#include "support/uQuenwickErrorMessage.h"
#include "support/uSysPath.h"

namespace {
// The path up to and including its last separator.
std::string FolderPart(const std::string& APath) {
  const size_t Slash = APath.rfind('/');
  // "/opt/q/run.cfg" gives "/opt/q/", and a path without '/' gives an empty folder.
  return Slash == std::string::npos ? std::string() : APath.substr(0, Slash + 1);
}
} // namespace

TLauncherCommandLine ParseLauncherCommandLine(const std::vector<std::string>& AArgs) {
  TLauncherCommandLine Result;
  for (const std::string& Arg : AArgs)
    if (Arg == "-service") Result.ServiceMode = true;
  // The bound I + 1 < size leaves out a trailing "-filename" that has no value after it.
  for (size_t I = 0; I + 1 < AArgs.size(); ++I)
    if (AArgs[I] == "-filename") {
      Result.ServiceBaseFolder = FolderPart(AArgs[I + 1]);
      break;
    }
  return Result;
}

void InitAppDataDir(const TLauncherCommandLine& ACommandLine) {
  if (ACommandLine.ServiceMode) {
    SetAppDataDir(ACommandLine.ServiceBaseFolder + "logs/");
    SetErrorLogName("service.log");
    return;
  }
  SetErrorLogName("Err.log");
  // Without a home there is no data folder: nothing is then written anywhere.
  const std::string Local = AnnouncePath("*LOCAL_APPDATA*", '*');
  // Only an absolute path is taken; anything else leaves the data folder empty.
  SetAppDataDir(!Local.empty() && Local[0] == '/' ? Local + "/Quenwick" : std::string());
}

std::string LauncherFolder() {
  std::error_code Error;
  const std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  // Where /proc/self/exe cannot be read, the folder is empty, so JoinPath then gives bare names.
  if (Error) return {};
  return FolderPart(Self.string());
}

std::string JoinPath(const std::string& AFolder, const std::string& AName) {
  if (AFolder.empty()) return AName;
  return AFolder.back() == '/' ? AFolder + AName : AFolder + "/" + AName;
}
