/*
 * Shows one record as a message or contact preview. It reads the record's chosen file name from
 * the MFT and wraps it in a lone tree node. The record's data then flows through the context's
 * stream into the preview model picked by the name's extension. Output is plain text, with text
 * from the disk passed through Safe, or one JSON document in which invalid UTF-8 is replaced. A
 * record with no name is a usage error. Data that does not load, or an extension with no preview,
 * raises TShowError.
 */
#include "uShowCommand.h"

#include <cctype>
#include <iostream>
#include <nlohmann/json.hpp>

#include "foundation/uText.h"
#include "ntfs/uRecordView.h"
#include "preview/uPreviewContact.h"
#include "preview/uPreviewEml.h"
#include "uCliCommon.h"

// The preview of one object, chosen by its extension as the explorer chooses it.
int RunShow(const std::string& ASource, uint64_t ARecord, bool AJson) {
  TAppContext Context;
  SetContextSource(Context, ASource);
  TItemInfo Item;
  {
    const TVolumeRef Volume = OpenSource(ASource);
    CheckRecord(Volume, ARecord);
    TNodeRef Node(Volume.Get(), MFT_REF::Build(static_cast<int64_t>(ARecord)));
    TRecordView View;
    View.Parse(Node->MFTRecord.Ptr, Volume->MFTRecordSize);
    const TNameView* Name = View.ChosenName(1);
    if (!Name) throw TCliError("record " + std::to_string(ARecord) + " has no file name.");
    Item.Name = Name->Text();
    Item.MFTNumber = MFT_REF::Build(static_cast<int64_t>(ARecord));
  }
  TTreeItemInfo Node;
  Node.Data = &Item;
  // The extension runs from the last dot and is compared with case: "a.b.EML" gives ".EML", which
  // has no preview.
  const auto Dot = Item.Name.rfind('.');
  const std::string Ext = Dot == std::string::npos ? std::string() : Item.Name.substr(Dot);
  const std::string What = "record " + std::to_string(ARecord) + " (" + Item.Name + ")";

  if (Ext == ".eml") {
    TEmlPreviewModel Model;
    if (!Model.LoadFromStream(Context.GetStream(&Node)))
      throw TShowError(What + " does not read as a message: its data may be overwritten.");
    if (AJson) {
      nlohmann::ordered_json J{{"kind", "message"}};
      for (const auto& Row : Model.Rows()) {
        // Header captions become lower-case keys, so "Subject" becomes "subject". Captions that
        // differ only in case share one key, and the later value wins.
        std::string Key = Row.Caption;
        for (char& C : Key)
          C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
        J[Key] = Row.Value;
      }
      J["body"] = Model.Body();
      std::cout << J.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    } else {
      for (const auto& Row : Model.Rows())
        std::cout << Row.Caption << ": " << Safe(Row.Value) << "\n";
      // The body keeps its lines and tabs; any other control is shown escaped.
      const std::string Body = EscapeControlChars(Model.Body(), true);
      std::cout << "\n" << Body;
      // The output ends with a newline whether or not the body did.
      if (!Body.empty() && Body.back() != '\n') std::cout << "\n";
    }
    return 0;
  }
  if (Ext == ".contact") {
    TContactPreviewModel Model;
    if (!Model.LoadFromStream(Context.GetStream(&Node)))
      throw TShowError(What + " does not read as a contact: its data may be overwritten.");
    if (AJson) {
      nlohmann::ordered_json Sheets = nlohmann::ordered_json::array();
      for (const auto& Sheet : Model.Sheets()) {
        nlohmann::ordered_json Rows = nlohmann::ordered_json::array();
        for (const auto& Row : Sheet.Rows)
          Rows.push_back({{"type", ContactRowTypeName(Row.Type)},
                          {"caption", Row.Caption},
                          {"value", Row.Value}});
        Sheets.push_back({{"name", Sheet.Name}, {"rows", Rows}});
      }
      std::cout << nlohmann::ordered_json{{"kind", "contact"}, {"sheets", Sheets}}.dump(
                       2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                << "\n";
    } else {
      for (const auto& Sheet : Model.Sheets()) {
        std::cout << "[" << Safe(Sheet.Name) << "]\n";
        for (const auto& Row : Sheet.Rows) {
          // Spacer rows become blank lines, headings stand alone, and fields are indented beneath
          // them.
          switch (Row.Type) {
          case TContactRowType::Spacer:
            std::cout << "\n";
            break;
          case TContactRowType::Heading:
            std::cout << Safe(Row.Caption) << "\n";
            break;
          case TContactRowType::Field:
            std::cout << "  " << Safe(Row.Caption) << ": " << Safe(Row.Value) << "\n";
            break;
          }
        }
        std::cout << "\n";
      }
    }
    return 0;
  }
  throw TShowError(What + " has no preview: only .eml messages and .contact contacts are shown.");
}
