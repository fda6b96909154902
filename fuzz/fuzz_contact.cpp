// fuzz_contact: feeds arbitrary bytes to the contact preview as a deleted
// *.contact file's data. Damaged or hostile documents may be refused, but must
// never crash the preview, hang it, leave a counted block behind or put text
// into a row that is not UTF-8 (the CLI prints rows as JSON).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/uMemoryEx.h"
#include "foundation/uStreamEx.h"
#include "preview/uPreviewContact.h"

namespace {

[[noreturn]] void Fail(const char* AWhat) {
  std::fprintf(stderr, "fuzz_contact: %s\n", AWhat);
  std::abort();
}

// Strict UTF-8 without NUL: overlong forms and surrogates are refused.
bool IsUtf8(const std::string& AText) {
  size_t I = 0;
  while (I < AText.size()) {
    const auto B = static_cast<uint8_t>(AText[I]);
    if (B == 0) return false;
    size_t Length;
    uint32_t C;
    if (B < 0x80) {
      ++I;
      continue;
    } else if (B >= 0xC2 && B <= 0xDF) {
      Length = 2, C = B & 0x1F;
    } else if (B >= 0xE0 && B <= 0xEF) {
      Length = 3, C = B & 0x0F;
    } else if (B >= 0xF0 && B <= 0xF4) {
      Length = 4, C = B & 0x07;
    } else {
      return false;
    }
    if (Length > AText.size() - I) return false;
    for (size_t K = 1; K < Length; ++K) {
      const auto Next = static_cast<uint8_t>(AText[I + K]);
      if ((Next & 0xC0) != 0x80) return false;
      C = (C << 6) | (Next & 0x3F);
    }
    if ((Length == 3 && (C < 0x800 || (C >= 0xD800 && C <= 0xDFFF))) ||
        (Length == 4 && (C < 0x10000 || C > 0x10FFFF)))
      return false;
    I += Length;
  }
  return true;
}

size_t CheckRows(const TContactPreviewModel& AModel) {
  if (AModel.Sheets().size() != 4) Fail("not four sheets");
  size_t Rows = 0;
  for (const TContactSheet& Sheet : AModel.Sheets())
    for (const TContactRow& Row : Sheet.Rows) {
      ++Rows;
      if (!IsUtf8(Row.Caption) || !IsUtf8(Row.Value)) Fail("a row holds text that is not UTF-8");
      if (Row.Type != TContactRowType::Field && !Row.Value.empty())
        Fail("a spacer or heading has a value");
    }
  if (Rows > TContactPreviewModel::MaxRows) Fail("more rows than the limit");
  return Rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // The memory stream takes 32-bit sizes; the preview refuses far smaller objects anyway.
  if (ASize > static_cast<size_t>(TContactPreviewModel::MaxContactBytes) + 1) return -1;
  const int64_t Before = MemoryEx::AllocatedBytes();
  {
    TContactPreviewModel Model;
    const IStreamExPtr Stream = StreamEx::GetMemoryStream(AData, static_cast<int32_t>(ASize));
    const bool First = Model.LoadFromStream(Stream);
    const size_t FirstRows = CheckRows(Model);
    // Again into the same model, as the explorer does from one contact to the
    // next: nothing of the first load may remain.
    const bool Second = Model.LoadFromStream(Stream);
    if (First != Second || CheckRows(Model) != FirstRows) Fail("a second load gave other sheets");
  }
  const int64_t After = MemoryEx::AllocatedBytes();
  if (After != Before) {
    std::fprintf(stderr, "fuzz_contact: counted blocks leaked: %lld bytes still held\n",
                 static_cast<long long>(After - Before));
    std::abort();
  }
  return 0;
}
