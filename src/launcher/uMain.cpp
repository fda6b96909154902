/*
 * Builds the launcher window and wires it to the update check. The constructor sizes and centres a
 * transparent window with a hidden marquee bar. FormCreate shows the splash and starts a
 * one-second timer, and Timer1Timer then runs TUpdateCheck once. During the check the window
 * serves as both its question and its transfer view: the view calls pump pending events and show
 * the bar only for the setup download. TLauncherMessageBoxes maps each display status to a
 * QMessageBox and maps the pressed button back to a TMessageButton.
 */
#include "uMain.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

namespace launcher {

namespace {
// Uses the window's current size, so it must come after setFixedSize. On a 1920 by 1080 screen, a
// 432 by 291 window lands at 744, 394.
void CentreOnScreen(QWidget* AWindow) {
  if (const QScreen* Screen = QGuiApplication::primaryScreen()) {
    const QRect Area = Screen->geometry();
    AWindow->move(Area.x() + (Area.width() - AWindow->width()) / 2,
                  Area.y() + (Area.height() - AWindow->height()) / 2);
  }
}
} // namespace

QString BoxText(const std::string& AText) {
  // A lone CR is left as it is.
  return QString::fromStdString(AText).replace("\r\n", "\n");
}

// FCheck gets this window twice: as the question it asks before an update and as the view of its
// transfers.
TfMain::TfMain(TLauncherSettings ASettings, std::string ALauncherFolder, QWidget* AParent)
    : QWidget(AParent), pbProgress(new QProgressBar(this)), Timer1(new QTimer(this)),
      FCheck(std::move(ASettings), std::move(ALauncherFolder), this, this) {
  // No border; everything but the bar is see-through, and so are clicks.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(ClientWidth, ClientHeight);

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  Layout->addStretch(1);
  Layout->addWidget(pbProgress);
  // Marquee: a download shows that it runs, not how far it is.
  pbProgress->setRange(0, 0);
  pbProgress->setTextVisible(false);
  pbProgress->setFixedHeight(BarHeight);
  pbProgress->hide();

  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TfMain::Timer1Timer);
  CentreOnScreen(this);
  FormCreate();
}

TfMain::~TfMain() = default;

void TfMain::FormCreate() {
  setWindowTitle("Quenwick Launcher");
  const QImage Logo(":/logo");
  splash = std::make_unique<TSplash>(Logo);
  splash->Show(false);
  Timer1->start();
}

bool TfMain::ConfirmUpdate(const std::string& AText) {
  // Only a Yes answer from the default box counts as agreement; any other button is a refusal.
  if (FQuestionBox) return FQuestionBox(BoxText(AText));
  return TLauncherMessageBoxes().ShowMessageBox(edsConfirmation, AText) == mbYes;
}

void TfMain::WorkBegin(int ATag, int64_t) {
  if (ATag != SetupTransferTag) return;
  pbProgress->show();
  // The check runs inside this call stack, so events are pumped here, or the bar would not be
  // drawn.
  QCoreApplication::processEvents();
}

void TfMain::Work(int ATag, int64_t) {
  if (ATag != SetupTransferTag) return;
  QCoreApplication::processEvents();
}

void TfMain::WorkEnd(int ATag) {
  if (ATag != SetupTransferTag) return;
  pbProgress->hide();
  QCoreApplication::processEvents();
}

void TfMain::Idle() {
  QCoreApplication::processEvents();
}

void TfMain::Timer1Timer() {
  // The check runs once.
  Timer1->stop();
  const TUpdateCheckResult Result = FCheck.Run([this] { hide(); });
  if (FOnFinished)
    FOnFinished(Result);
  else
    QCoreApplication::quit();
}

TMessageButton TLauncherMessageBoxes::ShowMessageBox(TErrorDisplayStatus AStatus,
                                                     const std::string& AText) {
  // Information with Ok covers every status that the switch below does not handle.
  QMessageBox::Icon Icon = QMessageBox::Information;
  QString Caption = "Information";
  QMessageBox::StandardButtons Buttons = QMessageBox::Ok;
  QMessageBox::StandardButton Default = QMessageBox::Ok;
  switch (AStatus) {
  case edsWarning:
    Icon = QMessageBox::Warning;
    Caption = "Warning";
    break;
  case edsError:
    Icon = QMessageBox::Critical;
    Caption = "Error";
    break;
  case edsConfirmation:
    Icon = QMessageBox::Question;
    Caption = "Confirm";
    Buttons = QMessageBox::Yes | QMessageBox::No;
    Default = QMessageBox::Yes;
    break;
  case edsConfirmationAll:
    Icon = QMessageBox::Question;
    Caption = "Confirm";
    Buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll | QMessageBox::YesToAll;
    Default = QMessageBox::Yes;
    break;
  default:
    break;
  }
  QMessageBox Box(Icon, Caption, BoxText(AText), Buttons);
  Box.setDefaultButton(Default);
  // Any result without a matching case gives mbNone.
  switch (Box.exec()) {
  case QMessageBox::Ok:
    return mbOk;
  case QMessageBox::Yes:
    return mbYes;
  case QMessageBox::No:
    return mbNo;
  case QMessageBox::NoToAll:
    return mbNoToAll;
  case QMessageBox::YesToAll:
    return mbYesToAll;
  default:
    return mbNone;
  }
}

} // namespace launcher
