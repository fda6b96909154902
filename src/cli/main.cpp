// quenwick-cli: the command-line front end on the same engine as the wizard. This file
// reads the command line and hands each command to its unit.
#include <CLI/CLI.hpp>
#include <cstring>
#include <iostream>
#include <string>

#include "foundation/uMemoryEx.h"
#include "ntfs/uDiskUtils.h"
#include "ntfs/uFSError.h"
#include "progress/uProgressEx.h"
#include "support/uAppInfo.h"
#include "support/uQuenwickErrorMessage.h"
#include "support/uSysPath.h"
#include "uCliCommon.h"
#include "uRecoverCommand.h"
#include "uScanCommand.h"
#include "uShowCommand.h"
#include "uVolumeCommands.h"

// Builds one parser with a subcommand per command, parses, then runs the chosen command inside one
// try block, so that each failure ends as an exit code instead of escaping main: 2 for usage
// errors, sources that cannot be opened and other exceptions, 1 for show errors, ExitCanceled when
// canceled, and otherwise the command's own result.
int main(int argc, char** argv) {
  // Only iostreams write standard output and error (cat uses write(2) on its own).
  std::ios::sync_with_stdio(false);
  // The data folder holds the error log that the programs share.
  InitSysPaths();
  // Only an absolute path is taken as the data folder; an empty or relative answer is ignored.
  if (const std::string Local = AnnouncePath("*LOCAL_APPDATA*", '*'); !Local.empty())
    if (Local[0] == '/') SetAppDataDir(Local + "/Quenwick");

  CLI::App App{"Quenwick: recover deleted e-mail messages and contacts from NTFS volumes"};
  App.set_version_flag("--version", [] {
    const std::string Version = GetSelfApplicationVersion();
    return "quenwick-cli " + (Version.empty() ? std::string("(unknown version)") : Version);
  });
  // Exactly one subcommand must be given, so at most one of the Run calls below sets Result, and
  // variables such as Source can be bound to several subcommands without clashing.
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

  auto Partitions = App.add_subcommand(
      "partitions", "List the partitions of a whole disk, disk image or container");
  Partitions->add_option("SOURCE", Source, "Block device, disk image or container file")
      ->required();

  bool Json = false;
  auto Scan = App.add_subcommand("scan", "Find deleted messages and contacts on a volume");
  Scan->add_option("SOURCE", Source, "Block device, volume image file or drive (X:)")->required();
  Scan->add_flag("--json", Json, "Print one JSON document");

  TRecoverOptions Options;
  auto Recover = App.add_subcommand("recover", "Copy deleted messages and contacts to a folder");
  Recover->add_option("SOURCE", Source, "Block device, volume image file or drive (X:)")
      ->required();
  Recover->add_option("--to", Options.Target, "Target folder, on another disk")->required();
  Recover
      ->add_option("--mode", Options.Mode,
                   "tree: a folder per group; flat: all in the target; original: the folders "
                   "the files lived in")
      ->check(CLI::IsMember({"tree", "flat", "original"}));
  Recover
      ->add_option("--conflict", Options.Conflict, "When a file exists: overwrite, rename or skip")
      ->check(CLI::IsMember({"overwrite", "rename", "skip"}));
  Recover->add_option("--select", Options.Select,
                      "all, good (below 5% overwritten) or record numbers N,N,...");
  Recover->add_flag("--yes", Options.Yes, "Answer yes to the free-space question");
  Recover->add_flag("--no-times", Options.NoTimes,
                    "Leave the recovered files' times as written, not as on the volume");

  // Every command that reads a volume can take it from a partition of a whole disk.
  int Partition = 0;
  // One variable serves all five commands. Its default 0 means that no partition was named, and
  // the range check turns away 0 or a negative number written on the command line.
  for (CLI::App* Command : {Info, Cat, Show, Scan, Recover})
    Command
        ->add_option("--partition", Partition,
                     "Partition N of a whole disk or container (see partitions)")
        ->check(CLI::Range(1, 1 << 20));

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& E) {
    // App.exit prints the help, version or error text and returns the code CLI11 chose for it.
    const int Code = App.exit(E);
    // Help and version requests succeed; every other parse error is a usage error.
    return Code == 0 ? 0 : 2;
  }

  int Result = 0;
  try {
    // RECORD is read only for cat and show, and before the drive table or any source is touched,
    // so a bad number is reported without opening anything.
    const uint64_t Record = *Cat || *Show ? RecordArgument(RecordText) : 0;
    // "X:" names a volume of the drive table, which is filled on demand.
    char Letter = 0;
    // The drive table is refreshed only when the source has the form of a drive name; the letter
    // itself is not used here.
    if (IsDriveName(Source, Letter)) RefreshDriveTable();
    // The helpers that open a source read the partition stored here, so it has to be set before
    // any command runs.
    ChooseSourcePartition(Partition);
    if (*Info) Result = RunInfo(Source);
    if (*Cat) Result = RunCat(Source, Record);
    // The drives command keeps no pointer, so it is looked up by name.
    if (App.got_subcommand("drives")) Result = RunDrives();
    if (*Partitions) Result = RunPartitions(Source);
    if (*Scan) Result = RunScan(Source, Json);
    if (*Recover) Result = RunRecover(Source, Options);
    if (*Show) Result = RunShow(Source, Record, ShowJson);
  } catch (const TShowError& E) {
    // Messages go through Safe, so text taken from the command line or the volume is written with
    // its control characters escaped.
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
  // Reached on every path out of the try block; the leak check does not change the exit code.
  ProgressEx::Shutdown();
  MemoryEx::CheckMemoryLeak();
  return Result;
}
