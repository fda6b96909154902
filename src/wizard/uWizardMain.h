#pragma once
// The wizard's host window: a header naming the page, a logo column, the page area and
// the Back / Next / Exit band. It knows nothing of recovery; pages decide through their
// hooks whether the user may move on, and do their work when entered or left.
#include <QMainWindow>
#include <vector>

#include "uWizard.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;

class TWizardMain : public QMainWindow, public IWizardApplication {
  Q_OBJECT
public:
  explicit TWizardMain(QWidget* AParent = nullptr);
  ~TWizardMain() override;

  // IWizardApplication
  void Run() override;
  void AddPage(IWizardPage* APage) override;
  void GoNextPage() override;
  void GoPreviousPage() override;
  void UpdateStatus() override;
  void Stop() override;

  IWizardPage* FindNextPage(IWizardPage* AFrom) const;
  IWizardPage* FindPreviousPage(IWizardPage* AFrom) const;
  virtual bool CanGoNext();
  virtual bool CanGoPrevious();
  IWizardPage* CurrentPage() const { return FCurPage; }
  bool Running() const { return FRunning; }
  bool ChangingPage() const { return FChangingPage; }

  // A message reaching the host window: handled by the window, then handed to every
  // listening page while the wizard runs.
  void WndProc(TWizardMessage& AMessage);

  QPushButton* NextButton() const { return FNext; }
  QPushButton* BackButton() const { return FPrev; }
  QPushButton* ExitButton() const { return FExit; }
  QLabel* TitleLabel() const { return FTitle; }
  QLabel* DescriptionLabel() const { return FDescription; }
  QWidget* LogoColumn() const { return FLogo; }
  QWidget* PageArea() const { return FClient; }
  QWidget* ButtonBand() const { return FBottom; }

protected:
  virtual void UpdateButtons();
  virtual void UpdateHints();
  virtual void ShowPage(IWizardPage* APage);
  // Stop, the shown page taken out, the lists let go: what the host's end does. A host
  // that owns its pages calls it before they go.
  void ReleasePages();
  // The window's own handling of a message before the pages hear of it.
  virtual void HandleMessage(TWizardMessage&) {}
  // A host of other proportions: the logo column's width and the logo drawn in it.
  void SetLogo(const QPixmap& ALogo, int AColumnWidth, int ALogoSize);
  // The buttons' places, counted from the right edge they keep to: the gaps between
  // Back and Next and between Next and Exit, and Exit's distance from the edge.
  void SetButtonGaps(int ABackNext, int ANextExit, int ARightMargin);

private:
  void GoPage(bool AForward);
  void ShowLogo(bool AVisible);
  void btnNextClick();
  void btnPrevClick();
  void btnExitClick();

  bool FRunning = false;
  bool FChangingPage = false;
  IWizardPage* FCurPage = nullptr;
  QWidget* FShown = nullptr;
  QWidget* FShownOwner = nullptr;
  std::vector<IWizardPage*> FPages;
  std::vector<IWizardPage*> FListenPages;

  QWidget* FTop = nullptr;
  QLabel* FTitle = nullptr;
  QLabel* FDescription = nullptr;
  QWidget* FBottom = nullptr;
  QHBoxLayout* FButtons = nullptr;
  QPushButton* FPrev = nullptr;
  QPushButton* FNext = nullptr;
  QPushButton* FExit = nullptr;
  QWidget* FLogo = nullptr;
  QLabel* FLogoImage = nullptr;
  QWidget* FLogoLine = nullptr;
  QWidget* FClient = nullptr;
};
