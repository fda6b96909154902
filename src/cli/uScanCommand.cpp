#include "uScanCommand.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "foundation/uText.h"
#include "uCliCommon.h"

namespace {
using TJson = nlohmann::ordered_json;

std::string Dump(const TJson& AValue) {
  return AValue.dump(2, ' ', false, TJson::error_handler_t::replace);
}

// A string as JSON. Names, folders and times are mostly printable ASCII with nothing to
// escape, which is written as it is; anything else is left to the JSON library (its
// escapes, and invalid UTF-8 replaced): making a library value of every field was most
// of the time of writing a large listing.
std::string JsonString(const std::string& AText) {
  for (const char C : AText)
    if (C < 0x20 || C > 0x7E || C == '"' || C == '\\') return Dump(TJson(AText));
  std::string Quoted;
  Quoted.reserve(AText.size() + 2);
  Quoted += '"';
  Quoted += AText;
  Quoted += '"';
  return Quoted;
}

std::string JsonNumber(double AValue) {
  // The shares most files have, as the library writes them.
  if (AValue == 0) return "0.0";
  if (AValue == 100) return "100.0";
  return Dump(TJson(AValue));
}

void WriteLine(const TAppContext& AContext, const PItemInfo F, std::string& ALine) {
  ALine.assign("  ");
  ALine += std::to_string(F->MFTNumber.Address());
  ALine += '\t';
  ALine += std::to_string(F->DataSize);
  ALine += '\t';
  if (F->OverwritePercent == 0) {
    ALine += "  0.0%";
  } else if (F->OverwritePercent == 100) {
    ALine += "100.0%";
  } else {
    char Percent[16];
    std::snprintf(Percent, sizeof Percent, "%5.1f%%", F->OverwritePercent);
    ALine += Percent;
  }
  ALine += '\t';
  AppendIsoTime(ALine, F->ChangeTime);
  ALine += '\t';
  // One line per file: control characters in a name from the disk would break it.
  ALine += EscapeControlChars(F->Name);
  ALine += '\t';
  ALine += EscapeControlChars(AContext.OriginalFolder(F));
  ALine += '\n';
  std::cout.write(ALine.data(), static_cast<std::streamsize>(ALine.size()));
}

// The document is written as it is made, one file at a time: a volume with hundreds
// of thousands of deleted files would otherwise be held whole in memory first. The
// layout is the one a whole document dumped with an indent of two has; values are
// formatted by the JSON library, one at a time.
void WriteFileObject(const TAppContext& AContext, const PItemInfo F, bool AFirst,
                     std::string& AOut) {
  constexpr const char* Field = "\n          \"";
  AOut.assign(AFirst ? "\n        {" : ",\n        {");
  auto Add = [&](const char* AName, const std::string& AValue, bool ALast = false) {
    AOut += Field;
    AOut += AName;
    AOut += "\": ";
    AOut += AValue;
    if (!ALast) AOut += ',';
  };
  Add("record", std::to_string(F->MFTNumber.Address()));
  Add("name", JsonString(F->Name));
  Add("nameFrom", F->NameFrom == nfIndex     ? "\"index\""
                  : F->NameFrom == nfContent ? "\"content\""
                                             : "\"record\"");
  Add("size", std::to_string(F->DataSize));
  Add("overwritePercent", JsonNumber(F->OverwritePercent));
  Add("parentRecord", std::to_string(F->DirREF.Address()));
  Add("path", JsonString(AContext.OriginalFolder(F)));
  Add("created", JsonString(IsoTime(F->CreationTime)));
  Add("changed", JsonString(IsoTime(F->ChangeTime)));
  Add("attributes", std::to_string(F->Attributes), true);
  AOut += "\n        }";
  std::cout.write(AOut.data(), static_cast<std::streamsize>(AOut.size()));
}
} // namespace

int RunScan(const std::string& ASource, bool AJson) {
  TAppContext Context;
  TCliDialogs Dialogs(false);
  OpenScanned(Context, ASource, Dialogs);
  if (!AJson) {
    std::string Line;
    for (PTreeItemInfo Group : Context.Children(nullptr)) {
      std::cout << Group->Data->Name << " (" << Group->SubItems.size() << ")\n";
      for (PTreeItemInfo File : Group->SubItems)
        WriteLine(Context, File->Data, Line);
    }
    return 0;
  }
  std::cout << "{\n  \"source\": " << Dump(TJson(ASource)) << ",\n  \"groups\": [";
  bool FirstGroup = true;
  for (PTreeItemInfo Group : Context.Children(nullptr)) {
    std::cout << (FirstGroup ? "\n    {\n" : ",\n    {\n")
              << "      \"name\": " << Dump(TJson(Group->Data->Name)) << ",\n      \"files\": [";
    FirstGroup = false;
    bool FirstFile = true;
    std::string Text;
    for (PTreeItemInfo File : Group->SubItems) {
      WriteFileObject(Context, File->Data, FirstFile, Text);
      FirstFile = false;
    }
    std::cout << (FirstFile ? "]" : "\n      ]") << "\n    }";
  }
  std::cout << (FirstGroup ? "]" : "\n  ]") << "\n}\n";
  return 0;
}
