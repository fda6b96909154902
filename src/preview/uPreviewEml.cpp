#include "uPreviewEml.h"

#include "foundation/uText.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gmime/gmime.h>

namespace {

// GMime keeps process-wide tables (charsets, iconv cache) that g_mime_init
// builds. It is never shut down: another preview may be parsing at that moment.
void EnsureGMime() {
  static std::once_flag Once;
  std::call_once(Once, [] { g_mime_init(); });
}

struct TGObjectUnref {
  void operator()(void* AObject) const {
    if (AObject) g_object_unref(AObject);
  }
};
template <typename T> using TGObjectPtr = std::unique_ptr<T, TGObjectUnref>;

struct TGFree {
  void operator()(void* APtr) const { g_free(APtr); }
};
using TGCharPtr = std::unique_ptr<char, TGFree>;

// Every value leaves the model as valid UTF-8: the CLI writes it as JSON and a
// form draws it, and neither accepts broken sequences. What cannot be decoded
// shows as U+FFFD, once for each maximal ill-formed subsequence as Unicode
// recommends and browsers and Python decode (EB A0 5D is U+FFFD then "]"): a
// sequence cut short is one mark, not one per byte. NUL, which the form and the
// callers' C strings cannot carry, shows as U+FFFD too.
std::string ValidUtf8(std::string AText) {
  if (g_utf8_validate(AText.data(), static_cast<gssize>(AText.size()), nullptr)) return AText;
  static constexpr std::string_view Replacement = "\xEF\xBF\xBD";
  const auto* P = reinterpret_cast<const uint8_t*>(AText.data());
  const size_t N = AText.size();
  std::string Out;
  Out.reserve(N + N / 2);
  for (size_t I = 0; I < N;) {
    const uint8_t Lead = P[I];
    if (Lead < 0x80) {
      if (Lead == 0)
        Out += Replacement;
      else
        Out += static_cast<char>(Lead);
      ++I;
      continue;
    }
    // The well-formed sequences: the length a lead byte announces and the range
    // of its second byte (no overlong forms, surrogates or code points past
    // U+10FFFF); later bytes are 80..BF.
    size_t Length = 0;
    uint8_t Low = 0x80, High = 0xBF;
    if (Lead >= 0xC2 && Lead <= 0xDF) {
      Length = 2;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
      Length = 3;
      if (Lead == 0xE0) Low = 0xA0;
      if (Lead == 0xED) High = 0x9F;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
      Length = 4;
      if (Lead == 0xF0) Low = 0x90;
      if (Lead == 0xF4) High = 0x8F;
    }
    size_t Taken = 1;
    while (Taken < Length && I + Taken < N && P[I + Taken] >= (Taken == 1 ? Low : 0x80) &&
           P[I + Taken] <= (Taken == 1 ? High : 0xBF))
      ++Taken;
    if (Length != 0 && Taken == Length)
      Out.append(AText, I, Length);
    else
      Out += Replacement;
    I += Taken;
  }
  return Out;
}

std::string FromGMime(const char* AText) {
  return AText ? ValidUtf8(AText) : std::string();
}

// GMime makes a message of any bytes at all: without a header line it answers
// a message with no headers whose body is the bytes. Overwritten clusters, a
// file of another kind and random bytes must answer false, so the bytes must
// open as RFC 5322 opens a message, with a header field "name:" whose name is
// printable ASCII without a colon (white space before the colon is obsolete
// syntax that old mailers still write), and GMime must find at least one
// header. A message damaged or cut short after that still shows what is left.
bool StartsWithHeaderField(const uint8_t* AData, size_t ASize) {
  size_t I = 0;
  while (I < ASize && AData[I] > ' ' && AData[I] < 127 && AData[I] != ':')
    ++I;
  if (I == 0) return false;
  while (I < ASize && (AData[I] == ' ' || AData[I] == '\t'))
    ++I;
  return I < ASize && AData[I] == ':';
}

// Messages saved from an mbox keep its "From sender date" line in front of
// the header; it is no header field, and GMime reads it as body text.
size_t MboxSeparatorLength(const uint8_t* AData, size_t ASize) {
  static constexpr std::string_view Separator = "From ";
  if (ASize < Separator.size() ||
      std::string_view(reinterpret_cast<const char*>(AData), Separator.size()) != Separator)
    return 0;
  const auto* End = static_cast<const uint8_t*>(std::memchr(AData, '\n', ASize));
  return End ? static_cast<size_t>(End - AData) + 1 : 0;
}

// The characters that RFC 5322 does not allow in an unquoted display name.
bool NeedsQuotes(std::string_view AName) {
  return AName.find_first_of("()<>[]:;@\\,.\"") != std::string_view::npos;
}

std::string DisplayName(const char* AName) {
  std::string Name = FromGMime(AName);
  if (!NeedsQuotes(Name)) return Name;
  std::string Quoted = "\"";
  for (const char C : Name) {
    if (C == '"' || C == '\\') Quoted += '\\';
    Quoted += C;
  }
  return Quoted + "\"";
}

// Groups hold mailboxes only; the depth guard is for whatever GMime may build.
constexpr int MaxAddressDepth = 4;

std::string AddressListText(InternetAddressList* AList, int ADepth);

std::string AddressText(InternetAddress* AAddress, int ADepth) {
  const std::string Name = DisplayName(internet_address_get_name(AAddress));
  if (INTERNET_ADDRESS_IS_GROUP(AAddress)) {
    const std::string Members =
        ADepth < MaxAddressDepth
            ? AddressListText(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(AAddress)),
                              ADepth + 1)
            : std::string();
    return Name + ":" + (Members.empty() ? "" : " " + Members) + ";";
  }
  if (!INTERNET_ADDRESS_IS_MAILBOX(AAddress)) return Name;
  const std::string Addr =
      FromGMime(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(AAddress)));
  return Name.empty() ? Addr : Name + " <" + Addr + ">";
}

std::string AddressListText(InternetAddressList* AList, int ADepth) {
  std::string Text;
  if (!AList) return Text;
  const int Count = internet_address_list_length(AList);
  for (int I = 0; I < Count; ++I) {
    if (I > 0) Text += ", ";
    Text += AddressText(internet_address_list_get_address(AList, I), ADepth);
  }
  return Text;
}

bool IsAttachment(GMimeObject* AObject) {
  GMimeContentDisposition* Disposition = g_mime_object_get_content_disposition(AObject);
  return Disposition && g_mime_content_disposition_is_attachment(Disposition);
}

// Damaged input can nest multiparts deeply; a body that deep is not a body.
constexpr int MaxPartDepth = 32;

// Depth first in the order of the message, so in multipart/alternative the
// plain part wins whether it comes before the HTML one or not (the caller asks
// for plain text first). Attachments and their insides are skipped; attached
// messages (message/rfc822) are not the body either.
GMimeTextPart* FindTextPart(GMimeObject* AObject, const char* ASubtype, int ADepth) {
  if (!AObject || ADepth > MaxPartDepth || IsAttachment(AObject)) return nullptr;
  if (GMIME_IS_MULTIPART(AObject)) {
    GMimeMultipart* Multipart = GMIME_MULTIPART(AObject);
    const int Count = g_mime_multipart_get_count(Multipart);
    for (int I = 0; I < Count; ++I)
      if (GMimeTextPart* Found =
              FindTextPart(g_mime_multipart_get_part(Multipart, I), ASubtype, ADepth + 1))
        return Found;
    return nullptr;
  }
  if (!GMIME_IS_TEXT_PART(AObject)) return nullptr;
  GMimeContentType* Type = g_mime_object_get_content_type(AObject);
  return Type && g_mime_content_type_is_type(Type, "text", ASubtype) ? GMIME_TEXT_PART(AObject)
                                                                     : nullptr;
}

std::string StreamBytes(GMimeStream* AStream) {
  GByteArray* Bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(AStream));
  if (!Bytes || Bytes->len == 0) return {};
  return std::string(reinterpret_cast<const char*>(Bytes->data), Bytes->len);
}

// Undeclared or wrongly declared 8-bit text is common in real mail: GMime tries
// UTF-8, then the user's charsets, then Latin-1, as a mail program guesses.
std::string GuessCharset(std::string ABytes) {
  if (ABytes.empty() || g_utf8_validate(ABytes.data(), static_cast<gssize>(ABytes.size()), nullptr))
    return ABytes;
  const TGCharPtr Decoded(g_mime_utils_decode_8bit(nullptr, ABytes.data(), ABytes.size()));
  return Decoded ? std::string(Decoded.get()) : ABytes;
}

// The part's content with its transfer encoding undone, in UTF-8.
std::string PartText(GMimeTextPart* APart) {
  GMimeDataWrapper* Content = g_mime_part_get_content(GMIME_PART(APart));
  if (!Content) return {};
  const TGObjectPtr<GMimeStream> Decoded(g_mime_stream_mem_new());
  const char* Charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(APart), "charset");
  const char* Canonical = Charset ? g_mime_charset_canon_name(Charset) : nullptr;
  // "us-ascii" over 8-bit text is a mailer's default, not a statement; UTF-8
  // needs no conversion, only repair. The rest goes through iconv when known.
  const bool Convert = Canonical && g_ascii_strcasecmp(Canonical, "us-ascii") != 0 &&
                       g_ascii_strcasecmp(Canonical, "utf-8") != 0;
  const TGObjectPtr<GMimeFilter> Filter(Convert ? g_mime_filter_charset_new(Charset, "UTF-8")
                                                : nullptr);
  if (Filter) {
    const TGObjectPtr<GMimeStream> Filtered(g_mime_stream_filter_new(Decoded.get()));
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(Filtered.get()), Filter.get());
    g_mime_data_wrapper_write_to_stream(Content, Filtered.get());
    g_mime_stream_flush(Filtered.get());
    return ValidUtf8(StreamBytes(Decoded.get()));
  }
  g_mime_data_wrapper_write_to_stream(Content, Decoded.get());
  std::string Bytes = StreamBytes(Decoded.get());
  if (Canonical && g_ascii_strcasecmp(Canonical, "utf-8") == 0) return ValidUtf8(std::move(Bytes));
  return ValidUtf8(GuessCharset(std::move(Bytes)));
}

std::string UnixLineEnds(std::string AText) {
  std::string Out;
  Out.reserve(AText.size());
  for (size_t I = 0; I < AText.size(); ++I)
    if (!(AText[I] == '\r' && I + 1 < AText.size() && AText[I + 1] == '\n')) Out += AText[I];
  return Out;
}

// ---- HTML to text ----------------------------------------------------------

struct TEntity {
  std::string_view Name;
  uint32_t Code;
};

// Latin-1's named characters in code order, from U+00A0.
constexpr std::array<std::string_view, 96> Latin1Entities = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

constexpr TEntity OtherEntities[] = {
    {"amp", '&'},       {"lt", '<'},        {"gt", '>'},       {"quot", '"'},
    {"apos", '\''},     {"OElig", 0x152},   {"oelig", 0x153},  {"Scaron", 0x160},
    {"scaron", 0x161},  {"Yuml", 0x178},    {"fnof", 0x192},   {"circ", 0x2C6},
    {"tilde", 0x2DC},   {"ensp", 0x2002},   {"emsp", 0x2003},  {"thinsp", 0x2009},
    {"zwnj", 0x200C},   {"zwj", 0x200D},    {"lrm", 0x200E},   {"rlm", 0x200F},
    {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018}, {"rsquo", 0x2019},
    {"sbquo", 0x201A},  {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"bdquo", 0x201E},
    {"dagger", 0x2020}, {"Dagger", 0x2021}, {"bull", 0x2022},  {"hellip", 0x2026},
    {"permil", 0x2030}, {"prime", 0x2032},  {"Prime", 0x2033}, {"lsaquo", 0x2039},
    {"rsaquo", 0x203A}, {"euro", 0x20AC},   {"trade", 0x2122}, {"larr", 0x2190},
    {"uarr", 0x2191},   {"rarr", 0x2192},   {"darr", 0x2193},  {"hearts", 0x2665},
    {"Alpha", 0x391},   {"alpha", 0x3B1},   {"beta", 0x3B2},   {"gamma", 0x3B3},
    {"delta", 0x3B4},   {"pi", 0x3C0},      {"mu", 0x3BC},     {"Omega", 0x3A9},
    {"infin", 0x221E},  {"ne", 0x2260},     {"le", 0x2264},    {"ge", 0x2265},
    {"minus", 0x2212},  {"asymp", 0x2248},  {"sum", 0x2211},   {"radic", 0x221A},
};

bool NamedEntity(std::string_view AName, uint32_t& ACode) {
  for (size_t I = 0; I < Latin1Entities.size(); ++I)
    if (Latin1Entities[I] == AName) {
      ACode = 0xA0 + static_cast<uint32_t>(I);
      return true;
    }
  for (const TEntity& E : OtherEntities)
    if (E.Name == AName) {
      ACode = E.Code;
      return true;
    }
  return false;
}

// Numeric references in 0x80..0x9F name Windows-1252 characters in old mail
// (&#150; is a dash), as browsers read them.
constexpr std::array<uint16_t, 32> Windows1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Decodes the reference at AText[APos] == '&'. False leaves the '&' as text.
bool DecodeEntity(std::string_view AText, size_t& APos, uint32_t& ACode) {
  size_t I = APos + 1;
  if (I < AText.size() && AText[I] == '#') {
    ++I;
    const bool Hex = I < AText.size() && (AText[I] == 'x' || AText[I] == 'X');
    if (Hex) ++I;
    const size_t Start = I;
    uint64_t Value = 0;
    while (I < AText.size() && (Hex ? g_ascii_isxdigit(AText[I]) : g_ascii_isdigit(AText[I]))) {
      Value = std::min<uint64_t>(Value * (Hex ? 16 : 10) +
                                     static_cast<uint64_t>(Hex ? g_ascii_xdigit_value(AText[I])
                                                               : g_ascii_digit_value(AText[I])),
                                 0x110000);
      ++I;
    }
    if (I == Start) return false;
    if (I < AText.size() && AText[I] == ';') ++I;
    if (Value >= 0x80 && Value <= 0x9F) Value = Windows1252High[Value - 0x80];
    if (Value == 0 || Value > 0x10FFFF || (Value >= 0xD800 && Value <= 0xDFFF)) Value = 0xFFFD;
    ACode = static_cast<uint32_t>(Value);
    APos = I;
    return true;
  }
  const size_t Start = I;
  while (I < AText.size() && I - Start < 10 && g_ascii_isalnum(AText[I]))
    ++I;
  const std::string_view Name = AText.substr(Start, I - Start);
  const bool Terminated = I < AText.size() && AText[I] == ';';
  // Without the semicolon only the few that old mailers write that way.
  if (!Terminated && Name != "amp" && Name != "lt" && Name != "gt" && Name != "quot" &&
      Name != "nbsp")
    return false;
  if (!NamedEntity(Name, ACode)) return false;
  APos = Terminated ? I + 1 : I;
  return true;
}

bool IsHtmlSpace(char C) {
  return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f';
}

bool OneOf(std::string_view AName, std::initializer_list<std::string_view> ANames) {
  return std::find(ANames.begin(), ANames.end(), AName) != ANames.end();
}

class THtmlText {
public:
  void Text(std::string_view AText) {
    for (const char C : AText) {
      if (FPre) {
        if (C == '\n')
          LineBreak();
        else if (C != '\r')
          Char(C);
      } else if (IsHtmlSpace(C))
        FSpace = true;
      else
        Char(C);
    }
  }
  void Code(uint32_t ACode) {
    // A no-break space separates words like any other; a run of them is
    // layout, which a preview does not keep.
    if (ACode == 0xA0 && !FPre) {
      FSpace = true;
      return;
    }
    PendingSpace();
    AppendUtf8(FOut, ACode);
  }
  // <br> and the lines of <pre>: each one ends a line, up to one blank line.
  void LineBreak() {
    TrimSpaces();
    if (!FOut.empty() && TrailingNewlines() < 2) FOut += '\n';
  }
  // Block elements: what follows starts a line, after ABlankLines empty ones.
  void BlockBreak(int ABlankLines) {
    TrimSpaces();
    if (FOut.empty()) return;
    while (TrailingNewlines() < 1 + ABlankLines)
      FOut += '\n';
  }
  void SetPre(bool APre) { FPre = APre; }
  void Space() { FSpace = true; }
  std::string Result() {
    while (!FOut.empty() && (FOut.back() == ' ' || FOut.back() == '\n'))
      FOut.pop_back();
    return std::move(FOut);
  }

private:
  void PendingSpace() {
    if (FSpace && !FOut.empty() && FOut.back() != '\n' && FOut.back() != ' ') FOut += ' ';
    FSpace = false;
  }
  void Char(char C) {
    PendingSpace();
    FOut += C;
  }
  void TrimSpaces() {
    while (!FOut.empty() && FOut.back() == ' ')
      FOut.pop_back();
    FSpace = false;
  }
  int TrailingNewlines() const {
    int N = 0;
    for (auto It = FOut.rbegin(); It != FOut.rend() && *It == '\n'; ++It)
      ++N;
    return N;
  }

  std::string FOut;
  bool FSpace = false;
  bool FPre = false;
};

size_t FindNoCase(std::string_view AText, std::string_view AWhat, size_t AFrom) {
  for (size_t I = AFrom; I + AWhat.size() <= AText.size(); ++I)
    if (g_ascii_strncasecmp(AText.data() + I, AWhat.data(), AWhat.size()) == 0) return I;
  return std::string_view::npos;
}

// The end of a tag that starts at APos ('<'), quoted attribute values included.
size_t TagEnd(std::string_view AHtml, size_t APos) {
  char Quote = 0;
  for (size_t I = APos + 1; I < AHtml.size(); ++I) {
    const char C = AHtml[I];
    if (Quote) {
      if (C == Quote) Quote = 0;
    } else if (C == '"' || C == '\'') {
      // Only a quote that opens a value counts; a stray one must not swallow the page.
      if (AHtml[I - 1] == '=' || IsHtmlSpace(AHtml[I - 1])) Quote = C;
    } else if (C == '>')
      return I + 1;
  }
  return AHtml.size();
}

} // namespace

std::string EmlText::HtmlToText(std::string_view AHtml) {
  THtmlText Out;
  size_t I = 0;
  size_t TextStart = 0;
  while (I < AHtml.size()) {
    const char C = AHtml[I];
    if (C == '&') {
      Out.Text(AHtml.substr(TextStart, I - TextStart));
      uint32_t Code = 0;
      if (DecodeEntity(AHtml, I, Code))
        Out.Code(Code);
      else
        Out.Text(AHtml.substr(I++, 1));
      TextStart = I;
      continue;
    }
    if (C != '<') {
      ++I;
      continue;
    }
    // A '<' that opens no tag ("a < b") is text, as browsers read it.
    const size_t Next = I + 1;
    const bool Closing = Next < AHtml.size() && AHtml[Next] == '/';
    const size_t NameStart = Closing ? Next + 1 : Next;
    const bool Markup = Next < AHtml.size() && (AHtml[Next] == '!' || AHtml[Next] == '?');
    if (!Markup && (NameStart >= AHtml.size() || !g_ascii_isalpha(AHtml[NameStart]))) {
      ++I;
      continue;
    }
    Out.Text(AHtml.substr(TextStart, I - TextStart));
    if (AHtml.substr(I, 4) == "<!--") {
      const size_t End = AHtml.find("-->", I + 4);
      I = End == std::string_view::npos ? AHtml.size() : End + 3;
      TextStart = I;
      continue;
    }
    const size_t End = TagEnd(AHtml, I);
    TextStart = End;
    if (Markup) {
      I = End;
      continue;
    }
    size_t NameEnd = NameStart;
    while (NameEnd < AHtml.size() && (g_ascii_isalnum(AHtml[NameEnd]) || AHtml[NameEnd] == ':'))
      ++NameEnd;
    std::string Name(AHtml.substr(NameStart, NameEnd - NameStart));
    for (char& N : Name)
      N = g_ascii_tolower(N);
    I = End;

    // Their content is code or the window's title, never text a reader sees.
    const bool SelfClosing = End >= 2 && AHtml[End - 1] == '>' && AHtml[End - 2] == '/';
    if (!Closing && !SelfClosing && OneOf(Name, {"script", "style", "title", "template"})) {
      const size_t Close = FindNoCase(AHtml, "</" + Name, End);
      I = Close == std::string_view::npos ? AHtml.size() : TagEnd(AHtml, Close);
      TextStart = I;
      continue;
    }
    if (Name == "br") {
      Out.LineBreak();
    } else if (Name == "pre") {
      Out.BlockBreak(0);
      Out.SetPre(!Closing);
    } else if (OneOf(Name, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "table", "ul",
                            "ol", "dl", "hr"})) {
      Out.BlockBreak(1);
    } else if (OneOf(Name,
                     {"div",     "li",         "tr",      "dt",     "dd",       "address", "center",
                      "section", "article",    "header",  "footer", "nav",      "aside",   "main",
                      "figure",  "figcaption", "caption", "form",   "fieldset", "legend",  "body",
                      "html",    "thead",      "tbody",   "tfoot",  "option"})) {
      Out.BlockBreak(0);
    } else if (OneOf(Name, {"td", "th"})) {
      Out.Space();
    }
  }
  Out.Text(AHtml.substr(TextStart, I - TextStart));
  return Out.Result();
}

void TEmlPreviewModel::Clear() {
  FRows.clear();
  FBody.clear();
}

void TEmlPreviewModel::AddRow(const char* ACaption, std::string AValue) {
  FRows.push_back(TEmlRow{ACaption, std::move(AValue)});
}

bool TEmlPreviewModel::LoadFromStream(const IStreamExPtr& AStream) {
  Clear();
  if (!AStream) return false;

  // Sizes are 32-bit signed: a damaged record that claims more, or less than
  // nothing, is not a message this preview could hold.
  const int64_t Size = AStream->Size();
  if (Size <= 0 || Size > INT32_MAX) return false;
  // Both previews read their object whole or answer false: a part of a message can
  // look complete (its end cut off where a run of its data was lost) and mislead.
  TMemHolder Bytes(static_cast<int32_t>(Size));
  int64_t Done = 0;
  try {
    Done = StreamEx::ReadFully(*AStream, 0, Size, Bytes.Ptr());
  } catch (const std::exception&) {
    return false;
  }
  if (Done != Size) return false;

  EnsureGMime();

  // Whatever fails from here on leaves the rows made so far and answers false.
  try {
    const size_t Start = MboxSeparatorLength(Bytes.Ptr(), static_cast<size_t>(Done));
    const uint8_t* Data = Bytes.Ptr() + Start;
    const size_t Length = static_cast<size_t>(Done) - Start;
    if (!StartsWithHeaderField(Data, Length)) return false;
    const TGObjectPtr<GMimeStream> Source(
        g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(Data), Length));
    const TGObjectPtr<GMimeParser> Parser(g_mime_parser_new_with_stream(Source.get()));
    g_mime_parser_set_format(Parser.get(), GMIME_FORMAT_MESSAGE);
    const TGObjectPtr<GMimeMessage> Message(g_mime_parser_construct_message(Parser.get(), nullptr));
    if (!Message) return false;
    GMimeObject* Object = GMIME_OBJECT(Message.get());
    if (g_mime_header_list_get_count(g_mime_object_get_header_list(Object)) <= 0) return false;

    AddRow("From", AddressListText(g_mime_message_get_from(Message.get()), 0));
    AddRow("To", AddressListText(g_mime_message_get_to(Message.get()), 0));
    AddRow("Subject", FromGMime(g_mime_message_get_subject(Message.get())));

    GMimeObject* Root = g_mime_message_get_mime_part(Message.get());
    if (GMimeTextPart* Plain = FindTextPart(Root, "plain", 0))
      FBody = UnixLineEnds(PartText(Plain));
    else if (GMimeTextPart* Html = FindTextPart(Root, "html", 0))
      FBody = EmlText::HtmlToText(PartText(Html));
    return true;
  } catch (const std::exception&) {
    FBody.clear();
    return false;
  }
}
