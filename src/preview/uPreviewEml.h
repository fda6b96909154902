#pragma once
// The preview of a deleted e-mail message (*.eml): sender, recipients and
// subject above the plain-text body, decoded the way a mail program shows them.
// No GUI here: a form or the CLI draws Rows() and Body().
#include <string>
#include <string_view>
#include <vector>

#include "foundation/uStreamEx.h"

struct TEmlRow {
  std::string Caption; // "From", "To" or "Subject", without the colon
  std::string Value;   // UTF-8, one line
};

class TEmlPreviewModel {
public:
  // Reads the whole object (its size taken as a 32-bit signed number) and parses
  // it. False when the bytes are not a message: then no rows, or only those made
  // before the failure, and an empty body. Errors of the stream itself (Size,
  // Read) reach the caller with the model already emptied.
  bool LoadFromStream(const IStreamExPtr& AStream);

  // From, To, Subject in this order once a message was parsed. Address rows are
  // written as in a header but decoded: `Name <addr>, addr2, Group: a, b;`, a
  // display name in double quotes when it holds one of ()<>[]:;@\,." so that
  // its commas cannot be mistaken for separators. A missing header gives an
  // empty value.
  const std::vector<TEmlRow>& Rows() const { return FRows; }
  // The first text/plain part that is not an attachment; failing that the
  // first such text/html part with its markup removed. UTF-8, lines end in
  // "\n" whatever the message used.
  const std::string& Body() const { return FBody; }

  void Clear();

private:
  void AddRow(const char* ACaption, std::string AValue);

  std::vector<TEmlRow> FRows;
  std::string FBody;
};

class EmlText {
public:
  // What a reader sees of an HTML body: no tags, no script, style or title
  // text, entities decoded, block elements and <br> as line breaks, runs of
  // white space as one space, at most one blank line in a row, <pre> kept.
  static std::string HtmlToText(std::string_view AHtml);
};
