/*
 * Builds the wizard's main window, the menu actions, and the application object's last-chance
 * error handling. Web addresses are read from the settings file each time they are needed, with
 * built-in defaults. The window constructor creates the five pages with the shared context, adds
 * them, sizes and centres the window, and calls Run. Closing the window opens the feedback page
 * once, through a replaceable URL opener.
 */
#include "uMain.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QUrl>

#include "support/uAboutForm.h"
#include "support/uAppInfo.h"
#include "support/uWorkWithRegistry.h"
#include "uRestorePage.h"
#include "uSelectSourceDrivePage.h"
#include "uSelectTargetDirPage.h"
#include "uStartPage.h"
#include "uViewSourcePage.h"

namespace {
// Becomes the INI section name after the reader drops any leading backslash.
const char* const CSettingsKey = "Software\\Quenwick";

// Reads the settings file again on every call, so a changed host name takes effect without a
// restart.
QString Setting(const char* AName, const char* ADefault) {
  return QString::fromStdString(RegistryUtils::GetStrValueDef(CSettingsKey, AName, ADefault));
}

// A function-local static, empty until SetErrorHandler assigns one.
std::function<void(const QString&)>& ErrorHandler() {
  static std::function<void(const QString&)> Handler;
  return Handler;
}
} // namespace

QString TWebPages::ProductPage() {
  // The host comes from the settings file, and the scheme and page path are fixed around it.
  return "https://" + Setting("ProductHost", "www.quenwick.example") + "/quenwick.html";
}

QString TWebPages::FeedbackPage() {
  return "https://" + Setting("FeedbackHost", "feedback.quenwick.example") +
         "/like.html?action=events";
}

QString TWebPages::SiteAddress() {
  return "https://" + Setting("ProductHost", "www.quenwick.example");
}

QString TWebPages::SupportEmail() {
  return Setting("SupportEmail", "support@quenwick.example");
}

QString TWebPages::HelpPage() {
  return Setting("HelpPage", QW_HELP_PAGE);
}

TfMain::TfMain(TAppContext* AContext, QWidget* AParent) : TWizardMain(AParent) {
  const std::string Version = GetSelfApplicationVersion();
  setWindowTitle(QString::fromStdString("Quenwick v." + Version));
  setWindowIcon(QIcon(":/logo"));
  // The default opener hands the address to the desktop; SetUrlOpener replaces it.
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
  // Narrower than the bare frame: a wider logo column, the buttons further in.
  SetLogo(QPixmap(":/logo"), 200, 128);
  SetButtonGaps(36, 29, 90);
  setMinimumSize(655, 555);
  // The menu bar's height is added to the initial size only, not to the minimum size.
  resize(655, 555 + menuBar()->sizeHint().height());
  // Centres the window on the primary screen's free area; with no screen, the window system places
  // it.
  if (const QScreen* Screen = QGuiApplication::primaryScreen())
    move(Screen->availableGeometry().center() - rect().center());
  // Run is called only after all pages and sizes are set.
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
  TAboutDialog About(this, {TWebPages::SiteAddress().toStdString(),
                            TWebPages::ProductPage().toStdString(),
                            TWebPages::SupportEmail().toStdString()});
  About.exec();
}

void TfMain::closeEvent(QCloseEvent* AEvent) {
  // The base handler decides whether the close is accepted, so the feedback page opens only for a
  // close that goes ahead.
  TWizardMain::closeEvent(AEvent);
  // FFeedbackShown keeps a second accepted close from opening the page again.
  if (AEvent->isAccepted() && !FFeedbackShown) {
    FFeedbackShown = true;
    FOpenUrl(TWebPages::FeedbackPage());
  }
}

bool TQuenwickApplication::notify(QObject* AReceiver, QEvent* AEvent) {
  // Only std::exception is caught; any other exception passes through unchanged.
  try {
    return QApplication::notify(AReceiver, AEvent);
  } catch (const std::exception& E) {
    const QString Text = QString::fromStdString(E.what());
    if (ErrorHandler())
      ErrorHandler()(Text);
    else
      QMessageBox::critical(activeWindow(), "Error", Text);
  }
  // Reached only after an exception has been reported.
  return false;
}

void TQuenwickApplication::SetErrorHandler(std::function<void(const QString&)> AHandler) {
  ErrorHandler() = std::move(AHandler);
}
