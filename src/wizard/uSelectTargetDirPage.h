#pragma once
// The fourth page: where the ticked files go, in a tree or all in one folder, and what
// happens when a file of that name is already there.
#include "context/uSupportTargetDirH.h"
#include "uWizardPage.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QToolButton;

class TSelectTargetDirPage final : public TWizardPage {
  Q_OBJECT
public:
  explicit TSelectTargetDirPage(ISupportTargetDir* AContext, QWidget* AParent = nullptr);

  std::string GetTitle() override { return "Target directory"; }
  std::string GetDescription() override {
    return "Specify the target directory the files will be recovered to and choose the "
           "recovery mode";
  }
  bool GetAllowNext() override;
  void PageBeforeEnter(bool AForward, bool& AAllowEnter) override;
  void PageAfterExit(bool AForward) override;

  // Whether the folder picker offers a folder: never one on the source volume.
  bool ShouldShow(const QString& APath);
  // The picker: a folder dialog that hides every folder on the source volume.
  void btnTargetScriptDirClick();

  QComboBox* TargetCombo() const { return FTarget; }
  QLabel* Warning() const { return FWarning; }
  QButtonGroup* RestoreMode() const { return FRestoreMode; }
  QButtonGroup* ResolveConflict() const { return FResolveConflict; }

private:
  void editTargetScriptDirChange();

  ISupportTargetDir* FContext;
  QComboBox* FTarget = nullptr;
  QToolButton* FBrowse = nullptr;
  QButtonGroup* FRestoreMode = nullptr;
  QButtonGroup* FResolveConflict = nullptr;
  QLabel* FWarning = nullptr;
};
