#pragma once
// The two sides of the wizard frame: what the host asks of a page, and what a page
// may ask of its host. Lifetime is by ownership (the host holds its pages), so
// neither side counts references on the other.
#include <cstdint>
#include <string>

class QWidget;

// A message of the host window, as listening pages see it: the device-change
// notice, for one, arrives this way.
struct TWizardMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

class IWizardPage;

class IWizardApplication {
public:
  virtual ~IWizardApplication() = default;
  virtual void Run() = 0;
  virtual void AddPage(IWizardPage* APage) = 0;
  virtual void GoNextPage() = 0;
  virtual void GoPreviousPage() = 0;
  // Pages call this whenever something their GetAllowNext depends on has changed.
  virtual void UpdateStatus() = 0;
  virtual void Stop() = 0;
};

class IWizardPage {
public:
  virtual ~IWizardPage() = default;
  virtual void WizardRun(IWizardApplication* AApp) = 0;
  virtual void WizardStop(IWizardApplication* AApp) = 0;
  virtual bool GetLogoVisible() = 0;
  virtual bool IsSuitable() = 0;
  virtual bool GetAllowNext() = 0;
  virtual bool GetAllowPrevious() = 0;
  // AForward: caused by Next (or by Run) rather than by Back.
  virtual void PageBeforeEnter(bool AForward, bool& AAllowEnter) = 0;
  virtual void PageAfterEnter(bool AForward) = 0;
  virtual void PageBeforeExit(bool AForward, bool& AAllowExit) = 0;
  virtual void PageAfterExit(bool AForward) = 0;
  virtual std::string GetTitle() = 0;
  virtual std::string GetDescription() = 0;
  virtual QWidget* GetControl() = 0;
  virtual bool NeedToListenMessages() = 0;
  virtual void ListenWizardMessage(TWizardMessage& AMessage) = 0;
};
