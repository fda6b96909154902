/*
 * Provides a default for each IWizardPage hook, so a derived page overrides only what it needs. A
 * page shows no logo, is always suitable, refuses Next until it says otherwise, allows Back,
 * ignores messages and offers itself as the control the host shows. App() is null outside the span
 * from WizardRun to WizardStop.
 */
#pragma once
// The base of every page: a borderless widget that the host places into its page area.
#include <QWidget>

#include "uWizard.h"

class TWizardPage : public QWidget, public IWizardPage {
  Q_OBJECT
public:
  explicit TWizardPage(QWidget* AParent = nullptr);
  ~TWizardPage() override;

  void WizardRun(IWizardApplication* AApp) override;
  void WizardStop(IWizardApplication* AApp) override;
  bool GetLogoVisible() override { return false; }
  bool IsSuitable() override { return true; }
  bool GetAllowNext() override { return false; }
  bool GetAllowPrevious() override { return true; }
  void PageBeforeEnter(bool AForward, bool& AAllowEnter) override;
  void PageAfterEnter(bool AForward) override;
  void PageBeforeExit(bool AForward, bool& AAllowExit) override;
  void PageAfterExit(bool AForward) override;
  QWidget* GetControl() override { return this; }
  bool NeedToListenMessages() override { return false; }
  void ListenWizardMessage(TWizardMessage&) override {}

  bool IsActive() const { return FIsActive; }
  IWizardApplication* App() const { return FApp; }

private:
  bool FIsActive = false;
  IWizardApplication* FApp = nullptr;
};
