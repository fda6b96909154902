#pragma once
// The About dialog: the product's name and version, a link to its web page, a link that
// opens a prepared support mail, and "Send err.log file".
#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

// The maker's addresses, which the program reads from its settings.
struct TAboutAddresses {
  std::string Site;        // shown as the site link
  std::string ProductPage; // opened by the site link
  std::string SupportEmail;
};

class TAboutDialog final : public QDialog {
  Q_OBJECT
public:
  TAboutDialog(QWidget* AOwner, TAboutAddresses AAddresses);

  // How an address (already encoded) reaches the desktop; tests give their own.
  void SetUrlOpener(std::function<void(const std::string&)> AOpener) {
    FOpenUrl = std::move(AOpener);
  }
  // How the error box is shown; tests give their own.
  void SetErrorBox(std::function<void(const QString&)> ABox) { FErrorBox = std::move(ABox); }

  void RxLabel1Click();
  void RxLabel2Click();
  void btnSendErrLogClick();

  QLabel* VersionLabel() const { return FVersion; }
  QLabel* SiteLabel() const { return FSite; }
  QLabel* EmailLabel() const { return FEmail; }
  QPushButton* SendErrLogButton() const { return FSendErrLog; }
  QPushButton* OkButton() const { return FOk; }

private:
  TAboutAddresses FAddresses;
  std::string FVersion_;
  std::function<void(const std::string&)> FOpenUrl;
  std::function<void(const QString&)> FErrorBox;
  QLabel* FVersion = nullptr;
  QLabel* FSite = nullptr;
  QLabel* FEmail = nullptr;
  QPushButton* FSendErrLog = nullptr;
  QPushButton* FOk = nullptr;
};
