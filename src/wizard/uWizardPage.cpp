/*
 * Gives a page its default behaviour: it holds the host between WizardRun and WizardStop, tracks
 * whether it is entered, and on entry moves the focus to its first focusable control. The
 * before-enter and before-exit hooks leave the host's permission flags as they were set.
 */
#include "uWizardPage.h"

#include <QLayout>

TWizardPage::TWizardPage(QWidget* AParent) : QWidget(AParent) {
  setContentsMargins(16, 16, 16, 16);
  // Kept hidden until the host places it in the page area.
  hide();
}

TWizardPage::~TWizardPage() {
  FApp = nullptr;
}

void TWizardPage::WizardRun(IWizardApplication* AApp) {
  FApp = AApp;
}

void TWizardPage::WizardStop(IWizardApplication*) {
  FApp = nullptr;
}

void TWizardPage::PageBeforeEnter(bool, bool&) {}

void TWizardPage::PageAfterEnter(bool) {
  FIsActive = true;
  // The first of the page's own controls, in tab order, that can take the focus now.
  QWidget* W = nextInFocusChain();
  // The focus chain is circular, so the walk ends on coming back to the page itself.
  while (W && W != this) {
    if (isAncestorOf(W) && (W->focusPolicy() & Qt::TabFocus) && W->isEnabled() &&
        W->isVisibleTo(this)) {
      W->setFocus(Qt::TabFocusReason);
      return;
    }
    W = W->nextInFocusChain();
  }
}

void TWizardPage::PageBeforeExit(bool, bool&) {}

void TWizardPage::PageAfterExit(bool) {
  FIsActive = false;
}
