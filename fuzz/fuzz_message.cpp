// fuzz_message: feeds arbitrary bytes to the message preview as a deleted
// *.eml file's data. Whatever the disk gives back (overwritten clusters, a
// message cut short, another kind of file) must never crash the parser or
// leave a counted block behind, and what it shows must be UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glib.h>

#include "foundation/uMemoryEx.h"
#include "foundation/uStreamEx.h"
#include "preview/uPreviewEml.h"

namespace {

void Fail(const char* AWhat) {
  std::fprintf(stderr, "fuzz_message: %s\n", AWhat);
  std::abort();
}

bool ValidUtf8(const std::string& AText) {
  return g_utf8_validate(AText.data(), static_cast<gssize>(AText.size()), nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > INT32_MAX) return 0;
  const int64_t Before = MemoryEx::AllocatedBytes();
  {
    TEmlPreviewModel Model;
    const bool Parsed =
        Model.LoadFromStream(StreamEx::GetMemoryStream(AData, static_cast<int32_t>(ASize)));
    if (!Parsed && (!Model.Rows().empty() || !Model.Body().empty()))
      Fail("a refused message left rows or a body");
    if (Parsed && Model.Rows().size() != 3) Fail("a message without its three rows");
    for (const TEmlRow& Row : Model.Rows())
      if (!ValidUtf8(Row.Value)) Fail("a row that is not UTF-8");
    if (!ValidUtf8(Model.Body())) Fail("a body that is not UTF-8");
    // The same bytes through HTML, which arbitrary input reaches only rarely.
    const std::string Text =
        EmlText::HtmlToText(std::string_view(reinterpret_cast<const char*>(AData), ASize));
    if (Text.size() > ASize * 4 + 16) Fail("HTML text larger than the markup allows");
  }
  if (MemoryEx::AllocatedBytes() != Before) Fail("counted blocks leaked");
  return 0;
}
