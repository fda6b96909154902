// quenwick-cli: the command-line front end on the same engine as the wizard.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "context/uAppContext.h"
#include "foundation/uMemoryEx.h"
#include "foundation/uText.h"
#include "ntfs/uDiskUtils.h"
#include "ntfs/uFSError.h"
#include "ntfs/uNTFSAttribute.h"
#include "ntfs/uNTFSNode.h"
#include "ntfs/uNTFSVolume.h"
#include "preview/uPreviewContact.h"
#include "preview/uPreviewEml.h"
#include "progress/uProgressEx.h"
#include "progress/uTerminalProgressEx.h"
#include "progress/uTextLogProgressEx.h"
#include "support/uAppInfo.h"
#include "support/uQuenwickErrorMessage.h"
#include "support/uSysPath.h"

namespace {

// A usage or source error the CLI reports on one line.
struct TCliError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An object that has no preview or does not parse: reported on one line, exit 1.
struct TShowError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The user stopped the work (Ctrl-C): nothing is reported as done, exit 130 as a shell
// reports a program ended by SIGINT.
struct TCanceled : std::runtime_error {
  TCanceled() : std::runtime_error("canceled") {}
};
constexpr int ExitCanceled = 130;

// Text from the disk, or a message quoting it, on its way to the terminal.
std::string Safe(const std::string& AText) {
  return EscapeControlChars(AText);
}

// Record numbers are MFT references' low 48 bits, written in decimal and nothing else:
// "-1", "0x10", "" or a number past the range would otherwise name some other record.
constexpr uint64_t MaxRecordNumber = (uint64_t(1) << 48) - 1;

bool ParseRecordNumber(const std::string& AText, uint64_t& ARecord) {
  if (AText.empty()) return false;
  for (char C : AText)
    if (C < '0' || C > '9') return false;
  const auto [End, Error] = std::from_chars(AText.data(), AText.data() + AText.size(), ARecord);
  return Error == std::errc() && End == AText.data() + AText.size() && ARecord <= MaxRecordNumber;
}

uint64_t RecordArgument(const std::string& AText) {
  uint64_t Record = 0;
  if (!ParseRecordNumber(AText, Record))
    throw TCliError("RECORD: '" + AText +
                    "' is not a record number: write a whole number from 0 to " +
                    std::to_string(MaxRecordNumber) + ".");
  return Record;
}

// Says once, on standard error, that the source holds less than its volume.
void WarnIfShort(PNTFSVolume AVolume) {
  if (AVolume->Initialized && AVolume->DeviceSize < NTFSVolumeBytes(AVolume))
    std::cerr << "quenwick-cli: warning: " << ShortSourceText(AVolume) << std::endl;
}

// Opens the source for reading; an empty or non-NTFS source is an error here
// rather than a volume with no records.
PNTFSVolume OpenSource(const std::string& ASource) {
  PNTFSVolume Volume = NTFSVolumeInit(ASource);
  if (!Volume->Initialized) {
    NTFSVolumeAddRef(Volume);
    NTFSVolumeRelease(Volume);
    throw TCliError(ASource + ": the source is empty, it holds no NTFS volume.");
  }
  return Volume;
}

void CheckRecord(PNTFSVolume AVolume, uint64_t ARecord) {
  if (ARecord >= static_cast<uint64_t>(AVolume->MFTRecordCount))
    throw TCliError("record " + std::to_string(ARecord) + " is beyond the MFT, which holds " +
                    std::to_string(AVolume->MFTRecordCount) + " records.");
}

void WriteAll(const uint8_t* AData, size_t ASize) {
  while (ASize > 0) {
    const ssize_t N = ::write(STDOUT_FILENO, AData, ASize);
    if (N < 0) {
      if (errno == EINTR) continue;
      throw TCliError(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    AData += N;
    ASize -= static_cast<size_t>(N);
  }
}

int RunInfo(const std::string& ASource) {
  TVolumeRef Volume(OpenSource(ASource));
  WarnIfShort(Volume.Get());
  std::cout << "SectorSize: " << Volume->SectorSize << "\n"
            << "ClusterSize: " << Volume->ClusterSize << "\n"
            << "NumberOfClusters: " << Volume->NumberOfClusters << "\n"
            << "MFTRecordSize: " << Volume->MFTRecordSize << "\n"
            << "MFTRecordCount: " << Volume->MFTRecordCount << "\n"
            << "MFTLcn: " << Volume->MFTLcn << "\n"
            << "RootDirRef: " << static_cast<uint64_t>(Volume->RootDirRef.Value) << "\n";
  return 0;
}

int RunCat(const std::string& ASource, uint64_t ARecord) {
  TVolumeRef Volume(OpenSource(ASource));
  CheckRecord(Volume.Get(), ARecord);
  TNodeRef Node(Volume.Get(), MFT_REF::Build(static_cast<int64_t>(ARecord)));
  IStreamExPtr Stream;
  {
    TAttributeSearch Search(Node.Get());
    if (!NTFSAttribute::FindFirst(ATTR_DATA, 0, Search.Rec())) return 0;
    Stream = NTFSAttribute::GetDataStream(Search.Rec());
  }
  const int64_t Size = Stream->Size();
  std::vector<uint8_t> Block(65536);
  for (int64_t Pos = 0; Pos < Size;) {
    const int64_t Want = std::min<int64_t>(static_cast<int64_t>(Block.size()), Size - Pos);
    // Bytes the run list does not reach are written as zeros, so the output always has Size bytes.
    std::fill(Block.begin(), Block.end(), 0);
    Stream->Read(Pos, Want, Block.data());
    WriteAll(Block.data(), static_cast<size_t>(Want));
    Pos += Want;
  }
  return 0;
}

// Appends an NTFS time (100 ns since 1601) as ISO 8601 UTC text in whole seconds;
// nothing outside the years 1601 to 9999, which the format cannot show. The date
// comes from the day count (proleptic Gregorian calendar): scans print hundreds of
// thousands of these, and gmtime_r with strftime is slow.
void AppendIsoTime(std::string& AOut, int64_t ATime) {
  constexpr int64_t UnixEpochSeconds = 11644473600LL;
  if (ATime < 0) return;
  const int64_t Seconds = ATime / 10000000 - UnixEpochSeconds;
  int64_t Days = Seconds / 86400, Rest = Seconds % 86400;
  if (Rest < 0) {
    Rest += 86400;
    --Days;
  }
  const int64_t Z = Days + 719468;
  const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const int64_t Doe = Z - Era * 146097;
  const int64_t Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const int64_t Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const int64_t Mp = (5 * Doy + 2) / 153;
  const int64_t D = Doy - (153 * Mp + 2) / 5 + 1;
  const int64_t M = Mp < 10 ? Mp + 3 : Mp - 9;
  const int64_t Y = Yoe + Era * 400 + (M <= 2);
  if (Y > 9999) return;
  char B[20];
  auto Two = [&B](int P, int64_t V) {
    B[P] = static_cast<char>('0' + V / 10);
    B[P + 1] = static_cast<char>('0' + V % 10);
  };
  Two(0, Y / 100);
  Two(2, Y % 100);
  B[4] = '-';
  Two(5, M);
  B[7] = '-';
  Two(8, D);
  B[10] = 'T';
  Two(11, Rest / 3600);
  B[13] = ':';
  Two(14, Rest / 60 % 60);
  B[16] = ':';
  Two(17, Rest % 60);
  B[19] = 'Z';
  AOut.append(B, 20);
}

std::string IsoTime(int64_t ATime) {
  std::string Text;
  AppendIsoTime(Text, ATime);
  return Text;
}

// The terminal as the context's message boxes.
class TCliDialogs : public IContextDialogs {
public:
  explicit TCliDialogs(bool AAssumeYes) : FAssumeYes(AAssumeYes) {}
  void ShowError(const std::string& AText) override {
    std::cerr << "quenwick-cli: " << Safe(AText) << std::endl;
    ++Errors;
  }
  bool AskYesNo(const std::string& AText) override {
    const bool Yes = Answer(AText);
    Declined |= !Yes;
    return Yes;
  }
  int Errors = 0;
  bool Declined = false;

private:
  bool Answer(const std::string& AText) {
    if (FAssumeYes) {
      std::cerr << Safe(AText) << " yes (--yes)" << std::endl;
      return true;
    }
    if (!::isatty(STDIN_FILENO)) {
      std::cerr << Safe(AText) << " no (no terminal to ask; --yes answers yes)" << std::endl;
      return false;
    }
    std::cerr << Safe(AText) << " [y/N] " << std::flush;
    std::string Line;
    std::getline(std::cin, Line);
    return !Line.empty() && (Line[0] == 'y' || Line[0] == 'Y');
  }
  bool FAssumeYes;
};

// Counts what went wrong during a recovery, for the exit status.
class TOutcomeView : public IProgressExView {
public:
  void AddItem(IProgressExInfo&) override {}
  void UpdateItem(IProgressExInfo&) override {}
  void CloseItem(IProgressExInfo&) override {}
  void Detail(IProgressExInfo&, const std::string&, TProgressDetailStatus AStatus) override {
    if (AStatus == pdsError) ++Errors;
  }
  int Errors = 0;
};

// Registers a view for a scope.
struct TViewScope {
  IProgressExViewPtr View;
  explicit TViewScope(IProgressExViewPtr AView) : View(std::move(AView)) {
    if (View) ProgressEx::AddView(View);
  }
  ~TViewScope() {
    if (View) ProgressEx::RemoveView(View);
  }
};

std::shared_ptr<TTerminalProgressEx> TerminalView() {
  auto View = std::make_shared<TTerminalProgressEx>(STDERR_FILENO);
  TTerminalProgressEx::InstallInterruptHandler(View.get());
  return View;
}

void OpenScanned(TAppContext& AContext, const std::string& ASource, TCliDialogs& ADialogs) {
  AContext.SetSourceDrive(ASource);
  AContext.SetDialogs(&ADialogs);
  // Every command refuses a source without a volume the same way, before any output.
  {
    TVolumeRef Volume(OpenSource(ASource));
    WarnIfShort(Volume.Get());
  }
  TViewScope Terminal(TerminalView());
  AContext.ProcessScan();
  // A scan cut short lists only part of the volume; it is not shown as the answer.
  if (AContext.ScanCanceled()) throw TCanceled();
  if (ADialogs.Errors) throw TCliError("the scan of " + ASource + " failed.");
}

int RunDrives() {
  RefreshDriveTable();
  for (const TVolumeInformationRecord* E : OfferedDrives())
    std::cout << E->Letter << ":\t" << Safe(DriveDisplayName(*E)) << "\t" << Safe(E->DevicePath)
              << "\n";
  return 0;
}

int RunScan(const std::string& ASource, bool AJson) {
  TAppContext Context;
  TCliDialogs Dialogs(false);
  OpenScanned(Context, ASource, Dialogs);
  nlohmann::ordered_json Groups = nlohmann::ordered_json::array();
  auto GroupsIt = Context.TreeItems()->GetItems();
  while (GroupsIt->MoveNext()) {
    PTreeItemInfo Group = ListPointer<TTreeItemInfo>(GroupsIt);
    nlohmann::ordered_json Files = nlohmann::ordered_json::array();
    std::string Line;
    if (!AJson) std::cout << Group->Data->Name << " (" << Group->SubItems->Count() << ")\n";
    auto FilesIt = Group->SubItems->GetItems();
    while (FilesIt->MoveNext()) {
      const PItemInfo F = ListPointer<TTreeItemInfo>(FilesIt)->Data;
      if (AJson) {
        Files.push_back({{"record", F->MFTNumber.Address()},
                         {"name", F->Name},
                         {"size", F->DataSize},
                         {"overwritePercent", F->OverwritePercent},
                         {"parentRecord", F->DirREF.Address()},
                         {"created", IsoTime(F->CreationTime)},
                         {"changed", IsoTime(F->ChangeTime)},
                         {"attributes", F->Attributes}});
      } else {
        Line.assign("  ");
        Line += std::to_string(F->MFTNumber.Address());
        Line += '\t';
        Line += std::to_string(F->DataSize);
        Line += '\t';
        if (F->OverwritePercent == 0) {
          Line += "  0.0%";
        } else if (F->OverwritePercent == 100) {
          Line += "100.0%";
        } else {
          char Percent[16];
          std::snprintf(Percent, sizeof Percent, "%5.1f%%", F->OverwritePercent);
          Line += Percent;
        }
        Line += '\t';
        AppendIsoTime(Line, F->ChangeTime);
        Line += '\t';
        // One line per file: control characters in a name from the disk would break it.
        Line += EscapeControlChars(F->Name);
        Line += '\n';
        std::cout.write(Line.data(), static_cast<std::streamsize>(Line.size()));
      }
    }
    if (AJson) Groups.push_back({{"name", Group->Data->Name}, {"files", Files}});
  }
  if (AJson)
    std::cout << nlohmann::ordered_json{{"source", ASource}, {"groups", Groups}}.dump(
                     2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << "\n";
  return 0;
}

struct TRecoverOptions {
  std::string Target;
  std::string Mode = "tree";
  std::string Conflict = "rename";
  std::string Select = "all";
  bool Yes = false;
};

int RunRecover(const std::string& ASource, const TRecoverOptions& AOptions) {
  TAppContext Context;
  TCliDialogs Dialogs(AOptions.Yes);
  Context.SetSourceDrive(ASource);
  if (AOptions.Target.empty())
    throw TCliError("--to: the target folder is empty; name a folder on another disk.");
  if (!Context.TargetDirIsValid(AOptions.Target))
    throw TCliError(
        AOptions.Target +
        ": the target folder lies on the source volume; choose a folder on another disk.");
  std::set<int64_t> Records;
  if (AOptions.Select != "all" && AOptions.Select != "good") {
    // Every item between commas must be a whole decimal record number.
    size_t Start = 0;
    for (;;) {
      const size_t Comma = AOptions.Select.find(',', Start);
      const std::string Item = AOptions.Select.substr(Start, Comma - Start);
      uint64_t N = 0;
      if (!ParseRecordNumber(Item, N))
        throw TCliError("--select: '" + Item + "' is not a record number.");
      Records.insert(static_cast<int64_t>(N));
      if (Comma == std::string::npos) break;
      Start = Comma + 1;
    }
  }
  OpenScanned(Context, ASource, Dialogs);

  if (AOptions.Select == "all")
    Context.CheckAll(Context.TreeItems(), true);
  else if (AOptions.Select == "good")
    Context.SmartCheck(Context.TreeItems());
  else {
    std::set<int64_t> Found;
    auto GroupsIt = Context.TreeItems()->GetItems();
    while (GroupsIt->MoveNext()) {
      auto FilesIt = ListPointer<TTreeItemInfo>(GroupsIt)->SubItems->GetItems();
      while (FilesIt->MoveNext()) {
        PTreeItemInfo Node = ListPointer<TTreeItemInfo>(FilesIt);
        const int64_t R = Node->Data->MFTNumber.Address();
        if (Records.count(R) && !Context.GetChecked(Node)) ToggleCheck(Context, Node);
        if (Records.count(R)) Found.insert(R);
      }
    }
    for (int64_t R : Records)
      if (!Found.count(R))
        throw TCliError("--select: record " + std::to_string(R) +
                        " is not a deleted message or contact on " + ASource + ".");
  }
  if (!Context.HasChecked()) {
    std::cout << "Nothing to recover." << std::endl;
    return 0;
  }
  Context.SetTargetDir(AOptions.Target);
  Context.SetRestoreMode(AOptions.Mode == "flat" ? rmFlat : rmTree);
  Context.SetResolveConflictMode(AOptions.Conflict == "overwrite" ? rcmOvewrite
                                 : AOptions.Conflict == "skip"    ? rcmDontSave
                                                                  : rcmRename);
  auto Outcome = std::make_shared<TOutcomeView>();
  // The terminal line goes first, so it is erased before each log line is written.
  TViewScope Terminal(TerminalView());
  TViewScope Log(std::make_shared<TTextLogProgressEx>(std::cout, ::isatty(STDOUT_FILENO)));
  TViewScope Counter(Outcome);
  Context.SetDialogs(&Dialogs);
  Context.ProcessRecover();
  // Declining the free-space question leaves every ticked file unwritten.
  if (Dialogs.Declined) return 1;
  const TRecoverSummary& Summary = Context.RecoverSummary();
  std::cout << Summary.Recovered << " recovered, " << Summary.Failed << " failed, "
            << Summary.Skipped << " skipped" << std::endl;
  if (Summary.Canceled) throw TCanceled();
  return Summary.Failed || Summary.NoSpace || Outcome->Errors || Dialogs.Errors ? 1 : 0;
}

// The preview of one object, chosen by its extension as the explorer chooses it.
int RunShow(const std::string& ASource, uint64_t ARecord, bool AJson) {
  TAppContext Context;
  Context.SetSourceDrive(ASource);
  TItemInfo Item;
  {
    TVolumeRef Volume(OpenSource(ASource));
    WarnIfShort(Volume.Get());
    CheckRecord(Volume.Get(), ARecord);
    TNodeRef Node(Volume.Get(), MFT_REF::Build(static_cast<int64_t>(ARecord)));
    auto Name = NTFSAttribute::GetFileNameAttribute(Node->MFTRecord.Ptr, Volume->MFTRecordSize, 1);
    if (!Name) throw TCliError("record " + std::to_string(ARecord) + " has no file name.");
    Item.Name = NTFSFileNameToString(Name);
    Item.MFTNumber = MFT_REF::Build(static_cast<int64_t>(ARecord));
  }
  TTreeItemInfo Node;
  Node.Data = &Item;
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

} // namespace

int main(int argc, char** argv) {
  // Only iostreams write standard output and error (cat uses write(2) on its own).
  std::ios::sync_with_stdio(false);
  // The data folder holds the error log that the programs share.
  InitSysPaths();
  if (const std::string Local = AnnouncePath("*LOCAL_APPDATA*", '*'); !Local.empty())
    if (Local[0] == '/') SetAppDataDir(Local + "/Quenwick");

  CLI::App App{"Quenwick: recover deleted e-mail messages and contacts from NTFS volumes"};
  App.set_version_flag("--version", [] {
    const std::string Version = GetSelfApplicationVersion();
    return "quenwick-cli " + (Version.empty() ? std::string("(unknown version)") : Version);
  });
  App.require_subcommand(1);
  std::string Source;
  // Taken as text and checked here: CLI11 would wrap "-1" round to 2^64 - 1.
  std::string RecordText;

  auto Info = App.add_subcommand("info", "Print the geometry of an NTFS volume");
  Info->add_option("SOURCE", Source, "Block device, volume image file or drive (X:)")->required();

  auto Cat = App.add_subcommand("cat", "Write the first data stream of an MFT record to stdout");
  Cat->add_option("SOURCE", Source, "Block device, volume image file or drive (X:)")->required();
  Cat->add_option("RECORD", RecordText, "MFT record number")->required();

  bool ShowJson = false;
  auto Show =
      App.add_subcommand("show", "Preview a message (.eml) or contact (.contact) by record");
  Show->add_option("SOURCE", Source, "Block device, volume image file or drive (X:)")->required();
  Show->add_option("RECORD", RecordText, "MFT record number")->required();
  Show->add_flag("--json", ShowJson, "Print one JSON document");

  App.add_subcommand("drives", "List the NTFS volumes of this machine with their drive letters");

  bool Json = false;
  auto Scan = App.add_subcommand("scan", "Find deleted messages and contacts on a volume");
  Scan->add_option("SOURCE", Source, "Block device, volume image file or drive (X:)")->required();
  Scan->add_flag("--json", Json, "Print one JSON document");

  TRecoverOptions Options;
  auto Recover = App.add_subcommand("recover", "Copy deleted messages and contacts to a folder");
  Recover->add_option("SOURCE", Source, "Block device, volume image file or drive (X:)")
      ->required();
  Recover->add_option("--to", Options.Target, "Target folder, on another disk")->required();
  Recover->add_option("--mode", Options.Mode, "tree: a folder per group; flat: all in the target")
      ->check(CLI::IsMember({"tree", "flat"}));
  Recover
      ->add_option("--conflict", Options.Conflict, "When a file exists: overwrite, rename or skip")
      ->check(CLI::IsMember({"overwrite", "rename", "skip"}));
  Recover->add_option("--select", Options.Select,
                      "all, good (below 5% overwritten) or record numbers N,N,...");
  Recover->add_flag("--yes", Options.Yes, "Answer yes to the free-space question");

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& E) {
    const int Code = App.exit(E);
    // Help and version requests succeed; every other parse error is a usage error.
    return Code == 0 ? 0 : 2;
  }

  int Result = 0;
  try {
    const uint64_t Record = *Cat || *Show ? RecordArgument(RecordText) : 0;
    // "X:" names a volume of the drive table, which is filled on demand.
    char Letter = 0;
    if (IsDriveName(Source, Letter)) RefreshDriveTable();
    if (*Info) Result = RunInfo(Source);
    if (*Cat) Result = RunCat(Source, Record);
    if (App.got_subcommand("drives")) Result = RunDrives();
    if (*Scan) Result = RunScan(Source, Json);
    if (*Recover) Result = RunRecover(Source, Options);
    if (*Show) Result = RunShow(Source, Record, ShowJson);
  } catch (const TShowError& E) {
    std::cerr << "quenwick-cli: " << Safe(E.what()) << std::endl;
    Result = 1;
  } catch (const TCanceled&) {
    std::cerr << "quenwick-cli: canceled" << std::endl;
    Result = ExitCanceled;
  } catch (const NoDriveException& E) {
    std::cerr << "quenwick-cli: " << Safe(Source) << ": cannot open the source for reading: "
              << (E.SystemError ? std::strerror(E.SystemError) : E.what()) << std::endl;
    Result = 2;
  } catch (const std::exception& E) {
    std::cerr << "quenwick-cli: " << Safe(E.what()) << std::endl;
    Result = 2;
  }
  ProgressEx::Shutdown();
  MemoryEx::CheckMemoryLeak();
  return Result;
}
