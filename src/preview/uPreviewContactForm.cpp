/*
 * Draws a TContactPreviewModel as tab pages, one scrolling page per model sheet. Each page's
 * vertical layout ends in a stretch, rows are inserted before it, and Clear removes everything but
 * it. LoadFromStream refills FModel and then draws it, while ShowModel can draw any model. Neither
 * touches the current tab index, so the tab the user chose stays chosen.
 */
#include "uPreviewContactForm.h"

#include <QFontMetrics>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "uPreviewRows.h"

namespace {
constexpr int CCaptionWidth = 120;
}

TPreviewContact::TPreviewContact(QWidget* AParent) : QWidget(AParent) {
  auto Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  FTabs = new QTabWidget(this);
  Layout->addWidget(FTabs);
  // The captions are the model's; an empty model still has its four sheets.
  for (const TContactSheet& Sheet : FModel.Sheets()) {
    auto Scroll = new QScrollArea(FTabs);
    Scroll->setWidgetResizable(true);
    Scroll->setFrameShape(QFrame::NoFrame);
    auto Page = new QWidget(Scroll);
    auto Rows = new QVBoxLayout(Page);
    Rows->setContentsMargins(0, 0, 8, 0);
    Rows->setSpacing(0);
    // The stretch stays the last item: rows go in before it so they gather at the top, and Clear
    // stops once only the stretch remains.
    Rows->addStretch(1);
    Scroll->setWidget(Page);
    FTabs->addTab(Scroll, QString::fromStdString(Sheet.Name));
    FSheetRows.push_back(Rows);
  }
  FTabs->setCurrentIndex(0);
}

QWidget* TPreviewContact::Sheet(int AIndex) const {
  // at() throws std::out_of_range for an index outside the sheets.
  return FSheetRows.at(static_cast<size_t>(AIndex))->parentWidget();
}

void TPreviewContact::Clear() {
  for (QVBoxLayout* Rows : FSheetRows)
    while (Rows->count() > 1) {
      QLayoutItem* Item = Rows->takeAt(0);
      // takeAt only unlinks the item, so both the row widget and its layout item are deleted here.
      delete Item->widget();
      delete Item;
    }
}

bool TPreviewContact::LoadFromStream(const IStreamExPtr& AStream) {
  Clear();
  const bool Parsed = FModel.LoadFromStream(AStream);
  // The model is drawn even when parsing fails, so any rows built before the failure still show.
  ShowModel(FModel);
  return Parsed;
}

void TPreviewContact::ShowModel(const TContactPreviewModel& AModel) {
  // This clears again because ShowModel is public and may be called without LoadFromStream.
  Clear();
  const auto& Sheets = AModel.Sheets();
  for (size_t S = 0; S < Sheets.size() && S < FSheetRows.size(); ++S) {
    QVBoxLayout* Rows = FSheetRows[S];
    QWidget* Page = Rows->parentWidget();
    // One caption column for the whole sheet, wide enough for its longest caption
    // ("wab:Business e-mail :"), so no caption is cut and the values line up.
    QFont Bold = font();
    Bold.setBold(true);
    const QFontMetrics Plain(font()), Heavy(Bold);
    // The column never shrinks below CCaptionWidth. Headings are measured in bold without a colon,
    // and fields in the plain font with the ":" the row adds.
    int CaptionWidth = CCaptionWidth;
    for (const TContactRow& Row : Sheets[S].Rows) {
      const QString Caption = QString::fromStdString(Row.Caption);
      const int Width = Row.Type == TContactRowType::Heading
                            ? Heavy.horizontalAdvance(Caption)
                            : Plain.horizontalAdvance(Caption + ":");
      CaptionWidth = std::max(CaptionWidth, Width + PreviewRows::CaptionMargins);
    }
    for (const TContactRow& Row : Sheets[S].Rows) {
      QWidget* W = nullptr;
      switch (Row.Type) {
      case TContactRowType::Spacer:
        W = PreviewRows::Spacer(Page);
        break;
      case TContactRowType::Heading:
        W = PreviewRows::Heading(Page, CaptionWidth, QString::fromStdString(Row.Caption));
        break;
      case TContactRowType::Field:
        W = PreviewRows::Field(Page, CaptionWidth, QString::fromStdString(Row.Caption),
                               QString::fromStdString(Row.Value));
        break;
      }
      // count() - 1 is the stretch's index, so each row lands just above it and the rows keep
      // model order.
      Rows->insertWidget(Rows->count() - 1, W);
    }
  }
}
