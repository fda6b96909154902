#pragma once
// The proof of a recovery: "quenwick-report.xml" in the target folder, in DFXML (the
// XML that fiwalk and The Sleuth Kit write), with the program, the source and one
// <fileobject> per file written: its name under the target, size, record, times and
// the SHA-256 of the bytes written. Fields DFXML has no element for are in our own
// namespace. Each file's element goes to the disk as it comes, so a recovery of any
// size holds only one of them in memory, and a recovery cut short still leaves a
// report of what it wrote.
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

#include "foundation/uException.h"

struct evp_md_ctx_st;

// SHA-256 of a stream of bytes, fed as they are written.
class TSha256 {
public:
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;
  void Restart();
  void Update(const void* AData, size_t ASize);
  // The digest in lower-case hex; the hash is to be restarted after it.
  std::string HexDigest();

private:
  evp_md_ctx_st* FContext;
};

// Where the files of a report came from.
struct TReportSource {
  std::string Image;         // the image file or device the volume was read from
  int Partition = 0;         // its partition; 0 when the source is the volume itself
  bool HasSerial = false;    // the volume serial number could be read
  uint64_t VolumeSerial = 0; // the 8 bytes at 0x48 of the volume's boot sector
};

// One file the recovery wrote.
struct TReportFile {
  std::string FileName; // its path under the target folder, '/' between folders
  int64_t FileSize = 0;
  int64_t Record = 0;
  uint16_t Sequence = 0;
  // NTFS times (100 ns since 1601); 0 when the record had none.
  int64_t ModificationTime = 0;
  int64_t AccessTime = 0;
  int64_t MftChangeTime = 0;
  int64_t CreationTime = 0;
  double Overwritten = 0; // percent of its clusters other files took
  bool Missing = false;   // some bytes were read as zeros: the source no longer held them
  std::string Sha256;     // of the bytes written, lower-case hex
};

class TReportError : public Exception {
public:
  using Exception::Exception;
};

class TRecoveryReport {
public:
  static constexpr const char* BaseName = "quenwick-report";
  static constexpr const char* DfxmlNamespace =
      "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";
  static constexpr const char* OwnNamespace = "urn:x-quenwick:dfxml";

  // Creates the report in the folder AFolderFd (shown as AFolderPath, ending with '/'):
  // quenwick-report.xml, or quenwick-report[1].xml and so on when that name is taken;
  // never an existing entry, never through a link. Writes the head: the creator with
  // AProgram and AVersion and the start time, and the source. Raises TReportError.
  TRecoveryReport(int AFolderFd, const std::string& AFolderPath, const std::string& AProgram,
                  const std::string& AVersion, const TReportSource& ASource);
  // A report not finished is finished here, its failure left unsaid.
  ~TRecoveryReport();
  TRecoveryReport(const TRecoveryReport&) = delete;
  TRecoveryReport& operator=(const TRecoveryReport&) = delete;

  // Each raises TReportError naming the report and the cause.
  void Add(const TReportFile& AFile);
  // The end time and the closing tags; the report is whole after it.
  void Finish();
  const std::string& Path() const { return FPath; }

  // An NTFS time as ISO 8601 UTC ("2024-05-01T10:00:00Z", with the 100 ns fraction when
  // it is not 0); empty for 0 and for times the format cannot show.
  static std::string IsoTime(int64_t ANtfsTime);
  static std::string IsoTimeOfUnix(std::time_t ATime);

private:
  void Put(const std::string& AText);
  void Flush();

  int FFd = -1;
  std::string FPath;
  std::string FBuffer;
  off_t FEndTimeOffset = 0;
  bool FFinished = false;
};

struct TItemInfo;

// The report as a recovery keeps it: made in the target folder when the recovery
// starts, each file written added, finished at the end however the recovery ended. Its
// first failure goes to the recovery log as an error; the report then takes no more.
// Files are added on the thread that hashes them; the log hears of a failure there
// through TellFailure, on the recovery's own thread.
class TRecoveryReportLog {
public:
  TRecoveryReportLog(const std::string& ATargetDir, const TReportSource& ASource);
  // AItem written as AFileName (under the target), ASize bytes hashing to ASha256;
  // AMissing: some of them were written as zeros. Any one thread may add.
  void Add(const TItemInfo& AItem, const std::string& AFileName, int64_t ASize, bool AMissing,
           const std::string& ASha256);
  // Tells the recovery log of a failure to add a file, once.
  void TellFailure();
  // The report's path, or empty when it could not be made or written whole. Every Add
  // must have returned.
  std::string Finish();
  bool Failed() const;

private:
  void Fail(const std::string& AText);

  std::unique_ptr<TRecoveryReport> FReport;
  mutable std::mutex FLock;
  bool FFailed = false;
  std::string FUntold; // a failure of Add the log has not heard of yet
};
