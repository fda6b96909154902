#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Appends one code point as UTF-8; the caller has made sure it is a scalar value.
void AppendUtf8(std::string& AOut, uint32_t ACode);

// Makes text read from a disk safe to show on a terminal or write as one log line: C0 controls
// and DEL become \n, \r, \t or \xHH, C1 controls become \u0080..\u009f, and bytes that are not
// valid UTF-8 become \xHH each, so the result is always valid UTF-8. Backslashes are left alone:
// this is for reading, not for parsing back. With AKeepLineBreaks, LF and TAB stay raw and CR LF
// becomes LF; a CR on its own is still escaped.
std::string EscapeControlChars(std::string_view AText, bool AKeepLineBreaks = false);
// The same appended to AOut, with no text of its own made on the way.
void AppendEscapedControlChars(std::string& AOut, std::string_view AText,
                               bool AKeepLineBreaks = false);

// Bytes as lower-case hexadecimal, two digits a byte: how digests are written.
std::string LowerHex(const void* AData, size_t ASize);
