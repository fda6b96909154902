#include "progress/uTextLogProgressEx.h"

#include "foundation/uText.h"

namespace {
const char* const CBold = "\033[1m";
const char* const CRed = "\033[31m";
const char* const CReset = "\033[0m";
} // namespace

TTextLogProgressEx::TTextLogProgressEx(std::ostream& AStream, bool AColor)
    : FStream(AStream), FColor(AColor) {}

void TTextLogProgressEx::AddLine(int32_t ALevel, const std::string& AText, const char* AStyle) {
  if (ALevel > 0) FStream << std::string(static_cast<size_t>(ALevel) * 2, ' ');
  if (FColor && AStyle)
    FStream << AStyle << AText << CReset;
  else
    FStream << AText;
  // Flushed per line so the log keeps its place among other output and survives a crash.
  FStream << '\n' << std::flush;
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
