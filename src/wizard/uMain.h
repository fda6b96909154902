#pragma once
// The main window: the wizard host with its menu, the five pages, the box for any
// error nobody else handled, and the feedback page opened when it closes.
#include <QApplication>
#include <functional>
#include <memory>

#include "context/uAppContext.h"
#include "uWizardMain.h"

class TStartPage;
class TSelectSourceDrivePage;
class TViewSourcePage;
class TSelectTargetDirPage;
class TRestorePage;

// The addresses of the maker's pages, from the settings file, with defaults of ours.
struct TWebPages {
  static QString ProductPage();
  static QString FeedbackPage();
  static QString HelpPage();
  static QString SiteAddress();
  static QString SupportEmail();
};

class TfMain final : public TWizardMain {
  Q_OBJECT
public:
  explicit TfMain(TAppContext* AContext, QWidget* AParent = nullptr);
  ~TfMain() override;

  // How an address reaches the desktop's browser; tests give their own.
  void SetUrlOpener(std::function<void(const QString&)> AOpener) { FOpenUrl = std::move(AOpener); }
  void miExitClick() { close(); }
  void miBrightfoldHelpClick();
  void miBrightfoldOntheWebClick();
  void miAboutClick();

  TSelectSourceDrivePage* SourcePage() const { return FSource.get(); }
  TViewSourcePage* ExplorerPage() const { return FExplorer.get(); }
  TSelectTargetDirPage* TargetPage() const { return FTarget.get(); }
  TRestorePage* RestorePage() const { return FRestore.get(); }

protected:
  void closeEvent(QCloseEvent* AEvent) override;

private:
  std::function<void(const QString&)> FOpenUrl;
  bool FFeedbackShown = false;
  std::unique_ptr<TStartPage> FStart;
  std::unique_ptr<TSelectSourceDrivePage> FSource;
  std::unique_ptr<TViewSourcePage> FExplorer;
  std::unique_ptr<TSelectTargetDirPage> FTarget;
  std::unique_ptr<TRestorePage> FRestore;
};

// The application object: an error that escapes any event handler is shown in a box
// captioned "Error", and the program goes on.
class TQuenwickApplication final : public QApplication {
public:
  TQuenwickApplication(int& AArgc, char** AArgv) : QApplication(AArgc, AArgv) {}
  bool notify(QObject* AReceiver, QEvent* AEvent) override;
  // Where such an error is shown; a message box over the active window unless set.
  static void SetErrorHandler(std::function<void(const QString&)> AHandler);
};
