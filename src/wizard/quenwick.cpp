// Quenwick: the recovery wizard. Process-wide objects come up in a fixed order before
// the main window, and go in the reverse order after it.
#include <QCommandLineParser>
#include <QIcon>
#include <memory>

#include "context/uAppContext.h"
#include "foundation/uMemoryEx.h"
#include "ntfs/uDiskUtils.h"
#include "progress/uProgressEx.h"
#include "progress/uProgressExForm.h"
#include "support/uAppInfo.h"
#include "support/uQuenwickErrorMessage.h"
#include "support/uSysPath.h"
#include "uDeviceMonitor.h"
#include "uMain.h"
#include "uSelectSourceDrivePage.h"

int main(int argc, char** argv) {
  int Result = 0;
  {
    TQuenwickApplication App(argc, argv);
    QApplication::setApplicationName("Quenwick");
    QApplication::setApplicationVersion(QString::fromStdString(GetSelfApplicationVersion()));
    QCommandLineParser Options;
    Options.setApplicationDescription(
        "Recover deleted e-mail messages and contacts from NTFS disks");
    Options.addHelpOption();
    Options.addVersionOption();
    Options.addOption({"source", "Start with the NTFS image file PATH added and chosen.", "PATH"});
    Options.process(App);

    RefreshDriveTable();
    auto Progress = std::make_shared<TProgressExFormView>();
    ProgressEx::AddView(Progress);
    InitSysPaths();
    if (const std::string Local = AnnouncePath("*LOCAL_APPDATA*", '*'); !Local.empty())
      if (Local[0] == '/') SetAppDataDir(Local + "/Quenwick");
    {
      TAppContext Context;
      TfMain Main(&Context);
      Progress->SetMainWindow(&Main);
      TDeviceMonitor Devices(&Main);
      if (Options.isSet("source")) Main.SourcePage()->AddImage(Options.value("source"));
      Main.show();
      Result = App.exec();
    }
    ProgressEx::Shutdown();
    ProgressEx::RemoveView(Progress);
  }
  MemoryEx::CheckMemoryLeak();
  return Result;
}
