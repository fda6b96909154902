#include "uMain.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QMenuBar>
#include <QMessageBox>
#include <QStyle>
#include <QUrl>

#include "support/uAppInfo.h"
#include "support/uWorkWithRegistry.h"
#include "uRestorePage.h"
#include "uSelectSourceDrivePage.h"
#include "uSelectTargetDirPage.h"
#include "uStartPage.h"
#include "uViewSourcePage.h"

namespace {
const char* const CSettingsKey = "Software\\Quenwick";

QString Setting(const char* AName, const char* ADefault) {
  return QString::fromStdString(RegistryUtils::GetStrValueDef(CSettingsKey, AName, ADefault));
}

std::function<void(const QString&)>& ErrorHandler() {
  static std::function<void(const QString&)> Handler;
  return Handler;
}
} // namespace

QString TWebPages::ProductPage() {
  return "https://" + Setting("ProductHost", "www.quenwick.example") + "/quenwick.html";
}

QString TWebPages::FeedbackPage() {
  return "https://" + Setting("FeedbackHost", "feedback.quenwick.example") +
         "/like.html?action=events";
}

QString TWebPages::HelpPage() {
  return Setting("HelpPage", QW_HELP_PAGE);
}

TfMain::TfMain(TAppContext* AContext, QWidget* AParent) : TWizardMain(AParent) {
  const std::string Version = GetSelfApplicationVersion();
  setWindowTitle(QString::fromStdString("Quenwick v." + Version));
  setWindowIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));
  FOpenUrl = [](const QString& AUrl) { QDesktopServices::openUrl(QUrl(AUrl)); };

  QMenu* File = menuBar()->addMenu("File");
  File->addAction("Exit", this, [this] { miExitClick(); })->setStatusTip("Close application");
  QMenu* Help = menuBar()->addMenu("Help");
  Help->addAction(style()->standardIcon(QStyle::SP_DialogHelpButton), "Quenwick Help", this,
                  [this] { miBrightfoldHelpClick(); })
      ->setStatusTip("Show help");
  Help->addAction(style()->standardIcon(QStyle::SP_ComputerIcon), "Quenwick on the Web", this,
                  [this] { miBrightfoldOntheWebClick(); })
      ->setStatusTip("Go to web page");
  Help->addSeparator();
  Help->addAction("About", this, [this] { miAboutClick(); })
      ->setStatusTip("Show information about product");

  FStart = std::make_unique<TStartPage>();
  FSource = std::make_unique<TSelectSourceDrivePage>(AContext);
  FExplorer = std::make_unique<TViewSourcePage>(AContext);
  FTarget = std::make_unique<TSelectTargetDirPage>(AContext);
  FRestore = std::make_unique<TRestorePage>(AContext);
  for (IWizardPage* Page : std::initializer_list<IWizardPage*>{
           FStart.get(), FSource.get(), FExplorer.get(), FTarget.get(), FRestore.get()})
    AddPage(Page);
  resize(800, 600);
  Run();
}

TfMain::~TfMain() {
  // The pages hear WizardStop, and leave the page area, while they still exist.
  ReleasePages();
}

void TfMain::miBrightfoldHelpClick() {
  FOpenUrl(TWebPages::HelpPage());
}

void TfMain::miBrightfoldOntheWebClick() {
  FOpenUrl(TWebPages::ProductPage());
}

void TfMain::miAboutClick() {
  QMessageBox::about(this, "About Quenwick",
                     "Quenwick " + QString::fromStdString(GetSelfApplicationVersion()) +
                         "\nRecovers deleted e-mail messages and contacts from NTFS disks.");
}

void TfMain::closeEvent(QCloseEvent* AEvent) {
  TWizardMain::closeEvent(AEvent);
  if (AEvent->isAccepted() && !FFeedbackShown) {
    FFeedbackShown = true;
    FOpenUrl(TWebPages::FeedbackPage());
  }
}

bool TQuenwickApplication::notify(QObject* AReceiver, QEvent* AEvent) {
  try {
    return QApplication::notify(AReceiver, AEvent);
  } catch (const std::exception& E) {
    const QString Text = QString::fromStdString(E.what());
    if (ErrorHandler())
      ErrorHandler()(Text);
    else
      QMessageBox::critical(activeWindow(), "Error", Text);
  }
  return false;
}

void TQuenwickApplication::SetErrorHandler(std::function<void(const QString&)> AHandler) {
  ErrorHandler() = std::move(AHandler);
}
