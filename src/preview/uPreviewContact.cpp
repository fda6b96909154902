#include "uPreviewContact.h"

#include "foundation/uText.h"

#include <pugixml.hpp>
#include <stdexcept>
#include <string_view>

namespace {

// Ends the building of rows; the rows made before it stay.
class TContactError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

bool IsXmlChar(uint32_t C) {
  return C == 0x9 || C == 0xA || C == 0xD || (C >= 0x20 && C <= 0xD7FF) ||
         (C >= 0xE000 && C <= 0xFFFD) || (C >= 0x10000 && C <= 0x10FFFF);
}

// The bytes are UTF-8 whatever the document declares. pugixml copies bytes
// through unchecked, so an overwritten cluster would otherwise reach the views
// (and the CLI's JSON) as broken UTF-8 or control characters; a conforming XML
// parser rejects such a document, and so does this.
bool IsXmlUtf8(const uint8_t* AData, size_t ASize) {
  size_t I = 0;
  while (I < ASize) {
    const uint8_t B = AData[I];
    uint32_t C;
    size_t Length;
    if (B < 0x80) {
      C = B;
      Length = 1;
    } else if (B >= 0xC2 && B <= 0xDF) {
      C = B & 0x1F;
      Length = 2;
    } else if (B >= 0xE0 && B <= 0xEF) {
      C = B & 0x0F;
      Length = 3;
    } else if (B >= 0xF0 && B <= 0xF4) {
      C = B & 0x07;
      Length = 4;
    } else {
      return false;
    }
    if (Length > ASize - I) return false;
    for (size_t K = 1; K < Length; ++K) {
      const uint8_t Next = AData[I + K];
      if ((Next & 0xC0) != 0x80) return false;
      C = (C << 6) | (Next & 0x3F);
    }
    // Overlong forms and surrogates are not UTF-8.
    if ((Length == 3 && C < 0x800) || (Length == 4 && C < 0x10000)) return false;
    if (!IsXmlChar(C)) return false;
    I += Length;
  }
  return true;
}

// The body of a character reference ("#65" or "#x41", without "&" and ";"),
// or 0 when it is malformed or names no XML character.
uint32_t CharReference(std::string_view ABody) {
  if (ABody.size() < 2 || ABody[0] != '#') return 0;
  const bool Hex = ABody[1] == 'x';
  const std::string_view Digits = ABody.substr(Hex ? 2 : 1);
  if (Digits.empty()) return 0;
  uint32_t C = 0;
  for (const char D : Digits) {
    uint32_t V;
    if (D >= '0' && D <= '9')
      V = static_cast<uint32_t>(D - '0');
    else if (Hex && D >= 'a' && D <= 'f')
      V = static_cast<uint32_t>(D - 'a' + 10);
    else if (Hex && D >= 'A' && D <= 'F')
      V = static_cast<uint32_t>(D - 'A' + 10);
    else
      return 0;
    C = C * (Hex ? 16 : 10) + V;
    // Leading zeros are allowed, so only the value is bounded.
    if (C > 0x10FFFF) return 0;
  }
  return IsXmlChar(C) ? C : 0;
}

// pugixml would turn "&#0;" into a cut string and "&#xD800;" into broken
// UTF-8, and leaves undeclared entities as text, so references are checked
// and decoded here. Entities declared in a DTD are never expanded: a document
// that uses them is refused like one that uses undeclared ones. Answers false
// on a malformed reference; AOut, when given, gets the decoded text.
bool DecodeReferences(const char* AText, std::string* AOut) {
  const std::string_view Text(AText);
  size_t I = 0;
  while (I < Text.size()) {
    const size_t Amp = Text.find('&', I);
    if (AOut) AOut->append(Text.substr(I, Amp == std::string_view::npos ? Amp : Amp - I));
    if (Amp == std::string_view::npos) break;
    const size_t Semicolon = Text.find(';', Amp + 1);
    if (Semicolon == std::string_view::npos) return false;
    const std::string_view Body = Text.substr(Amp + 1, Semicolon - Amp - 1);
    char Predefined = 0;
    if (Body == "lt")
      Predefined = '<';
    else if (Body == "gt")
      Predefined = '>';
    else if (Body == "amp")
      Predefined = '&';
    else if (Body == "apos")
      Predefined = '\'';
    else if (Body == "quot")
      Predefined = '"';
    if (Predefined) {
      if (AOut) *AOut += Predefined;
    } else {
      const uint32_t C = CharReference(Body);
      if (C == 0) return false;
      if (AOut) AppendUtf8(*AOut, C);
    }
    I = Semicolon + 1;
  }
  return true;
}

// Walks the tree without recursion, since a crafted document nests deeply.
bool ReferencesWellFormed(const pugi::xml_document& ADoc) {
  pugi::xml_node Node = ADoc.first_child();
  while (Node) {
    if (Node.type() == pugi::node_pcdata && !DecodeReferences(Node.value(), nullptr)) return false;
    for (const pugi::xml_attribute A : Node.attributes())
      if (!DecodeReferences(A.value(), nullptr)) return false;
    if (Node.first_child()) {
      Node = Node.first_child();
      continue;
    }
    while (Node && !Node.next_sibling())
      Node = Node.parent() == ADoc ? pugi::xml_node() : Node.parent();
    if (Node) Node = Node.next_sibling();
  }
  return true;
}

// A path is a list of element names, prefix included, separated by
// backslashes; each step takes the first direct child element of that name.
pugi::xml_node FindElement(pugi::xml_node ANode, std::string_view APath) {
  while (ANode) {
    const size_t Slash = APath.find('\\');
    const std::string_view Step = APath.substr(0, Slash);
    pugi::xml_node Found;
    for (pugi::xml_node C = ANode.first_child(); C; C = C.next_sibling())
      if (C.type() == pugi::node_element && Step == C.name()) {
        Found = C;
        break;
      }
    ANode = Found;
    if (Slash == std::string_view::npos) break;
    APath.remove_prefix(Slash + 1);
  }
  return ANode;
}

std::string ElementText(pugi::xml_node ANode, std::string_view APath,
                        const std::string& ADefault = {}) {
  const pugi::xml_node Element = FindElement(ANode, APath);
  if (!Element) return ADefault;
  std::string Text;
  for (pugi::xml_node C = Element.first_child(); C; C = C.next_sibling()) {
    switch (C.type()) {
    case pugi::node_element:
      throw TContactError("The element " + std::string(APath) + " holds elements, not text.");
    case pugi::node_pcdata:
      DecodeReferences(C.value(), &Text); // checked before
      break;
    case pugi::node_cdata:
      Text += C.value();
      break;
    default:
      break;
    }
  }
  return Text;
}

// Only elements are entries: a comment or stray text inside a collection is
// not a contact's name, address or number.
template <typename TVisit> void ForEachEntry(pugi::xml_node ACollection, TVisit AVisit) {
  for (pugi::xml_node C = ACollection.first_child(); C; C = C.next_sibling())
    if (C.type() == pugi::node_element) AVisit(C);
}

// "wab:Spouse" shows as "Spouse".
std::string CutAtColon(const std::string& ALabel) {
  const size_t Colon = ALabel.find(':');
  return Colon == std::string::npos ? ALabel : ALabel.substr(Colon + 1);
}

constexpr std::string_view LabelPath = "c:LabelCollection\\c:Label";

} // namespace

const char* ContactRowTypeName(TContactRowType AType) {
  switch (AType) {
  case TContactRowType::Spacer:
    return "spacer";
  case TContactRowType::Heading:
    return "heading";
  case TContactRowType::Field:
    return "field";
  }
  return "spacer";
}

TContactPreviewModel::TContactPreviewModel() {
  FSheets.resize(SheetCount);
  FSheets[siGeneral].Name = "General";
  FSheets[siAddress].Name = "Address";
  FSheets[siContact].Name = "Contact";
  FSheets[siDates].Name = "Dates";
}

void TContactPreviewModel::Clear() {
  for (TContactSheet& S : FSheets)
    S.Rows.clear();
  FRowCount = 0;
}

void TContactPreviewModel::AddRow(TSheetIndex ASheet, TContactRowType AType, std::string ACaption,
                                  std::string AValue) {
  if (FRowCount >= MaxRows) throw TContactError("The contact makes too many rows.");
  FSheets[ASheet].Rows.push_back({AType, std::move(ACaption), std::move(AValue)});
  ++FRowCount;
}

bool TContactPreviewModel::LoadFromStream(const IStreamExPtr& AStream) {
  using enum TContactRowType;
  Clear();
  try {
    if (!AStream) return false;
    const int64_t Size = AStream->Size();
    // An empty object is not a document either.
    if (Size <= 0 || Size > MaxContactBytes) return false;
    // Declared before the document, which parses it in place and points into it.
    TMemHolder Buffer(static_cast<int32_t>(Size));
    if (StreamEx::ReadFully(*AStream, 0, Size, Buffer.Ptr()) != Size) return false;
    if (!IsXmlUtf8(Buffer.Ptr(), static_cast<size_t>(Size))) return false;

    pugi::xml_document Doc;
    const unsigned Options = pugi::parse_default & ~pugi::parse_escapes;
    if (!Doc.load_buffer_inplace(Buffer.Ptr(), static_cast<size_t>(Size), Options,
                                 pugi::encoding_utf8))
      return false;
    if (!ReferencesWellFormed(Doc)) return false;

    const pugi::xml_node Contact = FindElement(Doc, "c:contact");
    if (!Contact) return true;

    AddRow(siGeneral, Spacer);
    AddRow(siGeneral, Field, "Gender", ElementText(Contact, "c:Gender", "unknown"));
    if (const auto Names = FindElement(Contact, "c:NameCollection"))
      ForEachEntry(Names, [&](pugi::xml_node AName) {
        AddRow(siGeneral, Heading, "Name");
        AddRow(siGeneral, Field, "Given Name", ElementText(AName, "c:GivenName"));
        AddRow(siGeneral, Field, "Family Name", ElementText(AName, "c:FamilyName"));
        AddRow(siGeneral, Field, "Middle Name", ElementText(AName, "c:MiddleName"));
        AddRow(siGeneral, Field, "Full Name", ElementText(AName, "c:FormattedName"));
        AddRow(siGeneral, Field, "Nick Name", ElementText(AName, "c:NickName"));
      });
    AddRow(siGeneral, Spacer);
    if (const auto Persons = FindElement(Contact, "c:PersonCollection")) {
      AddRow(siGeneral, Heading, "Persons");
      ForEachEntry(Persons, [&](pugi::xml_node APerson) {
        std::string Caption = CutAtColon(ElementText(APerson, LabelPath, "other"));
        AddRow(siGeneral, Field, std::move(Caption), ElementText(APerson, "c:FormattedName"));
      });
    }

    AddRow(siAddress, Spacer);
    if (const auto Addresses = FindElement(Contact, "c:PhysicalAddressCollection"))
      ForEachEntry(Addresses, [&](pugi::xml_node AAddress) {
        AddRow(siAddress, Heading, ElementText(AAddress, LabelPath) + " address");
        AddRow(siAddress, Field, "Country", ElementText(AAddress, "c:Country"));
        AddRow(siAddress, Field, "Postal Code", ElementText(AAddress, "c:PostalCode"));
        AddRow(siAddress, Field, "Region", ElementText(AAddress, "c:Region"));
        AddRow(siAddress, Field, "City", ElementText(AAddress, "c:Locality"));
        AddRow(siAddress, Field, "Street", ElementText(AAddress, "c:Street"));
      });

    AddRow(siContact, Spacer);
    if (const auto Phones = FindElement(Contact, "c:PhoneNumberCollection")) {
      AddRow(siContact, Heading, "Phones and faxes");
      ForEachEntry(Phones, [&](pugi::xml_node APhone) {
        std::string Caption = ElementText(APhone, LabelPath, "other");
        AddRow(siContact, Field, std::move(Caption), ElementText(APhone, "c:Number"));
      });
    }
    AddRow(siContact, Spacer);
    if (const auto Mails = FindElement(Contact, "c:EmailAddressCollection")) {
      AddRow(siContact, Heading, "E-Mail");
      ForEachEntry(Mails, [&](pugi::xml_node AMail) {
        const std::string Address = ElementText(AMail, "c:Address");
        if (Address.empty()) return;
        std::string Caption = ElementText(AMail, LabelPath) + " e-mail ";
        AddRow(siContact, Field, std::move(Caption),
               Address + " (" + ElementText(AMail, "c:Type") + ")");
      });
    }
    AddRow(siContact, Spacer);
    if (const auto Urls = FindElement(Contact, "c:UrlCollection")) {
      AddRow(siContact, Heading, "Home page");
      ForEachEntry(Urls, [&](pugi::xml_node AUrl) {
        std::string Caption = ElementText(AUrl, LabelPath, "other");
        AddRow(siContact, Field, std::move(Caption), ElementText(AUrl, "c:Value"));
      });
    }

    AddRow(siDates, Spacer);
    if (const auto Dates = FindElement(Contact, "c:DateCollection")) {
      AddRow(siDates, Heading, "Dates");
      ForEachEntry(Dates, [&](pugi::xml_node ADate) {
        std::string Caption = CutAtColon(ElementText(ADate, LabelPath, "Unknown"));
        AddRow(siDates, Field, std::move(Caption), ElementText(ADate, "c:Value"));
      });
    }
    return true;
  } catch (const std::exception&) {
    // The stream's read errors, a value element holding elements, too many
    // rows, or memory running out: what was built so far stays.
    return false;
  }
}
