#pragma once
// What the contact preview shows, without any widget: four sheets of rows built
// from a Windows Contact document (*.contact). The GUI's tab sheets and the
// CLI's "show" command only draw this model.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/uStreamEx.h"

enum class TContactRowType { Spacer, Heading, Field };

// "spacer", "heading" or "field": the names the CLI's JSON output uses.
const char* ContactRowTypeName(TContactRowType AType);

// A field's caption is kept without the ":" that the views append to it, so a
// caption that ends in a blank ("Preferred e-mail ") keeps that blank. Spacers
// have no caption; spacers and headings have no value.
struct TContactRow {
  TContactRowType Type = TContactRowType::Spacer;
  std::string Caption;
  std::string Value;
  bool operator==(const TContactRow&) const = default;
};

struct TContactSheet {
  std::string Name;
  std::vector<TContactRow> Rows;
};

class TContactPreviewModel {
public:
  // Larger objects are not contacts; refusing them keeps the parse tree small.
  static constexpr int64_t MaxContactBytes = 8 * 1024 * 1024;
  // A real contact makes a few dozen rows. Every element of a collection makes
  // up to six rows from a few bytes, so a crafted document could otherwise
  // grow the model a hundred times larger than itself.
  static constexpr size_t MaxRows = 10000;

  enum TSheetIndex { siGeneral, siAddress, siContact, siDates, SheetCount };

  TContactPreviewModel();

  // Rebuilds the sheets from the whole object. False when the object could not
  // be read, is not well-formed UTF-8 XML (the sheets stay empty), or when a
  // value element holds elements or the rows would exceed MaxRows (the rows
  // made before stay). True, with empty sheets, for a document without a
  // "c:contact" root.
  bool LoadFromStream(const IStreamExPtr& AStream);

  // Always four sheets, in the order of TSheetIndex: "General", "Address",
  // "Contact", "Dates".
  const std::vector<TContactSheet>& Sheets() const { return FSheets; }
  void Clear();

private:
  std::vector<TContactSheet> FSheets;
  size_t FRowCount = 0;

  void AddRow(TSheetIndex ASheet, TContactRowType AType, std::string ACaption = {},
              std::string AValue = {});
};
