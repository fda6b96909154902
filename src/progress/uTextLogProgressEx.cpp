#include "progress/uTextLogProgressEx.h"

#include "foundation/uText.h"

namespace {
const char* const CBold = "\033[1m";
const char* const CRed = "\033[31m";
const char* const CReset = "\033[0m";
constexpr std::chrono::milliseconds FlushInterval{100};
} // namespace

TTextLogProgressEx::TTextLogProgressEx(std::ostream& AStream, bool AColor, bool AFlushEachLine)
    : FStream(AStream), FColor(AColor), FFlushEachLine(AFlushEachLine),
      FFlushed(std::chrono::steady_clock::now()) {}

void TTextLogProgressEx::AddLine(int32_t ALevel, const std::string& AText, const char* AStyle) {
  if (ALevel > 0) FStream << std::string(static_cast<size_t>(ALevel) * 2, ' ');
  if (FColor && AStyle)
    FStream << AStyle << AText << CReset;
  else
    FStream << AText;
  FStream << '\n';
  // Flushed so the log keeps its place among other output and survives a crash: per
  // line, or, for a log read later, soon enough and always with a warning or an error.
  const auto Now = std::chrono::steady_clock::now();
  if (FFlushEachLine || AStyle == CRed || Now - FFlushed >= FlushInterval) {
    FStream.flush();
    FFlushed = Now;
  }
}

void TTextLogProgressEx::AddItem(IProgressExInfo& AItem) {
  const int64_t Count = AItem.GetCount();
  // Titles and details hold paths made of names from the disk; the only raw escapes written are
  // the view's own colours.
  std::string Line = EscapeControlChars(AItem.GetTitle());
  if (Count != 0) Line += " ( " + std::to_string(Count) + " " + AItem.GetMeasure() + ")";
  AddLine(AItem.GetLevel(), Line, CBold);
}

void TTextLogProgressEx::UpdateItem(IProgressExInfo&) {}

void TTextLogProgressEx::CloseItem(IProgressExInfo& AItem) {
  if (AItem.IsCanceled()) Detail(AItem, "canceled", pdsError);
  // The end of the whole work is told at once.
  if (AItem.GetLevel() == 0) FStream.flush();
}

void TTextLogProgressEx::Detail(IProgressExInfo& AItem, const std::string& AMessage,
                                TProgressDetailStatus AStatus) {
  switch (AStatus) {
  case pdsWarning:
    AddLine(AItem.GetLevel(), "Warning: " + EscapeControlChars(AMessage), CRed);
    break;
  case pdsError:
    AddLine(AItem.GetLevel(), "Error: " + EscapeControlChars(AMessage), CRed);
    break;
  default:
    // Any other status is written like information.
    AddLine(AItem.GetLevel(), EscapeControlChars(AMessage), nullptr);
    break;
  }
}
