/*
 * Writes a recovery report as a DFXML stream to a file it creates itself, and wraps an OpenSSL
 * SHA-256 context. TRecoveryReport first builds the head in FBuffer. It then adds one printed
 * fileobject element per Add and sends the buffer to the disk in FlushSize pieces. Finish closes
 * the root, flushes, and overwrites the provisional end time in place at the offset recorded when
 * the head was built. TRecoveryReportLog owns one report and turns its errors into a single logged
 * failure. A failure of Add is held back until TellFailure runs on the recovery's thread, and
 * Finish must come after every Add has returned.
 */
#include "uRecoveryReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <pugixml.hpp>
#include <unistd.h>
#include <utility>

#include "foundation/uText.h"
#include "progress/uProgressEx.h"
#include "support/uAppInfo.h"
#include "uScanItems.h"
#include "uTargetWriter.h"

namespace {
// Written to the disk in pieces of this size: few calls, and memory that does not grow
// with the number of files.
constexpr size_t FlushSize = 64 * 1024;
// Finish overwrites exactly these 20 bytes in place, and it does so only when the real end time
// has the same length.
constexpr const char* EndTimeStandIn = "0000-00-00T00:00:00Z";

// A pugixml writer that appends to the caller's string, so printed elements go straight into
// FBuffer.
class TStringWriter : public pugi::xml_writer {
public:
  explicit TStringWriter(std::string& AOut) : FOut(AOut) {}
  void write(const void* AData, size_t ASize) override {
    FOut.append(static_cast<const char*>(AData), ASize);
  }

private:
  std::string& FOut;
};

// One element with its children, printed at the depth of the root's children.
void PrintElement(const pugi::xml_node& ANode, std::string& AOut) {
  TStringWriter Writer(AOut);
  // Depth 1 indents the element as a child of the dfxml root, which is written by hand and left
  // open so elements can follow one by one.
  ANode.print(Writer, "  ", pugi::format_indent, pugi::encoding_utf8, 1);
}

void AddText(pugi::xml_node AParent, const char* AName, const std::string& AText) {
  AParent.append_child(AName).text().set(AText.c_str());
}

void AddTime(pugi::xml_node AParent, const char* AName, int64_t ATime) {
  const std::string Text = TRecoveryReport::IsoTime(ATime);
  // An empty text means a zero or unprintable time, and the element is then left out rather than
  // written empty.
  if (!Text.empty()) AddText(AParent, AName, Text);
}

// Counter 0 gives "quenwick-report.xml" and counter 3 gives "quenwick-report[3].xml".
std::string NameWithCounter(int ACounter) {
  std::string Name = TRecoveryReport::BaseName;
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "[" + to_string(...).
  if (ACounter > 0) Name.append("[").append(std::to_string(ACounter)).append("]");
  return Name.append(".xml");
}
} // namespace

// ---- TSha256 ----

TSha256::TSha256() : FContext(EVP_MD_CTX_new()) {
  if (!FContext) throw Exception("[TSha256] Can't create a hash context");
  // The context is initialised here, so Update can be called straight after construction.
  Restart();
}

TSha256::~TSha256() {
  EVP_MD_CTX_free(FContext);
}

void TSha256::Restart() {
  if (EVP_DigestInit_ex(FContext, EVP_sha256(), nullptr) != 1)
    throw Exception("[TSha256] Can't start a SHA-256 hash");
}

void TSha256::Update(const void* AData, size_t ASize) {
  if (EVP_DigestUpdate(FContext, AData, ASize) != 1)
    throw Exception("[TSha256] Can't hash the data");
}

std::string TSha256::HexDigest() {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (EVP_DigestFinal_ex(FContext, Digest, &Length) != 1)
    throw Exception("[TSha256] Can't finish the hash");
  return LowerHex(Digest, Length);
}

// ---- TRecoveryReport ----

std::string TRecoveryReport::IsoTimeOfUnix(std::time_t ATime) {
  std::tm Utc{};
  // gmtime_r fails when the time overflows. Years outside 1..9999 are also refused, and the result
  // is empty.
  if (!::gmtime_r(&ATime, &Utc) || Utc.tm_year + 1900 < 1 || Utc.tm_year + 1900 > 9999) return {};
  char Text[32];
  std::strftime(Text, sizeof Text, "%Y-%m-%dT%H:%M:%SZ", &Utc);
  return Text;
}

std::string TRecoveryReport::IsoTime(int64_t ANtfsTime) {
  constexpr int64_t TicksPerSecond = 10000000;
  constexpr int64_t UnixEpochSeconds = 11644473600LL;
  if (ANtfsTime <= 0) return {};
  // For example, 116444736000000005 ticks is 11644473600 s, which gives Unix time 0, with a
  // remainder of 5 ticks. The result is "1970-01-01T00:00:00.0000005Z".
  std::string Text =
      IsoTimeOfUnix(static_cast<std::time_t>(ANtfsTime / TicksPerSecond - UnixEpochSeconds));
  const int64_t Fraction = ANtfsTime % TicksPerSecond;
  if (Text.empty() || Fraction == 0) return Text;
  char Digits[16];
  std::snprintf(Digits, sizeof Digits, ".%07lld", static_cast<long long>(Fraction));
  // The seven-digit fraction goes before the trailing 'Z'.
  Text.insert(Text.size() - 1, Digits);
  return Text;
}

TRecoveryReport::TRecoveryReport(int AFolderFd, const std::string& AFolderPath,
                                 const std::string& AProgram, const std::string& AVersion,
                                 const TReportSource& ASource) {
  // A name that is taken is never replaced, and a link by the name is never followed:
  // the report is a new file or none.
  for (int Counter = 0;; ++Counter) {
    const std::string Name = NameWithCounter(Counter);
    FPath = AFolderPath + Name;
    do {
      // O_CREAT|O_EXCL fails with EEXIST on any existing entry, including a link. That moves the
      // loop to the next counter, and an interrupted call is simply retried.
      FFd = ::openat(AFolderFd, Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0644);
    } while (FFd < 0 && errno == EINTR);
    if (FFd >= 0) break;
    if (errno != EEXIST || Counter >= 10000)
      throw TReportError("Cannot create the report " + FPath + ": " + std::strerror(errno));
  }

  FBuffer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dfxml xmlns=\"";
  FBuffer += DfxmlNamespace;
  FBuffer += "\" xmlns:qw=\"";
  FBuffer += OwnNamespace;
  FBuffer += "\" version=\"1.2.0\">\n";
  pugi::xml_document Head;
  pugi::xml_node Creator = Head.append_child("creator");
  Creator.append_attribute("version") = "1.0";
  AddText(Creator, "program", AProgram);
  AddText(Creator, "version", AVersion);
  pugi::xml_node Environment = Creator.append_child("execution_environment");
  AddText(Environment, "start_time", IsoTimeOfUnix(std::time(nullptr)));
  // The end time is known only at the end: the head is written now with a stand-in of
  // the same length, put right when the report is finished.
  AddText(Environment, "end_time", EndTimeStandIn);
  PrintElement(Creator, FBuffer);
  // A buffer offset equals the file offset only because nothing has been flushed yet, and the head
  // is the file's first bytes.
  FEndTimeOffset = static_cast<off_t>(FBuffer.find(EndTimeStandIn));
  pugi::xml_node Source = Head.append_child("source");
  AddText(Source, "image_filename", ASource.Image);
  // Partition 0 means the source is the volume itself, so no element is written.
  if (ASource.Partition > 0) AddText(Source, "qw:partition", std::to_string(ASource.Partition));
  if (ASource.HasSerial) {
    char Serial[24];
    // Always 16 upper-case hex digits, zero-padded.
    std::snprintf(Serial, sizeof Serial, "%016llX",
                  static_cast<unsigned long long>(ASource.VolumeSerial));
    AddText(Source, "qw:volume_serial", Serial);
  }
  PrintElement(Source, FBuffer);
  try {
    Flush();
  } catch (...) {
    // A report without even its head tells nothing: none is left.
    ::close(FFd);
    FFd = -1;
    ::unlinkat(AFolderFd, FPath.substr(AFolderPath.size()).c_str(), 0);
    throw;
  }
}

TRecoveryReport::~TRecoveryReport() {
  try {
    // Finish sets FFinished before it can throw, so a report that failed is not finished twice.
    // The descriptor may still be open, which the close below handles.
    Finish();
  } catch (const std::exception&) {
    // Said by whoever finished the recovery; a destructor has no one to tell.
  }
  if (FFd >= 0) ::close(FFd);
}

void TRecoveryReport::Put(const std::string& AText) {
  FBuffer += AText;
  // The buffer can pass FlushSize by up to one element before it is written.
  if (FBuffer.size() >= FlushSize) Flush();
}

void TRecoveryReport::Flush() {
  const char* P = FBuffer.data();
  size_t Left = FBuffer.size();
  while (Left > 0) {
    const ssize_t N = ::write(FFd, P, Left);
    if (N < 0 && errno == EINTR) continue;
    // A write of zero bytes is reported as ENOSPC, so the loop cannot spin without making
    // progress.
    if (N <= 0) {
      const int Error = N < 0 ? errno : ENOSPC;
      // The buffer is cleared even on failure, so a later Finish does not resend bytes that were
      // partly written.
      FBuffer.clear();
      throw TReportError("Cannot write the report " + FPath + ": " + std::strerror(Error));
    }
    P += N;
    Left -= static_cast<size_t>(N);
  }
  FBuffer.clear();
}

void TRecoveryReport::Add(const TReportFile& AFile) {
  // Files added after Finish are dropped silently.
  if (FFinished) return;
  pugi::xml_document Document;
  pugi::xml_node File = Document.append_child("fileobject");
  // XML 1.0 has no way to hold control characters, which a name from the disk may have:
  // they are written as the log shows them ("\x1b").
  AddText(File, "filename", EscapeControlChars(AFile.FileName));
  AddText(File, "filesize", std::to_string(AFile.FileSize));
  AddText(File, "inode", std::to_string(AFile.Record));
  AddTime(File, "mtime", AFile.ModificationTime);
  AddTime(File, "ctime", AFile.MftChangeTime);
  AddTime(File, "atime", AFile.AccessTime);
  AddTime(File, "crtime", AFile.CreationTime);
  AddText(File, "seq", std::to_string(AFile.Sequence));
  pugi::xml_node Hash = File.append_child("hashdigest");
  Hash.append_attribute("type") = "sha256";
  Hash.text().set(AFile.Sha256.c_str());
  char Share[32];
  // One decimal place: 12.345 is written as "12.3".
  std::snprintf(Share, sizeof Share, "%.1f", AFile.Overwritten);
  AddText(File, "qw:overwritten", Share);
  AddText(File, "qw:missing", AFile.Missing ? "true" : "false");
  std::string Text;
  PrintElement(File, Text);
  Put(Text);
}

void TRecoveryReport::Finish() {
  if (FFinished) return;
  // Set first, so both the destructor and a second call return at once even if a step below
  // throws.
  FFinished = true;
  FBuffer += "</dfxml>\n";
  Flush();
  const std::string End = IsoTimeOfUnix(std::time(nullptr));
  if (End.size() == std::strlen(EndTimeStandIn) &&
      ::pwrite(FFd, End.data(), End.size(), FEndTimeOffset) != static_cast<ssize_t>(End.size()))
    throw TReportError("Cannot write the report " + FPath + ": " + std::strerror(errno));
  const int Result = ::close(FFd);
  // errno is saved at once because the string building below may change it. EINTR from close is
  // not counted as a failure.
  const int Error = errno;
  FFd = -1;
  if (Result != 0 && Error != EINTR)
    throw TReportError("Cannot write the report " + FPath + ": " + std::strerror(Error));
}

// ---- TRecoveryReportLog ----

TRecoveryReportLog::TRecoveryReportLog(const std::string& ATargetDir,
                                       const TReportSource& ASource) {
  try {
    const TTargetFolder Root = TTargetFolder::OpenRoot(ATargetDir, true);
    const std::string Version = GetSelfApplicationVersion();
    FReport = std::make_unique<TRecoveryReport>(Root.Fd(), Root.Path(), "Quenwick",
                                                Version.empty() ? "unknown" : Version, ASource);
  } catch (const TReportError& E) {
    Fail(E.what());
  } catch (const std::exception& E) {
    Fail("Cannot create the report in " + ATargetDir + ": " + E.what());
  }
}

// Only the first failure is logged. The flag is set under the lock, but logging happens outside
// it.
void TRecoveryReportLog::Fail(const std::string& AText) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FFailed) return;
    FFailed = true;
  }
  ProgressEx::Detail(pdsError, AText);
}

bool TRecoveryReportLog::Failed() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FFailed;
}

void TRecoveryReportLog::TellFailure() {
  std::string Text;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FUntold.empty()) return;
    // Taken and cleared under the lock, so each failure is told once.
    Text = std::exchange(FUntold, std::string());
  }
  ProgressEx::Detail(pdsError, Text);
}

void TRecoveryReportLog::Add(const TItemInfo& AItem, const std::string& AFileName, int64_t ASize,
                             bool AMissing, const std::string& ASha256) {
  // A report that could not be created, or that has failed, takes nothing more.
  if (!FReport || Failed()) return;
  TReportFile File;
  File.FileName = AFileName;
  File.FileSize = ASize;
  File.Record = AItem.MFTNumber.Address();
  File.Sequence = AItem.Sequence;
  File.ModificationTime = AItem.ModificationTime;
  File.AccessTime = AItem.AccessTime;
  File.MftChangeTime = AItem.MftChangeTime;
  File.CreationTime = AItem.StdCreationTime;
  File.Overwritten = AItem.OverwritePercent;
  File.Missing = AMissing;
  File.Sha256 = ASha256;
  try {
    FReport->Add(File);
  } catch (const TReportError& E) {
    // Told by the recovery's own thread: the log is not to be written from this one.
    std::lock_guard<std::mutex> Guard(FLock);
    // The flag is set without logging. The message waits in FUntold for TellFailure, so later Adds
    // are skipped.
    FFailed = true;
    FUntold = E.what();
  }
}

std::string TRecoveryReportLog::Finish() {
  // A held-back Add failure is logged here. Because FFailed is then already set, a Finish failure
  // afterwards is not logged again.
  TellFailure();
  if (!FReport) return {};
  try {
    FReport->Finish();
  } catch (const TReportError& E) {
    Fail(E.what());
  }
  // The path is returned only when no step failed at any point.
  return Failed() ? std::string() : FReport->Path();
}
