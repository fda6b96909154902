// The message preview against Python's e-mail package reading the same bytes,
// and the cases where a damaged or foreign file must not look like a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include <glib.h>

#include "foundation/uException.h"
#include "foundation/uStreamEx.h"
#include "preview/uPreviewEml.h"

namespace {

const std::filesystem::path SourceDir = std::filesystem::path(__FILE__).parent_path();

std::string ReadFile(const std::filesystem::path& APath) {
  std::ifstream In(APath, std::ios::binary);
  if (!In) throw std::runtime_error("cannot open " + APath.string());
  return std::string(std::istreambuf_iterator<char>(In), {});
}

std::string Mail(const std::string& AName) {
  return ReadFile(SourceDir / "mail" / AName);
}

IStreamExPtr StreamOf(const std::string& ABytes) {
  return StreamEx::GetMemoryStream(ABytes.data(), static_cast<int32_t>(ABytes.size()));
}

nlohmann::json Oracle(const std::string& AName) {
  const std::string Command = "python3 \"" + (SourceDir / "mail_oracle.py").string() + "\" \"" +
                              (SourceDir / "mail" / AName).string() + "\"";
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Command.c_str(), "r"), pclose);
  if (!Pipe) throw std::runtime_error("cannot run " + Command);
  std::string Out;
  std::array<char, 4096> Buffer;
  for (size_t N; (N = fread(Buffer.data(), 1, Buffer.size(), Pipe.get())) > 0;)
    Out.append(Buffer.data(), N);
  return nlohmann::json::parse(Out);
}

// The body is shown with "\n" line ends and its trailing line ends do not
// matter to a reader; everything else must match byte for byte.
std::string NormalisedBody(std::string AText) {
  std::string Out;
  for (size_t I = 0; I < AText.size(); ++I)
    if (!(AText[I] == '\r' && I + 1 < AText.size() && AText[I + 1] == '\n')) Out += AText[I];
  while (!Out.empty() && Out.back() == '\n')
    Out.pop_back();
  return Out;
}

std::vector<std::string> Captions(const TEmlPreviewModel& AModel) {
  std::vector<std::string> Result;
  for (const TEmlRow& Row : AModel.Rows())
    Result.push_back(Row.Caption);
  return Result;
}

const std::vector<std::string> RowOrder = {"From", "To", "Subject"};

// ---- Against the oracle ----------------------------------------------------

class EmlOracle : public testing::TestWithParam<const char*> {};

TEST_P(EmlOracle, DecodesAsPythonEmailDoes) {
  const std::string Name = GetParam();
  const nlohmann::json Expected = Oracle(Name);
  TEmlPreviewModel Model;
  ASSERT_TRUE(Model.LoadFromStream(StreamOf(Mail(Name))));
  ASSERT_EQ(Captions(Model), RowOrder);
  EXPECT_EQ(Model.Rows()[0].Value, Expected["from"].get<std::string>());
  EXPECT_EQ(Model.Rows()[1].Value, Expected["to"].get<std::string>());
  EXPECT_EQ(Model.Rows()[2].Value, Expected["subject"].get<std::string>());
  EXPECT_TRUE(
      g_utf8_validate(Model.Body().data(), static_cast<gssize>(Model.Body().size()), nullptr));

  const auto Words = Expected["html_words"].get<std::vector<std::string>>();
  if (Words.empty()) {
    EXPECT_EQ(NormalisedBody(Model.Body()), NormalisedBody(Expected["body"].get<std::string>()));
    return;
  }
  // Without a plain part the layout of the text is ours; the words a reader
  // sees must all be there, in order, and nothing else of the markup.
  size_t From = 0;
  for (const std::string& Word : Words) {
    const size_t At = Model.Body().find(Word, From);
    ASSERT_NE(At, std::string::npos)
        << "\"" << Word << "\" missing after offset " << From << " in:\n"
        << Model.Body();
    From = At + Word.size();
  }
  for (const char* Hidden :
       {"color:", "tracking", "Statement title", "layout comment", "<b>", "<p>", "<div", "cid:"})
    EXPECT_EQ(Model.Body().find(Hidden), std::string::npos) << Hidden << " in:\n" << Model.Body();
}

INSTANTIATE_TEST_SUITE_P(Corpus, EmlOracle,
                         testing::Values("plain.eml", "quoted_printable.eml", "base64.eml",
                                         "subject_utf8.eml", "subject_latin1.eml",
                                         "subject_cp1251.eml", "utf8_headers.eml",
                                         "alternative.eml", "mixed_attachment.eml",
                                         "attachment_first.eml", "missing_to.eml", "recipients.eml",
                                         "html_only.eml", "html_related.eml", "truncated.eml",
                                         "crlf.eml", "nested_related.eml"),
                         [](const testing::TestParamInfo<const char*>& AInfo) {
                           std::string Name = AInfo.param;
                           Name = Name.substr(0, Name.find('.'));
                           return Name;
                         });

// ---- Not a message ---------------------------------------------------------

bool ValidUtf8(const std::string& AText) {
  return g_utf8_validate(AText.data(), static_cast<gssize>(AText.size()), nullptr);
}

TEST(EmlPreview, BytesThatAreNoMessageAnswerFalseAndShowNothing) {
  const struct {
    const char* Name;
    std::string Bytes;
  } Cases[] = {
      {"random", Mail("random.bin")},
      {"empty", ""},
      {"zeroed clusters", std::string(4096, '\0')},
      {"png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"utf-16 header", std::string("F\0r\0o\0m\0:\0 \0a\0@\0b\0", 18)},
      {"prose", "Dear diary: today I wrote no e-mail.\n"},
      {"blank line first", "\nFrom: a@example.com\n\nbody\n"},
      {"mbox separator only", "From a@example.com Mon Jun  3 10:00:00 2024\n"},
  };
  TEmlPreviewModel Model;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A message first, so that a leftover of it would show.
    ASSERT_TRUE(Model.LoadFromStream(StreamOf(Mail("alternative.eml"))));
    EXPECT_FALSE(Model.LoadFromStream(StreamOf(Case.Bytes)));
    EXPECT_TRUE(Model.Rows().empty());
    EXPECT_EQ(Model.Body(), "");
  }
}

// Deleted files come back with their tail overwritten or cut: the header that
// survived is shown, and whatever the rest holds is still text.
TEST(EmlPreview, DamagedMessageShowsWhatIsLeft) {
  const std::string Head = Mail("plain.eml").substr(0, Mail("plain.eml").find("are you"));
  const std::string Random = Mail("random.bin");
  for (const std::string& Bytes : {Head + Random, Head.substr(0, Head.find("Subject:") + 12),
                                   "From a@example.com Mon Jun  3 10:00:00 2024\n" + Head}) {
    TEmlPreviewModel Model;
    ASSERT_TRUE(Model.LoadFromStream(StreamOf(Bytes)));
    ASSERT_EQ(Captions(Model), RowOrder);
    EXPECT_EQ(Model.Rows()[0].Value, "Alice Smith <alice@example.com>");
    EXPECT_TRUE(ValidUtf8(Model.Body()));
    for (const TEmlRow& Row : Model.Rows())
      EXPECT_TRUE(ValidUtf8(Row.Value));
  }
}

TEST(EmlPreview, SecondMessageReplacesTheFirst) {
  TEmlPreviewModel Model;
  ASSERT_TRUE(Model.LoadFromStream(StreamOf(Mail("recipients.eml"))));
  ASSERT_TRUE(Model.LoadFromStream(StreamOf(Mail("missing_to.eml"))));
  ASSERT_EQ(Captions(Model), RowOrder);
  EXPECT_EQ(Model.Rows()[0].Value, "Eve <eve@example.com>");
  EXPECT_EQ(Model.Rows()[1].Value, "");
  EXPECT_EQ(Model.Rows()[2].Value, "Note to self");
  EXPECT_EQ(Model.Body(), "Buy milk.\n");
  // A message without any body part must not keep the previous one's.
  ASSERT_TRUE(
      Model.LoadFromStream(StreamOf("From: a@example.com\nContent-Type: image/gif\n\nGIF89a")));
  EXPECT_EQ(Model.Body(), "");
}

// ---- The stream ------------------------------------------------------------

// Hands out its bytes a few at a time, may claim another size than it has, and
// may fail like a device that stops answering.
class TTestStream final : public IStreamEx {
public:
  TTestStream(std::string AData, int64_t AClaimedSize, int64_t AChunk, bool AFail = false)
      : FData(std::move(AData)), FClaimedSize(AClaimedSize), FChunk(AChunk), FFail(AFail) {}
  int64_t Read(int64_t APos, int64_t ASize, void* ADest) override {
    ++Reads;
    if (FFail) throw Exception("read error");
    if (APos < 0 || APos >= static_cast<int64_t>(FData.size())) return 0;
    const int64_t Count = std::min({ASize, FChunk, static_cast<int64_t>(FData.size()) - APos});
    std::memcpy(ADest, FData.data() + APos, static_cast<size_t>(Count));
    return Count;
  }
  int64_t Size() override { return FClaimedSize; }
  int Reads = 0;

private:
  std::string FData;
  int64_t FClaimedSize;
  int64_t FChunk;
  bool FFail;
};

TEST(EmlPreview, ReadsTheWholeObjectThroughPartialReadsOrAnswersFalse) {
  const std::string Bytes = Mail("mixed_attachment.eml");
  TEmlPreviewModel Whole;
  ASSERT_TRUE(Whole.LoadFromStream(StreamOf(Bytes)));
  const auto Size = static_cast<int64_t>(Bytes.size());
  auto Stream = std::make_shared<TTestStream>(Bytes, Size, 7);
  TEmlPreviewModel Model;
  ASSERT_TRUE(Model.LoadFromStream(Stream));
  EXPECT_GE(Stream->Reads, Size / 7);
  ASSERT_EQ(Model.Rows().size(), 3u);
  for (size_t I = 0; I < 3; ++I)
    EXPECT_EQ(Model.Rows()[I].Value, Whole.Rows()[I].Value);
  EXPECT_EQ(Model.Body(), Whole.Body());
  // Claimed bigger than what the stream gives: not the whole message, so no preview.
  EXPECT_FALSE(Model.LoadFromStream(std::make_shared<TTestStream>(Bytes, Size + 5000, 7)));
  EXPECT_TRUE(Model.Rows().empty());
  EXPECT_EQ(Model.Body(), "");
}

TEST(EmlPreview, SizesBeyond32BitsAnswerFalseWithoutReading) {
  for (const int64_t Claimed : {int64_t(-1), int64_t(INT32_MAX) + 1, int64_t(1) << 40}) {
    SCOPED_TRACE(Claimed);
    auto Stream = std::make_shared<TTestStream>(Mail("plain.eml"), Claimed, 1 << 20);
    TEmlPreviewModel Model;
    ASSERT_TRUE(Model.LoadFromStream(StreamOf(Mail("plain.eml"))));
    EXPECT_FALSE(Model.LoadFromStream(Stream));
    EXPECT_EQ(Stream->Reads, 0);
    EXPECT_TRUE(Model.Rows().empty());
    EXPECT_EQ(Model.Body(), "");
  }
}

TEST(EmlPreview, ReadErrorsAnswerFalseWithThePreviewEmptied) {
  TEmlPreviewModel Model;
  ASSERT_TRUE(Model.LoadFromStream(StreamOf(Mail("plain.eml"))));
  EXPECT_FALSE(Model.LoadFromStream(std::make_shared<TTestStream>("From: x@y\n\n", 11, 64, true)));
  EXPECT_TRUE(Model.Rows().empty());
  EXPECT_EQ(Model.Body(), "");
}

// ---- Charsets that real mail gets wrong --------------------------------------

// Python answers U+FFFD for every one of these but the first; a mail program
// guesses, and so does the preview. Whatever it shows is UTF-8.
TEST(EmlPreview, MislabelledCharsetsStillGiveText) {
  const struct {
    const char* Name;
    std::string Header;
    std::string Body;
    std::string Expected;
  } Cases[] = {
      {"utf-8 with a Latin-1 byte", "Content-Type: text/plain; charset=utf-8\n", "caf\xe9 ok",
       "caf\xef\xbf\xbd ok"},
      {"undeclared Latin-1", "", "caf\xe9", "caf\xc3\xa9"},
      {"us-ascii over UTF-8", "Content-Type: text/plain; charset=us-ascii\n", "caf\xc3\xa9",
       "caf\xc3\xa9"},
      {"unknown charset", "Content-Type: text/plain; charset=x-made-up\n", "caf\xc3\xa9",
       "caf\xc3\xa9"},
      {"koi8-r", "Content-Type: text/plain; charset=koi8-r\n", "\xf0\xd2\xc9\xd7\xc5\xd4",
       "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TEmlPreviewModel Model;
    ASSERT_TRUE(Model.LoadFromStream(StreamOf("From: a@example.com\nSubject: caf\xe9\n" +
                                              Case.Header + "\n" + Case.Body + "\n")));
    EXPECT_EQ(Model.Body(), Case.Expected + "\n");
    EXPECT_EQ(Model.Rows()[2].Value, "caf\xc3\xa9");
  }
}

// Python's own reading of bytes as UTF-8 with replacement: one U+FFFD for each
// maximal ill-formed subsequence, as Unicode recommends. One run for all texts,
// each going there and back in hex.
std::vector<std::string> PythonDecoded(const std::vector<std::string>& ATexts) {
  // Each text in hex after an "x", so that an empty one is still an argument.
  std::string Command =
      "python3 -c \"import sys; [print(bytes.fromhex(h[1:]).decode('utf-8', 'replace')"
      ".encode('utf-8').hex()) for h in sys.argv[1:]]\"";
  for (const std::string& Text : ATexts) {
    Command += " x";
    for (const unsigned char C : Text) {
      char Pair[3];
      snprintf(Pair, sizeof Pair, "%02x", C);
      Command += Pair;
    }
  }
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Command.c_str(), "r"), pclose);
  if (!Pipe) throw std::runtime_error("cannot run " + Command);
  std::vector<std::string> Result;
  std::array<char, 4096> Line;
  while (fgets(Line.data(), int(Line.size()), Pipe.get())) {
    std::string Decoded;
    for (size_t I = 0; Line[I] && Line[I] != '\n' && Line[I + 1]; I += 2)
      Decoded += static_cast<char>(std::stoi(std::string(&Line[I], 2), nullptr, 16));
    Result.push_back(Decoded);
  }
  return Result;
}

TEST(EmlPreview, InvalidUtf8InTheBodyIsReplacedAsUnicodeRecommends) {
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Expected; // U+FFFD is EF BF BD
  } Cases[] = {
      {"sequence cut short by an ASCII byte", "\xEB\xA0]", "\xEF\xBF\xBD]"},
      {"Unicode's own example",
       "a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD\xEF\xBF\xBD"
       "d"},
      {"overlong slash", "\xC0\xAF/", "\xEF\xBF\xBD\xEF\xBF\xBD/"},
      {"overlong three bytes", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "x\xED\xA0\x80y", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"four bytes cut short", "\xF0\x9F\x98x", "\xEF\xBF\xBDx"},
      {"cut short at the end", "end \xE2\x82", "end \xEF\xBF\xBD"},
      {"lone continuation bytes", "\x80\xBF ok", "\xEF\xBF\xBD\xEF\xBF\xBD ok"},
      {"bytes never in UTF-8", "\xF8\x88\x80 \xFE\xFF",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"valid around the damage", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE9t\xE9",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBDt\xEF\xBF\xBD"},
  };
  std::vector<std::string> Inputs;
  for (const auto& Case : Cases)
    Inputs.push_back(Case.Bytes);
  const auto Python = PythonDecoded(Inputs);
  ASSERT_EQ(Python.size(), Inputs.size());
  for (size_t I = 0; I < Inputs.size(); ++I) {
    const auto& Case = Cases[I];
    SCOPED_TRACE(Case.Name);
    ASSERT_EQ(Python[I], Case.Expected) << "the table disagrees with Python";
    TEmlPreviewModel Model;
    ASSERT_TRUE(Model.LoadFromStream(StreamOf("From: a@example.com\nSubject: s\n"
                                              "Content-Type: text/plain; charset=utf-8\n"
                                              "Content-Transfer-Encoding: 8bit\n\n" +
                                              Case.Bytes + "\n")));
    EXPECT_EQ(Model.Body(), Case.Expected + "\n");
  }
  // NUL is valid UTF-8, but neither the form nor the callers' text carries it.
  TEmlPreviewModel Model;
  ASSERT_TRUE(Model.LoadFromStream(
      StreamOf(std::string("From: a@example.com\nContent-Type: text/plain; charset=utf-8\n\na") +
               '\0' + "b\xEB\n")));
  EXPECT_EQ(Model.Body(), "a\xEF\xBF\xBD"
                          "b\xEF\xBF\xBD\n");
}

// ---- HTML ------------------------------------------------------------------

TEST(EmlHtmlToText, ShowsWhatABrowserShows) {
  const struct {
    const char* Html;
    const char* Text;
  } Cases[] = {
      // entities: named, numeric, Windows-1252 numbers, unknown and bare ampersands
      {"Caf&eacute; &amp; cr&egrave;me &lt;b&gt;", "Caf\u00e9 & cr\u00e8me <b>"},
      {"&#233;&#xE9;&#X1F600; &#150; &#0;", "\u00e9\u00e9\U0001F600 \u2013 \ufffd"},
      {"AT&T &foo; &amp &copy &euro;", "AT&T &foo; & &copy \u20ac"},
      // hidden content, any case, unclosed at the end
      {"<STYLE>p{color:red}</STYLE>a<script type=x>if (a<b) x();</script>b<title>t</title>c",
       "abc"},
      {"a<!-- <p>hidden</p> -->b<!DOCTYPE html><?xml x?>c", "abc"},
      {"visible<script>never closed <p>text", "visible"},
      // text that only looks like markup, attributes that hold '>'
      {"a < b and 3<4, x<>y", "a < b and 3<4, x<>y"},
      {"<a href=\"x?a=1>2\" title='it>s'>link</a> after", "link after"},
      // line structure and white space
      {"  one\n  two\t three  ", "one two three"},
      {"a<br>b<br/><br>c<br><br><br><br>d", "a\nb\n\nc\n\nd"},
      {"<p>one</p><p>two</p><div>three</div><div>four</div>", "one\n\ntwo\n\nthree\nfour"},
      {"<ul><li>x</li><li> y </li></ul>after", "x\ny\n\nafter"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
      {"x&nbsp;&nbsp;y<p>&nbsp;</p><p>z</p>", "x y\n\nz"},
      {"<pre>  keep\n    this</pre>then   that", "  keep\n    this\nthen that"},
      {"", ""},
      {"<", "<"},
      {"&", "&"},
      {"<a", ""},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(EmlText::HtmlToText(Case.Html), Case.Text) << Case.Html;
}

} // namespace
