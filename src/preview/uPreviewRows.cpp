/*
 * Builds the caption and value rows that previews stack in their headers. Row makes the empty
 * container, with a zero-margin horizontal layout and a 20-pixel minimum height. Spacer and
 * Heading fix the row at that height, while Field leaves it free to grow so that a wrapped value
 * is never cut. Label gives every caption and value plain text, 3-pixel side margins and its
 * colour through the palette.
 */
#include "uPreviewRows.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {
constexpr int CRowHeight = 20;

QLabel* Label(QWidget* AParent, const QString& AText, const QColor& AColor) {
  auto L = new QLabel(AText, AParent);
  // A subject or a name such as "<img src=...>" is text, not markup.
  L->setTextFormat(Qt::PlainText);
  L->setContentsMargins(3, 0, 3, 0);
  QPalette P = L->palette();
  P.setColor(QPalette::WindowText, AColor);
  L->setPalette(P);
  return L;
}

QWidget* Row(QWidget* AParent) {
  auto R = new QWidget(AParent);
  R->setMinimumHeight(CRowHeight);
  auto Layout = new QHBoxLayout(R);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  return R;
}
} // namespace

namespace PreviewRows {

QWidget* Spacer(QWidget* AParent) {
  auto R = Row(AParent);
  R->setFixedHeight(CRowHeight);
  return R;
}

QWidget* Heading(QWidget* AParent, int ACaptionWidth, const QString& ACaption) {
  auto R = Row(AParent);
  R->setFixedHeight(CRowHeight);
  auto Caption = Label(R, ACaption, Qt::gray);
  QFont F = Caption->font();
  F.setBold(true);
  Caption->setFont(F);
  Caption->setFixedWidth(ACaptionWidth);
  Caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  R->layout()->addWidget(Caption);
  static_cast<QHBoxLayout*>(R->layout())->addStretch(1);
  return R;
}

QWidget* Field(QWidget* AParent, int ACaptionWidth, const QString& ACaption,
               const QString& AValue) {
  auto R = Row(AParent);
  auto Caption = Label(R, ACaption + ":", Qt::black);
  Caption->setFixedWidth(ACaptionWidth);
  Caption->setAlignment(Qt::AlignRight | Qt::AlignTop);
  auto Value = Label(R, AValue, QColor(0, 0, 128));
  // With the row's height only a minimum, a long value wraps onto more lines and the row grows
  // with it.
  Value->setWordWrap(true);
  Value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  R->layout()->addWidget(Caption);
  R->layout()->addWidget(Value);
  // Index 1 is the value label, added second, so it takes all width beyond the fixed caption; this
  // only works after both addWidget calls.
  static_cast<QHBoxLayout*>(R->layout())->setStretch(1, 1);
  return R;
}

} // namespace PreviewRows
