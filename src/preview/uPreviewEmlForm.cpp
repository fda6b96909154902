#include "uPreviewEmlForm.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "uPreviewRows.h"

#include <algorithm>

namespace {
constexpr int CHeaderHeight = 97;
} // namespace

TPreviewEml::TPreviewEml(QWidget* AParent) : QWidget(AParent) {
  auto Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  // The header keeps its 97 pixels while the rows fit in one line each; long senders,
  // many recipients or a long subject wrap, and the header grows up to twice that, then
  // scrolls, so that no row is ever cut through its text.
  FHeaderArea = new QScrollArea(this);
  FHeaderArea->setFrameShape(QFrame::NoFrame);
  FHeaderArea->setWidgetResizable(true);
  FHeaderArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FHeaderArea->setFixedHeight(CHeaderHeight);
  FHeader = new QWidget(FHeaderArea);
  FRows = new QVBoxLayout(FHeader);
  FRows->setContentsMargins(0, 10, 0, 10);
  FRows->setSpacing(0);
  FRows->addStretch(1);
  FHeaderArea->setWidget(FHeader);
  Layout->addWidget(FHeaderArea);
  auto Line = new QFrame(this);
  Line->setFrameShape(QFrame::HLine);
  Line->setFrameShadow(QFrame::Sunken);
  Layout->addWidget(Line);
  FBody = new QPlainTextEdit(this);
  FBody->setReadOnly(true);
  FBody->setFrameShape(QFrame::NoFrame);
  FBody->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FBody->setBackgroundRole(QPalette::Window);
  Layout->addWidget(FBody, 1);
}

void TPreviewEml::Clear() {
  while (FRows->count() > 1) {
    QLayoutItem* Item = FRows->takeAt(0);
    delete Item->widget();
    delete Item;
  }
  FBody->clear();
}

void TPreviewEml::AddRow(const QString& ACaption, const QString& AValue) {
  QWidget* Row = PreviewRows::Field(FHeader, 80, ACaption, AValue);
  FRows->insertWidget(FRows->count() - 1, Row);
  // Shown now rather than with the next layout pass, so the header is measured with it.
  Row->show();
}

bool TPreviewEml::LoadFromStream(const IStreamExPtr& AStream) {
  Clear();
  const bool Parsed = FModel.LoadFromStream(AStream);
  ShowModel(FModel);
  return Parsed;
}

void TPreviewEml::ShowModel(const TEmlPreviewModel& AModel) {
  Clear();
  for (const TEmlRow& Row : AModel.Rows())
    AddRow(QString::fromStdString(Row.Caption), QString::fromStdString(Row.Value));
  FBody->setPlainText(QString::fromStdString(AModel.Body()));
  FitHeader();
  FBody->moveCursor(QTextCursor::Start);
}

void TPreviewEml::FitHeader() {
  const int Width = width();
  const int Need = FRows->hasHeightForWidth() ? FRows->totalHeightForWidth(Width)
                                              : FRows->totalSizeHint().height();
  FHeaderArea->setFixedHeight(std::clamp(Need, CHeaderHeight, 2 * CHeaderHeight));
}

void TPreviewEml::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  FitHeader();
}
