#pragma once
// The last page: entering it runs the recovery of every ticked object while its log
// fills; afterwards the user reads it, goes Back for another run, or leaves.
#include "context/uSupportRecoverH.h"
#include "progress/uProgressEx.h"
#include "uWizardPage.h"

class QTextEdit;

class TRestorePage final : public TWizardPage {
  Q_OBJECT
public:
  explicit TRestorePage(ISupportRecover* AContext, QWidget* AParent = nullptr);
  ~TRestorePage() override;

  std::string GetTitle() override { return "Restore data"; }
  std::string GetDescription() override { return "Recover all available data"; }
  bool GetAllowNext() override { return false; }
  void PageBeforeEnter(bool AForward, bool& AAllowEnter) override;
  void PageAfterEnter(bool AForward) override;
  void PageBeforeExit(bool AForward, bool& AAllowExit) override;

  QTextEdit* Log() const { return FLog; }

private:
  ISupportRecover* FContext;
  IProgressExViewPtr Fp;
  QTextEdit* FLog = nullptr;
};
