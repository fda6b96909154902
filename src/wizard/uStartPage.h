#pragma once
// The first page: what the program does, beside the logo.
#include "uWizardPage.h"

class TStartPage final : public TWizardPage {
  Q_OBJECT
public:
  explicit TStartPage(QWidget* AParent = nullptr);
  std::string GetTitle() override { return "Quenwick"; }
  std::string GetDescription() override { return "Description of recovery steps"; }
  bool GetAllowNext() override { return true; }
  bool GetLogoVisible() override { return true; }
};
