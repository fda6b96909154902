// QuenwickLauncher: the program the desktop starts. It shows the splash, asks our
// server whether a newer version exists, offers it, and otherwise starts the wizard.
//
//   quenwick-launcher [-service] [-filename PATH]
//
// "-service" keeps the data folder and the log (service.log) in logs/ next to the
// file named by "-filename", or under the current folder without one.
#include <QApplication>
#include <string>
#include <vector>

#include "UTLauncherErrorMessage.h"
#include "support/uAppInfo.h"
#include "support/uQuenwickErrorMessage.h"
#include "support/uSysPath.h"
#include "uLauncherStart.h"
#include "uMain.h"

int main(int argc, char** argv) {
  // Read before Qt takes its own options out of the list.
  const TLauncherCommandLine CommandLine =
      ParseLauncherCommandLine(std::vector<std::string>(argv + 1, argv + argc));

  QApplication App(argc, argv);
  QCoreApplication::setApplicationName("Quenwick Launcher");
  QCoreApplication::setApplicationVersion(QString::fromStdString(GetSelfApplicationVersion()));
  InitSysPaths();
  InitAppDataDir(CommandLine);
  // Reports from here on go to the launcher's log; reading the settings may make one.
  SetErrorMessage(std::make_unique<TLauncherErrorMessage>());
  const std::string Folder = LauncherFolder();
  const TLauncherSettings Settings = ReadLauncherSettings(Folder);
  SetErrorMessage(std::make_unique<TLauncherErrorMessage>(Settings.UpdateUrl));
  launcher::TLauncherMessageBoxes Boxes;
  SetErrorMessageBoxes(&Boxes);

  launcher::TfMain Main(Settings, Folder);
  Main.show();
  const int Result = App.exec();
  SetErrorMessageBoxes(nullptr);
  return Result;
}
