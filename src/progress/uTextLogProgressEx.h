#pragma once
// The recovery log as plain text: one line per operation that starts and one
// per detail message, indented by nesting level, for the command-line front end.
#include <chrono>
#include <ostream>
#include <string>

#include "progress/uProgressEx.h"

class TTextLogProgressEx final : public IProgressExView {
public:
  // The stream is not owned and must outlive the view. AColor marks titles bold
  // and warnings and errors red with ANSI sequences; the caller turns it on only
  // for a terminal.
  explicit TTextLogProgressEx(std::ostream& AStream, bool AColor = false,
                              bool AFlushEachLine = true);

  void AddItem(IProgressExInfo& AItem) override;
  void UpdateItem(IProgressExInfo& AItem) override;
  void CloseItem(IProgressExInfo& AItem) override;
  void Detail(IProgressExInfo& AItem, const std::string& AMessage,
              TProgressDetailStatus AStatus) override;

private:
  void AddLine(int32_t ALevel, const std::string& AText, const char* AStyle);

  std::ostream& FStream;
  bool FColor;
  // Without it lines are written out at least every FlushInterval, and at once for a
  // warning or an error: a line per file written to a file or a pipe costs a system
  // call per file, which is a good part of copying many small files.
  bool FFlushEachLine;
  std::chrono::steady_clock::time_point FFlushed;
};
