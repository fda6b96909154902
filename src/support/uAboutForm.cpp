/*
 * Builds the About dialog from code: a bold group with the version, a group with two link labels,
 * and a button row. Link clicks and the send button go to the dialog's public handlers. Those
 * handlers reach the desktop only through FOpenUrl and FErrorBox, so replacing those two functions
 * is enough to run them without a desktop.
 */
#include "uAboutForm.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "support/uAbout.h"
#include "support/uAppInfo.h"

namespace {
// A label that acts as a link: blue, the hand cursor, and a click that calls AClick.
class TLinkLabel final : public QLabel {
public:
  TLinkLabel(const QString& AText, std::function<void()> AClick, QWidget* AParent)
      : QLabel(AText, AParent), FClick(std::move(AClick)) {
    setStyleSheet("color: blue;");
    setCursor(Qt::PointingHandCursor);
    // Plain text keeps an address read from the settings from being interpreted as rich text.
    setTextFormat(Qt::PlainText);
  }

protected:
  void mouseReleaseEvent(QMouseEvent* AEvent) override {
    QLabel::mouseReleaseEvent(AEvent);
    // Firing on release inside the label, not on press, lets a user cancel by dragging off it
    // before letting go.
    if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint()))
      FClick();
  }

private:
  std::function<void()> FClick;
};

// A caption and its link, the link 10 pixels right of the caption at the same top.
QWidget* LinkRow(const QString& ACaption, QLabel* ALink, QWidget* AParent) {
  auto* Panel = new QWidget(AParent);
  auto* Row = new QHBoxLayout(Panel);
  Row->setContentsMargins(0, 0, 0, 0);
  Row->setSpacing(10);
  auto* Caption = new QLabel(ACaption, Panel);
  Row->addWidget(Caption, 0, Qt::AlignTop);
  Row->addWidget(ALink, 0, Qt::AlignTop);
  // The stretch takes the spare width, so caption and link stay together at the row's start.
  Row->addStretch(1);
  return Panel;
}
} // namespace

TAboutDialog::TAboutDialog(QWidget* AOwner, TAboutAddresses AAddresses)
    : QDialog(AOwner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FAddresses(std::move(AAddresses)), FVersion_(GetSelfApplicationVersion()) {
  setWindowTitle("About Quenwick");
  if (MultiFormIsRightToLeft()) setLayoutDirection(Qt::RightToLeft);
  // QUrl::fromEncoded in strict mode takes the string as already percent-encoded, which is why the
  // mail link goes through SupportMailto first.
  FOpenUrl = [](const std::string& AUrl) {
    QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(AUrl), QUrl::StrictMode));
  };
  FErrorBox = [this](const QString& AText) { QMessageBox::critical(this, "Error", AText); };

  auto* Main = new QVBoxLayout(this);
  auto* Group1 = new QGroupBox(" Quenwick ", this);
  QFont Bold = Group1->font();
  Bold.setBold(true);
  Group1->setFont(Bold);
  auto* Group1Layout = new QVBoxLayout(Group1);
  FVersion = new QLabel(QString::fromStdString("Version : " + FVersion_), Group1);
  // The label inherits the group box's bold font, so it is set back to normal and only the group's
  // title stays bold.
  QFont Normal = FVersion->font();
  Normal.setBold(false);
  FVersion->setFont(Normal);
  Group1Layout->addWidget(FVersion);
  Main->addWidget(Group1);

  auto* Group2 = new QGroupBox("Product information ", this);
  auto* Group2Layout = new QVBoxLayout(Group2);
  FSite = new TLinkLabel(
      QString::fromStdString(FAddresses.Site), [this] { RxLabel1Click(); }, Group2);
  FEmail = new TLinkLabel(
      QString::fromStdString(FAddresses.SupportEmail), [this] { RxLabel2Click(); }, Group2);
  Group2Layout->addWidget(LinkRow("Site: ", FSite, Group2));
  Group2Layout->addWidget(LinkRow("Tech. support:", FEmail, Group2));
  Main->addWidget(Group2);

  auto* Buttons = new QHBoxLayout();
  FSendErrLog = new QPushButton("Send err.log file", this);
  FOk = new QPushButton("Ok", this);
  // As the default button, Ok is the one Enter presses.
  FOk->setDefault(true);
  Buttons->addWidget(FSendErrLog);
  Buttons->addStretch(1);
  Buttons->addWidget(FOk);
  Main->addLayout(Buttons);
  // The dialog takes its layout's size and cannot be resized.
  Main->setSizeConstraint(QLayout::SetFixedSize);

  connect(FSendErrLog, &QPushButton::clicked, this, [this] { btnSendErrLogClick(); });
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
}

// The link shows Site but opens ProductPage, which may be a different address.
void TAboutDialog::RxLabel1Click() {
  FOpenUrl(FAddresses.ProductPage);
}

void TAboutDialog::RxLabel2Click() {
  FOpenUrl(SupportMailto(FAddresses.SupportEmail, FVersion_));
}

void TAboutDialog::btnSendErrLogClick() {
  // The mail program may take a moment to start: the hourglass, and one send at a time.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FSendErrLog->setEnabled(false);
  const TSendErrLogResult Result = SendErrLog(FAddresses.SupportEmail, FVersion_);
  FSendErrLog->setEnabled(true);
  QApplication::restoreOverrideCursor();
  // Only a missing log gets a box: Failed was already logged silently inside SendErrLog, and Sent
  // needs no message.
  if (Result == TSendErrLogResult::Absent) FErrorBox("The err.log file are absent.");
}
