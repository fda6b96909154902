#pragma once
// Puts recovered files into the target folder: the folders below it opened once each
// and never through a link, the user's rule for a name that is taken, each file
// written without a name (or under a temporary one) and named only when whole, and the
// source itself never replaced. What it does goes to the recovery log.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/uStreamEx.h"
#include "uHashQueue.h"
#include "uSourceGuard.h"
#include "uSupportTargetDirH.h"
#include "uTargetWriter.h"

// The times a recovered file is given: NTFS times (100 ns since 1601), 0 for one left as
// the system sets it.
struct TFileTimes {
  int64_t Modification = 0;
  int64_t Access = 0;
};

// What a file written whole became.
struct TWrittenFile {
  std::string RelativePath; // under the target folder, '/' between folders
  int64_t Size = 0;         // the bytes written
};

class TRecoveryWriter {
public:
  enum class TOutcome {
    Recovered,  // written whole
    Incomplete, // written, with bytes the source does not hold as zeros
    Skipped,    // the name was taken and the rule says to leave it
    Canceled,   // stopped by the user; nothing of it was kept
    NoSpace     // the target is full: nothing more will fit
  };

  // ATargetDir ends with '/'. ASource: the file the volume is read from, never replaced.
  TRecoveryWriter(std::string ATargetDir, TResolveConflictMode AMode, TFileId ASource);

  // Writes the ASize bytes of AData as AName in the folders AFolders below the target
  // (names already cleaned); AMissing of them lie beyond the end of the source. The file
  // gets ATimes (a failure only warns). AWritten, when given, learns where a file that
  // was written (Recovered or Incomplete) went and its size. Raises an Exception naming
  // the file and the cause when it cannot be written. AOnHashed, when given, gets what a
  // file written became and the SHA-256 of its bytes (in lower-case hex), hashed as they
  // were written, on the thread that hashes; in the order the files were written.
  using TOnHashed = std::function<void(const TWrittenFile& AWritten, const std::string& ASha256)>;
  TOutcome Write(const std::vector<std::string>& AFolders, const std::string& AName,
                 IStreamEx& AData, int64_t ASize, int64_t AMissing, const TFileTimes& ATimes = {},
                 TWrittenFile* AWritten = nullptr, TOnHashed AOnHashed = nullptr);
  // Returns once every AOnHashed has run; raises what one of them raised.
  void WaitForHashes();
  // Whether the rule "Don't save" would skip AName, known before the source is read.
  bool SkipsExisting(const std::vector<std::string>& AFolders, const std::string& AName);
  // The file as the log names it.
  std::string PathOf(const std::vector<std::string>& AFolders, const std::string& AName) const;

  // A name read from the disk made safe as one file name.
  static std::string CleanFileName(const std::string& AName);
  // A folder name read from the disk made safe: as a file name, and no control characters.
  static std::string CleanFolderName(const std::string& AName);

private:
  // A folder below the target, with the names it holds: read once when it is opened,
  // then kept up with what this recovery writes, so that choosing a name costs no look
  // into the folder per file (in a folder of many thousands, a look that finds nothing
  // searches the folder's index each time). A name taken meanwhile by somebody else is
  // still found when the file is given its name.
  struct TOpenFolder {
    TTargetFolder Folder;
    std::unordered_set<std::string> Names;
    bool Holds(const std::string& AName) const { return Names.count(AName) != 0; }
  };
  // The folder at AFolders below the target, opened once per recovery; one that is
  // not open when it is missing and ACreate is false.
  TOpenFolder& Folder(const std::vector<std::string>& AFolders, bool ACreate,
                      const std::string& AForFile);

  std::string FTargetDir;
  TResolveConflictMode FMode;
  TFileId FSource;
  std::map<std::vector<std::string>, TOpenFolder> FFolders;
  std::vector<uint8_t> FBlock;
  std::unique_ptr<THashQueue> FHashes; // made for the first file to hash
};
