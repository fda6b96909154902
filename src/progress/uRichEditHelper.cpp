#include "uRichEditHelper.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

void RichEditHelper::AddLine(QTextEdit* ARichEdit, const QString& AValue,
                             const QTextBlockFormat& ABlockFormat,
                             const QTextCharFormat& ACharFormat) {
  QTextCursor Cursor(ARichEdit->document());
  Cursor.movePosition(QTextCursor::End);
  // The document always holds one block; the first line takes it rather than leaving
  // an empty line above the log.
  const bool Empty = ARichEdit->document()->isEmpty();
  if (Empty)
    Cursor.setBlockFormat(ABlockFormat);
  else
    Cursor.insertBlock(ABlockFormat, ACharFormat);
  Cursor.insertText(AValue, ACharFormat);
}
