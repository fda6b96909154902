#include "uScanCommand.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "foundation/uText.h"
#include "uCliCommon.h"

namespace {
using TJson = nlohmann::ordered_json;

std::string Dump(const TJson& AValue) {
  return AValue.dump(2, ' ', false, TJson::error_handler_t::replace);
}

// The listing goes out in pieces of this size: a write for every file was a good part
// of the time of writing a large one.
constexpr size_t PieceBytes = size_t(64) << 10;

void WritePiece(std::string& AOut) {
  std::cout.write(AOut.data(), static_cast<std::streamsize>(AOut.size()));
  AOut.clear();
}

// A string as JSON. Names, folders and times are mostly printable ASCII with nothing to
// escape, which is written as it is; anything else is left to the JSON library (its
// escapes, and invalid UTF-8 replaced): making a library value of every field was most
// of the time of writing a large listing.
void AppendJsonString(std::string& AOut, const std::string& AText) {
  for (const char C : AText)
    if (C < 0x20 || C > 0x7E || C == '"' || C == '\\') {
      AOut += Dump(TJson(AText));
      return;
    }
  AOut += '"';
  AOut += AText;
  AOut += '"';
}

void AppendJsonNumber(std::string& AOut, double AValue) {
  // The shares most files have, as the library writes them.
  if (AValue == 0)
    AOut += "0.0";
  else if (AValue == 100)
    AOut += "100.0";
  else
    AOut += Dump(TJson(AValue));
}

// A file's fixed-format fields, put together in a buffer of its own and appended at once:
// an append per field was most of the time of writing a large listing. Every run of
// fields between two names fits it.
class TPiece {
public:
  template <size_t N> void Put(const char (&AText)[N]) { Put(AText, N - 1); }
  void Put(const char* AText, size_t ASize) {
    std::memcpy(FEnd, AText, ASize);
    FEnd += ASize;
  }
  template <typename T> void PutNumber(T AValue) {
    FEnd = std::to_chars(FEnd, FBuffer + sizeof FBuffer, AValue).ptr;
  }
  void PutTime(int64_t ATime) { FEnd = PutIsoTime(FEnd, ATime); }
  void AppendTo(std::string& AOut) {
    AOut.append(FBuffer, FEnd);
    FEnd = FBuffer;
  }

private:
  char FBuffer[256];
  char* FEnd = FBuffer;
};

void WriteLine(const TAppContext& AContext, const PItemInfo F, std::string& AOut) {
  TPiece Piece;
  Piece.Put("  ");
  Piece.PutNumber(F->MFTNumber.Address());
  Piece.Put("\t");
  Piece.PutNumber(F->DataSize);
  Piece.Put("\t");
  if (F->OverwritePercent == 0) {
    Piece.Put("  0.0%");
  } else if (F->OverwritePercent == 100) {
    Piece.Put("100.0%");
  } else {
    char Percent[16];
    const int N = std::snprintf(Percent, sizeof Percent, "%5.1f%%", F->OverwritePercent);
    Piece.Put(Percent, static_cast<size_t>(std::clamp(N, 0, int(sizeof Percent) - 1)));
  }
  Piece.Put("\t");
  Piece.PutTime(F->ChangeTime);
  Piece.Put("\t");
  Piece.AppendTo(AOut);
  // One line per file: control characters in a name from the disk would break it.
  AppendEscapedControlChars(AOut, F->Name);
  AOut += '\t';
  AppendEscapedControlChars(AOut, AContext.OriginalFolder(F));
  AOut += '\n';
  if (AOut.size() >= PieceBytes) WritePiece(AOut);
}

// The document is written as it is made, one file at a time: a volume with hundreds
// of thousands of deleted files would otherwise be held whole in memory first. The
// layout is the one a whole document dumped with an indent of two has.
void WriteFileObject(const TAppContext& AContext, const PItemInfo F, bool AFirst,
                     std::string& AOut) {
  TPiece Piece;
  if (AFirst)
    Piece.Put("\n        {");
  else
    Piece.Put(",\n        {");
  Piece.Put("\n          \"record\": ");
  Piece.PutNumber(F->MFTNumber.Address());
  Piece.Put(",\n          \"name\": ");
  Piece.AppendTo(AOut);
  AppendJsonString(AOut, F->Name);
  Piece.Put(",\n          \"nameFrom\": ");
  if (F->NameFrom == nfIndex)
    Piece.Put("\"index\"");
  else if (F->NameFrom == nfContent)
    Piece.Put("\"content\"");
  else
    Piece.Put("\"record\"");
  Piece.Put(",\n          \"size\": ");
  Piece.PutNumber(F->DataSize);
  Piece.Put(",\n          \"overwritePercent\": ");
  Piece.AppendTo(AOut);
  AppendJsonNumber(AOut, F->OverwritePercent);
  Piece.Put(",\n          \"parentRecord\": ");
  Piece.PutNumber(F->DirREF.Address());
  Piece.Put(",\n          \"path\": ");
  Piece.AppendTo(AOut);
  AppendJsonString(AOut, AContext.OriginalFolder(F));
  // Times are digits and separators, or nothing.
  Piece.Put(",\n          \"created\": \"");
  Piece.PutTime(F->CreationTime);
  Piece.Put("\",\n          \"changed\": \"");
  Piece.PutTime(F->ChangeTime);
  Piece.Put("\",\n          \"attributes\": ");
  Piece.PutNumber(F->Attributes);
  Piece.Put("\n        }");
  Piece.AppendTo(AOut);
  if (AOut.size() >= PieceBytes) WritePiece(AOut);
}
} // namespace

int RunScan(const std::string& ASource, bool AJson) {
  TAppContext Context;
  TCliDialogs Dialogs(false);
  OpenScanned(Context, ASource, Dialogs);
  std::string Out;
  Out.reserve(PieceBytes + 4096);
  if (!AJson) {
    for (PTreeItemInfo Group : Context.Children(nullptr)) {
      Out += Group->Data->Name;
      Out += " (";
      Out += std::to_string(Group->SubItems.size());
      Out += ")\n";
      for (PTreeItemInfo File : Group->SubItems)
        WriteLine(Context, File->Data, Out);
    }
    WritePiece(Out);
    return 0;
  }
  Out += "{\n  \"source\": ";
  Out += Dump(TJson(ASource));
  Out += ",\n  \"groups\": [";
  bool FirstGroup = true;
  for (PTreeItemInfo Group : Context.Children(nullptr)) {
    Out += FirstGroup ? "\n    {\n" : ",\n    {\n";
    Out += "      \"name\": ";
    Out += Dump(TJson(Group->Data->Name));
    Out += ",\n      \"files\": [";
    FirstGroup = false;
    bool FirstFile = true;
    for (PTreeItemInfo File : Group->SubItems) {
      WriteFileObject(Context, File->Data, FirstFile, Out);
      FirstFile = false;
    }
    Out += FirstFile ? "]" : "\n      ]";
    Out += "\n    }";
  }
  Out += FirstGroup ? "]" : "\n  ]";
  Out += "\n}\n";
  WritePiece(Out);
  return 0;
}
