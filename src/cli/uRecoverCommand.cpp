/*
 * Runs the recover command: it checks the target folder and any record list before scanning, scans
 * the source, ticks files by "all", "good" or a list of records, then sets the context's restore,
 * time and conflict choices and runs its recovery with three progress views registered.
 * TOutcomeView counts the error details the recovery logs. That count, the context's summary and
 * the dialogs' error count together decide the exit status. A canceled recovery still prints its
 * summary line before it ends as TCanceled.
 */
#include "uRecoverCommand.h"

#include <iostream>
#include <set>
#include <unistd.h>

#include "progress/uTextLogProgressEx.h"
#include "uCliCommon.h"

namespace {
// Counts what went wrong during a recovery, for the exit status.
class TOutcomeView : public IProgressExView {
public:
  void AddItem(IProgressExInfo&) override {}
  void UpdateItem(IProgressExInfo&) override {}
  void CloseItem(IProgressExInfo&) override {}
  // Only error details are counted; warnings and information lines leave Errors as it is.
  void Detail(IProgressExInfo&, const std::string&, TProgressDetailStatus AStatus) override {
    if (AStatus == pdsError) ++Errors;
  }
  int Errors = 0;
};

// Every item between commas must be a whole decimal record number.
std::set<int64_t> SelectedRecords(const std::string& ASelect) {
  std::set<int64_t> Records;
  size_t Start = 0;
  for (;;) {
    // When no comma is left, Comma is npos and substr takes the rest: "12,5" gives "12", then "5",
    // then the loop stops. "12,,5" gives an empty item, which ParseRecordNumber refuses, and a
    // record listed twice is kept once.
    const size_t Comma = ASelect.find(',', Start);
    const std::string Item = ASelect.substr(Start, Comma - Start);
    uint64_t N = 0;
    if (!ParseRecordNumber(Item, N))
      throw TCliError("--select: '" + Item + "' is not a record number.");
    Records.insert(static_cast<int64_t>(N));
    if (Comma == std::string::npos) break;
    Start = Comma + 1;
  }
  return Records;
}
} // namespace

int RunRecover(const std::string& ASource, const TRecoverOptions& AOptions) {
  TAppContext Context;
  TCliDialogs Dialogs(AOptions.Yes);
  SetContextSource(Context, ASource);
  if (AOptions.Target.empty())
    throw TCliError("--to: the target folder is empty; name a folder on another disk.");
  if (!Context.TargetDirIsValid(AOptions.Target))
    throw TCliError(
        AOptions.Target +
        ": the target folder lies on the source volume; choose a folder on another disk.");
  // Any value other than "all" or "good" is read as a record list, and it is parsed before the
  // scan, so a bad list fails at once.
  const bool ByRecord = AOptions.Select != "all" && AOptions.Select != "good";
  const std::set<int64_t> Records =
      ByRecord ? SelectedRecords(AOptions.Select) : std::set<int64_t>();
  OpenScanned(Context, ASource, Dialogs);

  if (AOptions.Select == "all") {
    Context.CheckAll(Context.TreeItems(), true);
  } else if (AOptions.Select == "good") {
    Context.SmartCheck(Context.TreeItems());
  } else {
    std::set<int64_t> Found;
    // Only files directly under each top-level group are matched. A file that is already ticked is
    // not toggled, so a record found in two groups stays ticked in both.
    for (PTreeItemInfo Group : Context.Children(nullptr))
      for (PTreeItemInfo Node : Group->SubItems) {
        const int64_t R = Node->Data->MFTNumber.Address();
        if (!Records.count(R)) continue;
        if (!Context.GetChecked(Node)) Context.ToggleChecked(Node);
        Found.insert(R);
      }
    // Every listed record must be found, else this is a usage error (exit 2) and nothing is
    // written.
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
  // Any other Mode becomes rmTree, and any other Conflict becomes rename.
  Context.SetRestoreMode(AOptions.Mode == "flat"       ? rmFlat
                         : AOptions.Mode == "original" ? rmOriginal
                                                       : rmTree);
  Context.SetKeepTimes(!AOptions.NoTimes);
  Context.SetResolveConflictMode(AOptions.Conflict == "overwrite" ? rcmOvewrite
                                 : AOptions.Conflict == "skip"    ? rcmDontSave
                                                                  : rcmRename);
  auto Outcome = std::make_shared<TOutcomeView>();
  // The terminal line goes first, so it is erased before each log line is written.
  TViewScope Terminal(TerminalView());
  const bool OnTerminal = ::isatty(STDOUT_FILENO);
  TViewScope Log(std::make_shared<TTextLogProgressEx>(std::cout, OnTerminal, OnTerminal));
  TViewScope Counter(Outcome);
  // ProcessRecover asks its free-space question and shows errors through these dialogs; without
  // dialogs, the context's AskYesNo answers no.
  Context.SetDialogs(&Dialogs);
  Context.ProcessRecover();
  // Declining the free-space question leaves every ticked file unwritten.
  if (Dialogs.Declined) return 1;
  const TRecoverSummary& Summary = Context.RecoverSummary();
  std::cout << Summary.Recovered << " recovered, " << Summary.Failed << " failed, "
            << Summary.Skipped << " skipped" << std::endl;
  // The summary is printed first, so a canceled run still tells what it wrote before exiting 130.
  if (Summary.Canceled) throw TCanceled();
  // Exit 1 when a file failed, room ran out, the report failed, an error detail was logged or an
  // error was shown.
  return Summary.Failed || Summary.NoSpace || Summary.ReportFailed || Outcome->Errors ||
                 Dialogs.Errors
             ? 1
             : 0;
}
