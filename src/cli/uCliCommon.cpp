/*
 * Holds the helpers the CLI commands share: checking RECORD text, remembering the --partition
 * choice in a file-local value that main sets before any source is opened, opening that source as
 * an NTFS volume, writing to standard output, formatting NTFS times as ISO 8601 in UTC, and the
 * terminal questions and progress view. OpenScanned joins these for the commands that scan,
 * refusing a source without a volume before any output.
 */
#include "uCliCommon.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <unistd.h>

#include "foundation/uText.h"
#include "ntfs/uSourceDisk.h"
#include "progress/uTerminalProgressEx.h"

std::string Safe(const std::string& AText) {
  return EscapeControlChars(AText);
}

// The digit loop turns away empty text, signs, spaces and any other character; from_chars then
// reports an error for values beyond 64 bits, and the last test caps the result at
// MaxRecordNumber. For example "12a" fails in the loop and "99999999999999999999" fails in
// from_chars.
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

namespace {
int GChosenPartition = 0;
} // namespace

void ChooseSourcePartition(int APartition) {
  GChosenPartition = APartition;
}

int ChosenSourcePartition() {
  return GChosenPartition;
}

IStreamExPtr SourceVolumeStream(const std::string& ASource) {
  const TSourceDisk Disk(ASource);
  try {
    // A partition choice error gets a hint toward --partition only when none was named; a wrong
    // number keeps the engine's message alone.
    return Disk.VolumeStream(GChosenPartition);
  } catch (const TPartitionChoiceError& E) {
    // The engine's words, and how this front end takes a choice.
    throw TCliError(std::string(E.what()) +
                    (GChosenPartition == 0 ? " Name one with --partition N (see the partitions "
                                             "command)."
                                           : ""));
  }
}

void SetContextSource(TAppContext& AContext, const std::string& ASource) {
  AContext.SetSourceDrive(ASource);
  AContext.SetSourcePartition(GChosenPartition);
}

TVolumeRef OpenSource(const std::string& ASource, bool AWarnIfShort) {
  TVolumeRef Volume = TVolumeRef::Open(SourceVolumeStream(ASource));
  if (!Volume->Initialized)
    throw TCliError(ASource + ": the source is empty, it holds no NTFS volume.");
  // A device shorter than the volume it holds is only warned about, and the volume is still
  // returned.
  if (AWarnIfShort && Volume->DeviceSize < NTFSVolumeBytes(Volume.Get()))
    std::cerr << "quenwick-cli: warning: " << ShortSourceText(Volume.Get()) << std::endl;
  return Volume;
}

void CheckRecord(const TVolumeRef& AVolume, uint64_t ARecord) {
  // Compared as unsigned; a record equal to the count is already past the end.
  if (ARecord >= static_cast<uint64_t>(AVolume->MFTRecordCount))
    throw TCliError("record " + std::to_string(ARecord) + " is beyond the MFT, which holds " +
                    std::to_string(AVolume->MFTRecordCount) + " records.");
}

void WriteAll(const uint8_t* AData, size_t ASize) {
  // write may take fewer bytes than asked; the loop goes on from where it stopped and retries
  // after EINTR.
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

// ATime counts 100-nanosecond ticks since 1601 as NTFS stores them. Exactly 20 characters,
// YYYY-MM-DDThh:mm:ssZ, are written and the pointer past them returned; a negative time or a year
// past 9999 writes nothing and returns ADest, so callers append an empty string.
char* PutIsoTime(char* ADest, int64_t ATime) {
  // The date comes from the day count (proleptic Gregorian calendar): scans print
  // hundreds of thousands of these, and gmtime_r with strftime is slow.
  constexpr int64_t UnixEpochSeconds = 11644473600LL;
  if (ATime < 0) return ADest;
  const int64_t Seconds = ATime / 10000000 - UnixEpochSeconds;
  int64_t Days = Seconds / 86400, Rest = Seconds % 86400;
  // Times before 1970 give a negative Seconds and C++ division truncates toward zero: Seconds -1
  // gives Days 0 and Rest -1, corrected here to Days -1 and Rest 86399, which is 23:59:59 the day
  // before.
  if (Rest < 0) {
    Rest += 86400;
    --Days;
  }
  // Days are counted from 1 March of year 0 in eras of 400 years (146097 days), with March as
  // month 0 so the leap day ends each year. For ATime 116444736000000000: Days 0, Z 719468, Era 4,
  // Doe 135080, Yoe 369, Doy 306, Mp 10, D 1, M 1, Y 1970.
  const int64_t Z = Days + 719468;
  const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const int64_t Doe = Z - Era * 146097;
  const int64_t Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const int64_t Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const int64_t Mp = (5 * Doy + 2) / 153;
  const int64_t D = Doy - (153 * Mp + 2) / 5 + 1;
  const int64_t M = Mp < 10 ? Mp + 3 : Mp - 9;
  const int64_t Y = Yoe + Era * 400 + (M <= 2);
  if (Y > 9999) return ADest;
  char* B = ADest;
  auto Two = [B](int P, int64_t V) {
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
  return B + 20;
}

void AppendIsoTime(std::string& AOut, int64_t ATime) {
  char B[IsoTimeMaxChars];
  AOut.append(B, PutIsoTime(B, ATime));
}

std::string IsoTime(int64_t ATime) {
  std::string Text;
  AppendIsoTime(Text, ATime);
  return Text;
}

void TCliDialogs::ShowError(const std::string& AText) {
  // The log on standard output may be held back; what it told comes first.
  std::cout.flush();
  std::cerr << "quenwick-cli: " << Safe(AText) << std::endl;
  ++Errors;
}

bool TCliDialogs::AskYesNo(const std::string& AText) {
  // Declined stays true once any question is answered no.
  const bool Yes = Answer(AText);
  Declined |= !Yes;
  return Yes;
}

// --yes answers yes without asking; with no terminal on standard input the answer is no without
// waiting; otherwise only a line starting with y or Y is yes, and an empty line or end of input is
// no.
bool TCliDialogs::Answer(const std::string& AText) {
  std::cout.flush();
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

// Registers the view for the scope's lifetime and removes it in the destructor, also when an
// exception leaves the scope; a null view registers nothing.
TViewScope::TViewScope(IProgressExViewPtr AView) : View(std::move(AView)) {
  if (View) ProgressEx::AddView(View);
}

TViewScope::~TViewScope() {
  if (View) ProgressEx::RemoveView(View);
}

IProgressExViewPtr TerminalView() {
  auto View = std::make_shared<TTerminalProgressEx>(STDERR_FILENO);
  TTerminalProgressEx::InstallInterruptHandler(View.get());
  return View;
}

void OpenScanned(TAppContext& AContext, const std::string& ASource, TCliDialogs& ADialogs) {
  SetContextSource(AContext, ASource);
  AContext.SetDialogs(&ADialogs);
  // Every command refuses a source without a volume the same way, before any output.
  OpenSource(ASource);
  TViewScope Terminal(TerminalView());
  // The progress view is removed as Terminal leaves scope; a false result becomes TCanceled if the
  // scan was canceled, otherwise a TCliError.
  if (AContext.ProcessScan()) return;
  // A scan cut short lists only part of the volume; it is not shown as the answer.
  if (AContext.ScanCanceled()) throw TCanceled();
  throw TCliError("the scan of " + ASource + " failed.");
}
