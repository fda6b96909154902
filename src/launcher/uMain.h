#pragma once
// The launcher window: nothing but a progress bar under the splash, shown while a setup
// program downloads. About a second after start its timer runs the update check, which
// ends the launcher.
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "SplashScreen.h"
#include "support/uQuenwickErrorMessage.h"
#include "uUpdateCheck.h"

// The launcher's window keeps its name, which the wizard's main window has too: the
// namespace keeps them apart where one program shows both (the screenshots).
namespace launcher {

class TfMain final : public QWidget, public IUpdateQuestion, public ITransferView {
  Q_OBJECT
public:
  static constexpr int ClientWidth = 432;
  static constexpr int ClientHeight = 291;
  static constexpr int BarHeight = 16;

  TfMain(TLauncherSettings ASettings, std::string ALauncherFolder, QWidget* AParent = nullptr);
  ~TfMain() override;

  QProgressBar* ProgressBar() const { return pbProgress; }
  QTimer* Timer() const { return Timer1; }
  TSplash* Splash() const { return splash.get(); }

  // The question before an update; a Yes/No box unless tests answer it.
  void SetQuestionBox(std::function<bool(const QString&)> ABox) { FQuestionBox = std::move(ABox); }
  // What happens after the run; the application quits unless tests say otherwise.
  void SetOnFinished(std::function<void(const TUpdateCheckResult&)> AOnFinished) {
    FOnFinished = std::move(AOnFinished);
  }

  bool ConfirmUpdate(const std::string& AText) override;
  // Only the setup download (tag 1) shows the bar.
  void WorkBegin(int ATag, int64_t AExpected) override;
  void Work(int ATag, int64_t AReceived) override;
  void WorkEnd(int ATag) override;
  void Idle() override;

  void Timer1Timer();

private:
  void FormCreate();

  QProgressBar* pbProgress;
  QTimer* Timer1;
  std::unique_ptr<TSplash> splash;
  TUpdateCheck FCheck;
  std::function<bool(const QString&)> FQuestionBox;
  std::function<void(const TUpdateCheckResult&)> FOnFinished;
};

// The error boxes of the launcher: the platform's standard box of each kind, centred
// on the screen.
class TLauncherMessageBoxes final : public IErrorMessageBoxes {
public:
  TMessageButton ShowMessageBox(TErrorDisplayStatus AStatus, const std::string& AText) override;
};

// The text as a box shows it: CR LF breaks the line like LF.
QString BoxText(const std::string& AText);

} // namespace launcher
