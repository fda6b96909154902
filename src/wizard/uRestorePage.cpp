/*
 * The final wizard page shows a read-only log of the recovery. Each time the page is entered, a
 * fresh progress view bound to the log is registered before the recovery starts, so the recovery's
 * progress goes into the log. The view is unregistered on the way out and when the page is
 * destroyed.
 */
#include "uRestorePage.h"

#include <QLabel>
#include <QTextEdit>
#include <QVBoxLayout>

#include "progress/uRichEditProgressEx.h"

TRestorePage::TRestorePage(ISupportRecover* AContext, QWidget* AParent)
    : TWizardPage(AParent), FContext(AContext) {
  auto Layout = new QVBoxLayout(this);
  auto Label = new QLabel("Recovery log:", this);
  Label->setFixedHeight(19);
  FLog = new QTextEdit(this);
  FLog->setReadOnly(true);
  FLog->setLineWrapMode(QTextEdit::NoWrap);
  FLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FLog->setToolTip("The log of recovering process");
  Layout->addWidget(Label);
  Layout->addWidget(FLog, 1);
}

TRestorePage::~TRestorePage() {
  // Fp is set only after the first entry, so a page that was never entered has nothing to remove.
  if (Fp) ProgressEx::RemoveView(Fp);
}

void TRestorePage::PageBeforeEnter(bool AForward, bool& AAllowEnter) {
  TWizardPage::PageBeforeEnter(AForward, AAllowEnter);
  // Removes the previous visit's view first, so the log has only one registered view.
  if (Fp) ProgressEx::RemoveView(Fp);
  Fp = std::make_shared<TRichEditProgressEx>(FLog);
  ProgressEx::AddView(Fp);
}

void TRestorePage::PageAfterEnter(bool AForward) {
  TWizardPage::PageAfterEnter(AForward);
  // Runs after PageBeforeEnter has registered the view, so the run's progress lands in this log.
  FContext->ProcessRecover();
}

void TRestorePage::PageBeforeExit(bool AForward, bool& AAllowExit) {
  // The log stops listening before anything else happens on the way out.
  if (Fp) ProgressEx::RemoveView(Fp);
  TWizardPage::PageBeforeExit(AForward, AAllowExit);
}
