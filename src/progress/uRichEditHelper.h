#pragma once
// Appending lines to a rich text control with the formatting of its insertion point.
#include <QString>

class QTextEdit;
class QTextBlockFormat;
class QTextCharFormat;

class RichEditHelper {
public:
  RichEditHelper() = delete;
  // Appends AValue as a paragraph of its own at the end of the text, with the paragraph
  // and character formats given; nothing else of the control changes.
  static void AddLine(QTextEdit* ARichEdit, const QString& AValue,
                      const QTextBlockFormat& ABlockFormat, const QTextCharFormat& ACharFormat);
};
