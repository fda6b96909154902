// Quenwick: the recovery wizard. Process-wide objects come up in a fixed order before
// the main window, and go in the reverse order after it.
#include <QCommandLineParser>
#include <cstring>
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

namespace {
// What lives from before the main window until after it. The progress view is
// registered before anything can run long, and the context exists before any page.
class TProcessObjects {
public:
  TProcessObjects() {
    RefreshDriveTable();
    FProgressView = std::make_shared<TProgressExFormView>();
    ProgressEx::AddView(FProgressView);
    InitSysPaths();
    SetErrorLogName("Err.log");
    FContext = std::make_unique<TAppContext>();
    SetErrorMessage(std::make_unique<TQuenwickErrorMessage>());
  }
  ~TProcessObjects() {
    FContext.reset();
    ProgressEx::Shutdown();
    ProgressEx::RemoveView(FProgressView);
  }
  TProcessObjects(const TProcessObjects&) = delete;
  TProcessObjects& operator=(const TProcessObjects&) = delete;

  TAppContext& Context() const { return *FContext; }
  TProgressExFormView& ProgressView() const { return *FProgressView; }

private:
  std::shared_ptr<TProgressExFormView> FProgressView;
  std::unique_ptr<TAppContext> FContext;
};

// The data folder both programs share; not created here (only a line for the error
// log or the launcher's settings make it).
void InitAppDataDir() {
  const std::string Local = AnnouncePath("*LOCAL_APPDATA*", '*');
  if (!Local.empty() && Local[0] == '/') SetAppDataDir(Local + "/Quenwick");
}
// The options; Qt's own (-platform, -style, ...) are taken by the application object.
void DefineOptions(QCommandLineParser& AOptions) {
  AOptions.setApplicationDescription(
      "Recover deleted e-mail messages and contacts from NTFS disks");
  AOptions.addHelpOption();
  AOptions.addVersionOption();
  AOptions.addOption({"source", "Start with the NTFS image file PATH added and chosen.", "PATH"});
}

// Help and version are answered without asking the window system for a display.
bool AsksOnlyForText(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    for (const char* Option : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
      if (std::strcmp(argv[i], Option) == 0) return true;
  return false;
}
} // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationName("Quenwick");
  QCoreApplication::setApplicationVersion(QString::fromStdString(GetSelfApplicationVersion()));
  if (AsksOnlyForText(argc, argv)) {
    QCoreApplication Text(argc, argv);
    QCommandLineParser Options;
    DefineOptions(Options);
    Options.process(Text); // prints and ends the process
    return 0;
  }

  int Result = 0;
  {
    // The application object comes first and goes last: the progress view's window
    // must not outlive it.
    TQuenwickApplication App(argc, argv);
    QCommandLineParser Options;
    DefineOptions(Options);
    Options.process(App);
    TProcessObjects Objects;
    InitAppDataDir();
    TfMain Main(&Objects.Context());
    Objects.ProgressView().SetMainWindow(&Main);
    TDeviceMonitor Devices(&Main);
    if (Options.isSet("source")) Main.SourcePage()->AddImage(Options.value("source"));
    Main.show();
    Result = App.exec();
  }
  MemoryEx::CheckMemoryLeak();
  return Result;
}
