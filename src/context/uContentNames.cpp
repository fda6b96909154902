/*
 * Builds a file name for a deleted record from the first bytes of its data. MadeUpFileName tries
 * the message test first and takes the Subject field through HeaderField, then the contact test
 * and takes the name elements through ElementText. Either text passes through NamePart, which
 * turns it into one line of at most 80 bytes.
 */
#include "uContentNames.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {
// The bytes a sniffed name is made from: a subject or a contact's name, on one line.
std::string NamePart(const std::string& AText) {
  // Runs of blanks, control bytes, DEL and slashes collapse into one space, and no space is added
  // while Out is empty, so a leading blank never appears.
  std::string Out;
  for (const char C : AText) {
    const auto B = static_cast<unsigned char>(C);
    if (B <= 0x20 || B == 0x7F || C == '/' || C == '\\') {
      if (!Out.empty() && Out.back() != ' ') Out += ' ';
    } else {
      Out += C;
    }
    // The cap is checked after each byte is added, so at most 80 bytes survive before trimming.
    if (Out.size() >= 80) break;
  }
  // Trailing spaces and dots go, so " Hello. " comes out as "Hello".
  while (!Out.empty() && (Out.back() == ' ' || Out.back() == '.'))
    Out.pop_back();
  Out.erase(0, Out.find_first_not_of(' '));
  // Not cut inside a character.
  while (!Out.empty() && (static_cast<unsigned char>(Out.back()) & 0xC0) == 0x80)
    Out.pop_back();
  if (!Out.empty() && static_cast<unsigned char>(Out.back()) >= 0xC0) Out.pop_back();
  return Out;
}

// The value of a header field of a message's header block (unfolded lines are enough
// for a name), or empty.
std::string HeaderField(const std::string& AHead, const std::string& AName) {
  size_t Line = 0;
  while (Line < AHead.size()) {
    const size_t End = AHead.find('\n', Line);
    const std::string Text =
        AHead.substr(Line, End == std::string::npos ? std::string::npos : End - Line);
    // A blank line ends the header block, so a field in the body is never read.
    if (Text.empty() || Text == "\r") break;
    // The name must match ignoring case and be followed directly by the colon. The value keeps the
    // space after the colon, and NamePart drops it.
    if (Text.size() > AName.size() && Text[AName.size()] == ':' &&
        std::equal(AName.begin(), AName.end(), Text.begin(), [](char A, char B) {
          return std::tolower(static_cast<unsigned char>(A)) ==
                 std::tolower(static_cast<unsigned char>(B));
        }))
      return Text.substr(AName.size() + 1);
    if (End == std::string::npos) break;
    Line = End + 1;
  }
  return {};
}

} // namespace

bool LooksLikeMessage(const std::string& AHead) {
  size_t Line = 0;
  bool Known = false;
  for (int Fields = 0; Line < AHead.size() && Fields < 64; ++Fields) {
    const size_t End = AHead.find('\n', Line);
    std::string Text =
        AHead.substr(Line, End == std::string::npos ? std::string::npos : End - Line);
    if (!Text.empty() && Text.back() == '\r') Text.pop_back();
    if (Text.empty()) break;
    // A line that starts with a space or tab continues the field above it, which the first line
    // cannot do.
    if (Text[0] != ' ' && Text[0] != '\t') {
      const size_t Colon = Text.find(':');
      // A line with no colon, or with one at its start, means this is no header block; "Hello
      // world" fails here.
      if (Colon == 0 || Colon == std::string::npos) return false;
      for (size_t I = 0; I < Colon; ++I)
        if (static_cast<unsigned char>(Text[I]) <= 0x20 ||
            static_cast<unsigned char>(Text[I]) >= 0x7F)
          return false;
      const std::string Name = Text.substr(0, Colon);
      for (const char* K : {"from", "to", "subject", "date"})
        if (Name.size() == std::strlen(K) &&
            std::equal(Name.begin(), Name.end(), K, [](char A, char B) {
              return std::tolower(static_cast<unsigned char>(A)) == B;
            }))
          Known = true;
    } else if (Fields == 0) {
      return false;
    }
    if (End == std::string::npos) break;
    Line = End + 1;
  }
  // True only if some field is From, To, Subject or Date, so "X-Foo: 1" alone is rejected.
  return Known;
}

namespace {

// The text between the first <ATag> and its end tag, or empty.
std::string ElementText(const std::string& AText, const std::string& ATag) {
  // Only the bare tag matches, so a start tag that carries attributes is not found.
  const size_t Start = AText.find("<" + ATag + ">");
  if (Start == std::string::npos) return {};
  const size_t From = Start + ATag.size() + 2;
  const size_t End = AText.find("</" + ATag + ">", From);
  return End == std::string::npos ? std::string() : AText.substr(From, End - From);
}

// The first element's tag start: past the XML declaration, processing instructions,
// comments and a byte order mark.
size_t RootElement(const std::string& AHead) {
  size_t At = 0;
  if (AHead.compare(0, 3, "\xEF\xBB\xBF") == 0) At = 3;
  for (;;) {
    At = AHead.find('<', At);
    if (At == std::string::npos || At + 1 >= AHead.size()) return std::string::npos;
    if (AHead[At + 1] != '?' && AHead[At + 1] != '!') return At;
    // Comments end at "-->" because they may hold ">"; declarations and instructions end at the
    // first ">".
    const size_t End =
        AHead.compare(At, 4, "<!--") == 0 ? AHead.find("-->", At) : AHead.find('>', At);
    if (End == std::string::npos) return std::string::npos;
    At = End + 1;
  }
}
} // namespace

bool LooksLikeContact(const std::string& AHead) {
  const size_t Root = RootElement(AHead);
  if (Root == std::string::npos || AHead.compare(Root, 10, "<c:contact") != 0) return false;
  // The byte after the tag must end the name, so "<c:contacts>" does not match.
  return Root + 10 >= AHead.size() || std::strchr(" >/\r\n\t", AHead[Root + 10]) != nullptr;
}

std::string MadeUpFileName(int64_t ARecord, const std::string& AHead, bool& AIsContact) {
  const std::string Prefix = "Record " + std::to_string(ARecord) + " (no name)";
  // The message test goes first. AIsContact is set only when a name is returned.
  if (LooksLikeMessage(AHead)) {
    AIsContact = false;
    const std::string Subject = NamePart(HeaderField(AHead, "Subject"));
    return Prefix + (Subject.empty() ? "" : " - " + Subject) + ".eml";
  }
  if (LooksLikeContact(AHead)) {
    AIsContact = true;
    std::string Who = ElementText(AHead, "c:FormattedName");
    // With no formatted name, the given and family names are joined. If both are empty, NamePart
    // trims the lone space, giving "Record 42 (no name).contact".
    if (Who.empty())
      Who = ElementText(AHead, "c:GivenName") + " " + ElementText(AHead, "c:FamilyName");
    Who = NamePart(Who);
    return Prefix + (Who.empty() ? "" : " - " + Who) + ".contact";
  }
  return {};
}
