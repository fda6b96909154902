#pragma once
// Writing recovered files under the target folder so that nothing already there can
// turn the recovery against the user: folders below the target are entered without
// following links, each file is written under a temporary name and only renamed to
// its final name once it is whole, and what is in the way (a link, a hard link, a
// FIFO) is replaced, never written through or opened.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <unordered_set>
#include <vector>

#include "foundation/uException.h"

// Why a folder on the way to a file could not be made or entered; the caller names
// the file it was for.
class TFolderError : public Exception {
public:
  using Exception::Exception;
};

// Why a file could not be written, with the system's error number: a full target
// (ENOSPC, EDQUOT) is told apart from other failures.
class TWriteError : public Exception {
public:
  TWriteError(const std::string& AMessage, int AError) : Exception(AMessage), Error(AError) {}
  int Error;
};

// An open folder; the descriptor is owned.
class TTargetFolder {
public:
  TTargetFolder() = default;
  ~TTargetFolder();
  TTargetFolder(TTargetFolder&& AOther) noexcept;
  TTargetFolder& operator=(TTargetFolder&& AOther) noexcept;
  TTargetFolder(const TTargetFolder&) = delete;
  TTargetFolder& operator=(const TTargetFolder&) = delete;

  // The target folder itself, made with every missing level when ACreate. It is the
  // user's own choice, so links on the way to it are followed. Raises a TFolderError
  // naming the folder and the cause; without ACreate a missing folder is not open.
  static TTargetFolder OpenRoot(const std::string& APath, bool ACreate);
  // A folder below this one, made when missing and ACreate; never through a link
  // (a link in the way raises a TFolderError naming it). Without ACreate a missing
  // folder is not open.
  TTargetFolder OpenChild(const std::string& AName, bool ACreate) const;

  bool IsOpen() const { return FFd >= 0; }
  int Fd() const { return FFd; }
  // The folder's path as the user reads it, ending with '/'.
  const std::string& Path() const { return FPath; }

  // What is at AName in this folder, links not followed.
  enum TEntry { teNone, teFile, teFolder, teOther };
  TEntry EntryAt(const std::string& AName) const;
  bool Exists(const std::string& AName) const { return EntryAt(AName) != teNone; }
  // The names of every entry in the folder now ("." and ".." aside).
  std::unordered_set<std::string> EntryNames() const;

  // Whether files without a name can be made here; learnt from the first try.
  bool TakesUnnamedFiles() const { return !FNoUnnamedFiles; }
  void RefusesUnnamedFiles() const { FNoUnnamedFiles = true; }

private:
  TTargetFolder(int AFd, std::string APath) : FFd(AFd), FPath(std::move(APath)) {}
  int FFd = -1;
  std::string FPath;
  mutable bool FNoUnnamedFiles = false;
};

// One file being written with no name in its folder (O_TMPFILE), or where the file
// system cannot, under a temporary name. It takes its final name only through Commit; a
// file that is abandoned (an error, a cancel) is removed, so no partial file ever
// carries a final name.
class TPendingFile {
public:
  // AShownPath names the file in error messages.
  TPendingFile(const TTargetFolder& AFolder, std::string AShownPath);
  ~TPendingFile();
  TPendingFile(const TPendingFile&) = delete;
  TPendingFile& operator=(const TPendingFile&) = delete;

  // Raises an Exception with the cause ("Cannot write file PATH: No space left on device").
  void Write(const void* AData, size_t ASize);
  // Closes the file and gives it the name AName: with AReplace whatever is there is
  // replaced (a link or a FIFO itself, not what it leads to); without it, an entry
  // that appeared meanwhile is left alone and the answer is false (the file stays
  // pending, to be committed under another name). Raises on any other failure.
  bool Commit(const std::string& AName, bool AReplace);
  const std::string& ShownPath() const { return FShownPath; }
  // Gives the file its access and modification times (NTFS times, 100 ns since 1601; 0
  // leaves one as it is); answers 0, or the system's error number.
  int SetTimes(int64_t AAccess, int64_t AModification);

private:
  void Close();
  void Discard() noexcept;
  // Gives the unnamed file the name AName in its folder; answers 0 or the error number.
  int LinkAs(const std::string& AName) const;
  bool CommitUnnamed(const std::string& AName, bool AReplace);

  const TTargetFolder& FFolder;
  std::string FShownPath;
  std::string FTempName; // empty while the file has no name
  int FFd = -1;
  bool FCommitted = false;
};
