#include "uPreviewEmlForm.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "uPreviewRows.h"

TPreviewEml::TPreviewEml(QWidget* AParent) : QWidget(AParent) {
  auto Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  FHeader = new QWidget(this);
  FHeader->setFixedHeight(97);
  FRows = new QVBoxLayout(FHeader);
  FRows->setContentsMargins(0, 10, 0, 10);
  FRows->setSpacing(0);
  FRows->addStretch(1);
  Layout->addWidget(FHeader);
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
  FRows->insertWidget(FRows->count() - 1, PreviewRows::Field(FHeader, 80, ACaption, AValue));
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
}
