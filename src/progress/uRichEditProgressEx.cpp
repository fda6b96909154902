/*
 * Writes the operation log into a rich text control. AddItem adds a bold title line, Detail adds
 * plain lines or red, prefixed ones, and CloseItem adds a red line only for a canceled operation.
 * Every line goes through Write, which indents by level and scrolls to the end.
 */
#include "uRichEditProgressEx.h"

#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include "uRichEditHelper.h"

void TRichEditProgressEx::Write(int32_t ALevel, const std::string& AText, bool ABold, bool ARed) {
  // A QPointer turns null once the control is destroyed, so later reports write nothing.
  if (!FRichEdit) return;
  QTextBlockFormat Block;
  // Points, whatever the screen: the document lays out in the control's own pixels.
  Block.setTextIndent(std::max(ALevel, 0) * IndentPerLevel * FRichEdit->logicalDpiX() / 72.0);
  QTextCharFormat Chars;
  Chars.setFont(FRichEdit->font());
  Chars.setFontWeight(ABold ? QFont::Bold : QFont::Normal);
  // Normal lines use the control's own text brush rather than a fixed colour.
  Chars.setForeground(ARed ? QBrush(Qt::red) : FRichEdit->palette().text());
  RichEditHelper::AddLine(FRichEdit, QString::fromStdString(AText), Block, Chars);
  // Keeps the end of the log in sight as lines arrive one at a time.
  QScrollBar* Bar = FRichEdit->verticalScrollBar();
  Bar->setValue(Bar->maximum());
}

void TRichEditProgressEx::AddItem(IProgressExInfo& AItem) {
  std::string Line = AItem.GetTitle();
  if (AItem.GetCount() != 0)
    Line += " ( " + std::to_string(AItem.GetCount()) + " " + AItem.GetMeasure() + ")";
  Write(AItem.GetLevel(), Line, true, false);
}

void TRichEditProgressEx::CloseItem(IProgressExInfo& AItem) {
  // Routed through Detail as an error, so it shows as a red "Error: canceled" line at the
  // operation's level.
  if (AItem.IsCanceled()) Detail(AItem, "canceled", pdsError);
}

void TRichEditProgressEx::Detail(IProgressExInfo& AItem, const std::string& AMessage,
                                 TProgressDetailStatus AStatus) {
  switch (AStatus) {
  case pdsWarning:
    Write(AItem.GetLevel(), "Warning: " + AMessage, false, true);
    break;
  case pdsError:
    Write(AItem.GetLevel(), "Error: " + AMessage, false, true);
    break;
  default:
    Write(AItem.GetLevel(), AMessage, false, false);
    break;
  }
}
