#pragma once
// What the commands of quenwick-cli share: their errors and exit codes, the way text
// from the disk reaches the terminal, the source opened for reading, times as text,
// the terminal as the context's dialogs and as the progress views.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "context/uAppContext.h"
#include "ntfs/uNTFSNode.h"
#include "progress/uProgressEx.h"

// A usage or source error the CLI reports on one line; exit 2.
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
std::string Safe(const std::string& AText);

// Record numbers are MFT references' low 48 bits, written in decimal and nothing else:
// "-1", "0x10", "" or a number past the range would otherwise name some other record.
constexpr uint64_t MaxRecordNumber = (uint64_t(1) << 48) - 1;
bool ParseRecordNumber(const std::string& AText, uint64_t& ARecord);
uint64_t RecordArgument(const std::string& AText);

// The partition of a whole-disk source that every command reads (--partition), 0 when
// none is named: then a disk's one NTFS partition is read, or a bare volume.
void ChooseSourcePartition(int APartition);
int ChosenSourcePartition();
// The volume's stream: a bare volume as it is, else the chosen partition; a source that
// does not say which partition to read is a usage error that lists them.
IStreamExPtr SourceVolumeStream(const std::string& ASource);
// The context reads ASource and the chosen partition.
void SetContextSource(TAppContext& AContext, const std::string& ASource);

// Opens the source for reading; an empty or non-NTFS source is an error here rather
// than a volume with no records. Says once, on standard error, that the source holds
// less than its volume.
TVolumeRef OpenSource(const std::string& ASource, bool AWarnIfShort = true);
void CheckRecord(const TVolumeRef& AVolume, uint64_t ARecord);

void WriteAll(const uint8_t* AData, size_t ASize);

// An NTFS time (100 ns since 1601) as ISO 8601 UTC text in whole seconds; nothing
// outside the years 1601 to 9999, which the format cannot show.
void AppendIsoTime(std::string& AOut, int64_t ATime);
// The same written at ADest, which has room for IsoTimeMaxChars; answers the end.
constexpr size_t IsoTimeMaxChars = 20;
char* PutIsoTime(char* ADest, int64_t ATime);
std::string IsoTime(int64_t ATime);

// The terminal as the context's message boxes.
class TCliDialogs : public IContextDialogs {
public:
  explicit TCliDialogs(bool AAssumeYes) : FAssumeYes(AAssumeYes) {}
  void ShowError(const std::string& AText) override;
  bool AskYesNo(const std::string& AText) override;
  int Errors = 0;
  bool Declined = false;

private:
  bool Answer(const std::string& AText);
  bool FAssumeYes;
};

// Registers a progress view for a scope.
struct TViewScope {
  IProgressExViewPtr View;
  explicit TViewScope(IProgressExViewPtr AView);
  ~TViewScope();
  TViewScope(const TViewScope&) = delete;
  TViewScope& operator=(const TViewScope&) = delete;
};

// The one-line progress on standard error, which Ctrl-C cancels.
IProgressExViewPtr TerminalView();

// Scans ASource into AContext with the terminal's progress; a scan that was canceled
// or failed is not shown as the answer.
void OpenScanned(TAppContext& AContext, const std::string& ASource, TCliDialogs& ADialogs);
