/*
 * Fills the start page with one read-only, frameless text box holding the introduction, which
 * takes no keyboard focus and uses the window background so it reads as plain text.
 */
#include "uStartPage.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

TStartPage::TStartPage(QWidget* AParent) : TWizardPage(AParent) {
  auto Layout = new QVBoxLayout(this);
  auto Memo = new QPlainTextEdit(this);
  Memo->setReadOnly(true);
  Memo->setFrameShape(QFrame::NoFrame);
  Memo->setFocusPolicy(Qt::NoFocus);
  Memo->setBackgroundRole(QPalette::Window);
  Memo->setPlainText(
      "This software will help you recover deleted email messages and contacts from "
      "NTFS-formatted hard disk drives.\n"
      "\n"
      "The tool can recover deleted email messages and contacts if they haven\u2019t been "
      "overwritten by subsequent operations with \n"
      "the disk.\n"
      "\n"
      "To start recovering your files, please click <Next>.");
  Layout->addWidget(Memo);
}
