#include "uText.h"

void AppendUtf8(std::string& AOut, uint32_t C) {
  if (C < 0x80) {
    AOut += static_cast<char>(C);
  } else if (C < 0x800) {
    AOut += static_cast<char>(0xC0 | (C >> 6));
    AOut += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    AOut += static_cast<char>(0xE0 | (C >> 12));
    AOut += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (C >> 18));
    AOut += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (C & 0x3F));
  }
}

namespace {

const char CHexDigits[] = "0123456789abcdef";

void AppendHexByte(std::string& AOut, unsigned char AByte) {
  const char Escape[4] = {'\\', 'x', CHexDigits[AByte >> 4], CHexDigits[AByte & 0x0F]};
  AOut.append(Escape, sizeof Escape);
}

bool IsContinuation(unsigned char AByte) {
  return (AByte & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at AText[APos] (lead byte at least 0x80), or 0 when the
// lead byte does not start one. The second byte's range rules out overlongs, surrogates and code
// points past U+10FFFF.
size_t Utf8SequenceLength(std::string_view AText, size_t APos) {
  const auto At = [&](size_t AIndex) { return static_cast<unsigned char>(AText[AIndex]); };
  const unsigned char Lead = At(APos);
  size_t Length;
  unsigned char SecondLow = 0x80, SecondHigh = 0xBF;
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
    if (Lead == 0xE0) SecondLow = 0xA0;
    if (Lead == 0xED) SecondHigh = 0x9F;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
    if (Lead == 0xF0) SecondLow = 0x90;
    if (Lead == 0xF4) SecondHigh = 0x8F;
  } else {
    return 0;
  }
  if (AText.size() - APos < Length) return 0;
  const unsigned char Second = At(APos + 1);
  if (Second < SecondLow || Second > SecondHigh) return 0;
  for (size_t I = 2; I < Length; ++I)
    if (!IsContinuation(At(APos + I))) return 0;
  return Length;
}

} // namespace

std::string EscapeControlChars(std::string_view AText, bool AKeepLineBreaks) {
  std::string Out;
  Out.reserve(AText.size() + AText.size() / 8);
  AppendEscapedControlChars(Out, AText, AKeepLineBreaks);
  return Out;
}

void AppendEscapedControlChars(std::string& AOut, std::string_view AText, bool AKeepLineBreaks) {
  size_t I = 0;
  while (I < AText.size()) {
    // Runs of plain text are copied in one go.
    size_t End = I;
    while (End < AText.size()) {
      const unsigned char C = static_cast<unsigned char>(AText[End]);
      if (C < 0x20 || C >= 0x7F) break;
      ++End;
    }
    AOut.append(AText.data() + I, End - I);
    I = End;
    if (I == AText.size()) break;

    const unsigned char C = static_cast<unsigned char>(AText[I]);
    if (C < 0x80) {
      switch (C) {
      case '\n':
        AOut += AKeepLineBreaks ? "\n" : "\\n";
        break;
      case '\t':
        AOut += AKeepLineBreaks ? "\t" : "\\t";
        break;
      case '\r':
        // The CR of a CR LF pair goes; the LF after it makes the break.
        if (!(AKeepLineBreaks && I + 1 < AText.size() && AText[I + 1] == '\n')) AOut += "\\r";
        break;
      default:
        AppendHexByte(AOut, C);
        break;
      }
      ++I;
      continue;
    }

    const size_t Length = Utf8SequenceLength(AText, I);
    if (Length == 0) {
      // Only the lead byte is escaped; what follows is looked at again on its own.
      AppendHexByte(AOut, C);
      ++I;
    } else if (C == 0xC2 && static_cast<unsigned char>(AText[I + 1]) <= 0x9F) {
      // C1 controls: some terminals take U+009B as CSI.
      const unsigned char Code = static_cast<unsigned char>(AText[I + 1]);
      const char Escape[6] = {'\\', 'u', '0', '0', CHexDigits[Code >> 4], CHexDigits[Code & 0x0F]};
      AOut.append(Escape, sizeof Escape);
      I += 2;
    } else {
      AOut.append(AText.data() + I, Length);
      I += Length;
    }
  }
}

std::string LowerHex(const void* AData, size_t ASize) {
  static const char Hex[] = "0123456789abcdef";
  const auto* Bytes = static_cast<const unsigned char*>(AData);
  std::string Text;
  Text.reserve(ASize * 2);
  for (size_t I = 0; I < ASize; ++I) {
    Text += Hex[Bytes[I] >> 4];
    Text += Hex[Bytes[I] & 15];
  }
  return Text;
}
