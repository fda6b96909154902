#pragma once
// The rows both previews are made of: 20 pixels high, a right-aligned caption of a
// fixed width, and a word-wrapped navy value. Values come from the disk and are shown
// as plain text only.
#include <QString>

class QWidget;

namespace PreviewRows {
// What a caption label needs beyond its text: its margins and a little air.
constexpr int CaptionMargins = 10;
QWidget* Spacer(QWidget* AParent);
QWidget* Heading(QWidget* AParent, int ACaptionWidth, const QString& ACaption);
// The caption is shown followed by ":".
QWidget* Field(QWidget* AParent, int ACaptionWidth, const QString& ACaption, const QString& AValue);
} // namespace PreviewRows
