#pragma once
// The recovery log on a rich text control: a bold line for each operation that starts,
// a line for each detail message, warnings and errors in red, indented by level.
#include <QPointer>
#include <QTextEdit>

#include "progress/uProgressEx.h"

class TRichEditProgressEx final : public IProgressExView {
public:
  // The control is not owned; once it is gone the view writes nothing.
  explicit TRichEditProgressEx(QTextEdit* ARichEdit) : FRichEdit(ARichEdit) {}

  void AddItem(IProgressExInfo& AItem) override;
  void UpdateItem(IProgressExInfo&) override {}
  void CloseItem(IProgressExInfo& AItem) override;
  void Detail(IProgressExInfo& AItem, const std::string& AMessage,
              TProgressDetailStatus AStatus) override;

  // Points of first-line indent per nesting level.
  static constexpr double IndentPerLevel = 10.0;

private:
  void Write(int32_t ALevel, const std::string& AText, bool ABold, bool ARed);

  QPointer<QTextEdit> FRichEdit;
};
