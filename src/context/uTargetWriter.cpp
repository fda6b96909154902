#include "uTargetWriter.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Cause(int AError) {
  return std::strerror(AError);
}

// The temporary names are ours, short and hidden, so they fit any name limit and
// nobody takes one for a recovered file.
std::string NextTempName() {
  static std::atomic<uint32_t> Counter{0};
  static const long Pid = static_cast<long>(::getpid());
  char Name[64];
  std::snprintf(Name, sizeof Name, ".quenwick-%ld-%u.part", Pid, Counter.fetch_add(1));
  return Name;
}

} // namespace

// ---- TTargetFolder ----

TTargetFolder::~TTargetFolder() {
  if (FFd >= 0) ::close(FFd);
}

TTargetFolder::TTargetFolder(TTargetFolder&& AOther) noexcept
    : FFd(AOther.FFd), FPath(std::move(AOther.FPath)) {
  AOther.FFd = -1;
}

TTargetFolder& TTargetFolder::operator=(TTargetFolder&& AOther) noexcept {
  if (this != &AOther) {
    if (FFd >= 0) ::close(FFd);
    FFd = AOther.FFd;
    FPath = std::move(AOther.FPath);
    AOther.FFd = -1;
  }
  return *this;
}

TTargetFolder TTargetFolder::OpenRoot(const std::string& APath, bool ACreate) {
  std::string Shown = APath.empty() ? std::string("./") : APath;
  if (Shown.back() != '/') Shown += '/';
  if (ACreate && !APath.empty()) {
    std::error_code Ec;
    std::filesystem::create_directories(APath, Ec);
    if (Ec) throw TFolderError("cannot create folder " + Shown + ": " + Ec.message());
  }
  int Fd;
  do {
    Fd = ::open(APath.empty() ? "." : APath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (Fd < 0 && errno == EINTR);
  if (Fd < 0) {
    if (!ACreate && errno == ENOENT) return TTargetFolder();
    throw TFolderError("cannot open folder " + Shown + ": " + Cause(errno));
  }
  return TTargetFolder(Fd, Shown);
}

TTargetFolder TTargetFolder::OpenChild(const std::string& AName, bool ACreate) const {
  const std::string Shown = FPath + AName + "/";
  if (ACreate && ::mkdirat(FFd, AName.c_str(), 0777) != 0 && errno != EEXIST)
    throw TFolderError("cannot create folder " + Shown + ": " + Cause(errno));
  int Fd;
  do {
    Fd = ::openat(FFd, AName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (Fd < 0 && errno == EINTR);
  if (Fd >= 0) return TTargetFolder(Fd, Shown);
  const int Error = errno;
  switch (EntryAt(AName)) {
  case teNone:
    if (!ACreate) return TTargetFolder();
    break;
  case teOther: {
    struct stat St {};
    if (::fstatat(FFd, AName.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(St.st_mode))
      throw TFolderError("the folder " + FPath + AName + " is a symbolic link");
    throw TFolderError(FPath + AName + " is in the way and is not a folder");
  }
  case teFile:
    throw TFolderError(FPath + AName + " is in the way and is not a folder");
  case teFolder:
    break;
  }
  throw TFolderError("cannot open folder " + Shown + ": " + Cause(Error));
}

TTargetFolder::TEntry TTargetFolder::EntryAt(const std::string& AName) const {
  struct stat St {};
  if (::fstatat(FFd, AName.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) return teNone;
  if (S_ISREG(St.st_mode)) return teFile;
  if (S_ISDIR(St.st_mode)) return teFolder;
  return teOther;
}

std::unordered_set<std::string> TTargetFolder::EntryNames() const {
  std::unordered_set<std::string> Names;
  // A descriptor of its own: the directory stream owns and closes it.
  const int Fd = ::openat(FFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) throw TFolderError("cannot read folder " + FPath + ": " + Cause(errno));
  DIR* Dir = ::fdopendir(Fd);
  if (!Dir) {
    const int Error = errno;
    ::close(Fd);
    throw TFolderError("cannot read folder " + FPath + ": " + Cause(Error));
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> Closer(Dir, ::closedir);
  while (const dirent* Entry = ::readdir(Dir)) {
    const std::string Name = Entry->d_name;
    if (Name != "." && Name != "..") Names.insert(Name);
  }
  return Names;
}

// ---- TPendingFile ----

TPendingFile::TPendingFile(const TTargetFolder& AFolder, std::string AShownPath)
    : FFolder(AFolder), FShownPath(std::move(AShownPath)) {
  // A file with no name is nobody's to see or take until it is whole, and linking it
  // under its name later costs the folder one entry instead of a temporary one, a
  // rename and a removal.
  if (FFolder.TakesUnnamedFiles()) {
    do {
      FFd = ::openat(FFolder.Fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    } while (FFd < 0 && errno == EINTR);
    if (FFd >= 0) return;
    const int Error = errno;
    // File systems without O_TMPFILE say so in one of these ways.
    if (Error != EOPNOTSUPP && Error != EISDIR && Error != EINVAL && Error != ENOENT)
      throw TWriteError("Cannot create file " + FShownPath + ": " + Cause(Error), Error);
    FFolder.RefusesUnnamedFiles();
  }
  // Never an existing entry, never through a link: a name of our own made anew.
  for (int Attempt = 0;; ++Attempt) {
    FTempName = NextTempName();
    do {
      FFd = ::openat(FFolder.Fd(), FTempName.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (FFd < 0 && errno == EINTR);
    if (FFd >= 0) return;
    const int Error = errno;
    if (Error != EEXIST || Attempt >= 100)
      throw TWriteError("Cannot create file " + FShownPath + ": " + Cause(Error), Error);
  }
}

TPendingFile::~TPendingFile() {
  Discard();
}

void TPendingFile::Discard() noexcept {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  if (!FCommitted && !FTempName.empty()) ::unlinkat(FFolder.Fd(), FTempName.c_str(), 0);
  FTempName.clear();
}

void TPendingFile::Write(const void* AData, size_t ASize) {
  auto P = static_cast<const uint8_t*>(AData);
  while (ASize > 0) {
    const ssize_t N = ::write(FFd, P, ASize);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      const int Error = N < 0 ? errno : ENOSPC;
      throw TWriteError("Cannot write file " + FShownPath + ": " + Cause(Error), Error);
    }
    P += N;
    ASize -= static_cast<size_t>(N);
  }
}

int TPendingFile::SetTimes(int64_t AAccess, int64_t AModification) {
  constexpr int64_t TicksPerSecond = 10000000;
  constexpr int64_t UnixEpochSeconds = 11644473600LL;
  auto TimeOf = [](int64_t ATime) {
    timespec T{};
    if (ATime <= 0) {
      T.tv_nsec = UTIME_OMIT;
    } else {
      T.tv_sec = static_cast<time_t>(ATime / TicksPerSecond - UnixEpochSeconds);
      T.tv_nsec = static_cast<long>(ATime % TicksPerSecond * 100);
    }
    return T;
  };
  const timespec Times[2] = {TimeOf(AAccess), TimeOf(AModification)};
  if (FFd < 0) return EBADF;
  return ::futimens(FFd, Times) == 0 ? 0 : errno;
}

void TPendingFile::Close() {
  if (FFd < 0) return;
  // A full disk or a quota often shows only when the data is flushed.
  const int Result = ::close(FFd);
  const int Error = errno;
  FFd = -1;
  if (Result != 0 && Error != EINTR)
    throw TWriteError("Cannot write file " + FShownPath + ": " + Cause(Error), Error);
}

int TPendingFile::LinkAs(const std::string& AName) const {
  // AT_EMPTY_PATH links the descriptor itself, for those who hold CAP_DAC_READ_SEARCH
  // (who reads a raw device mostly does); through /proc the link needs no privilege but
  // costs a walk of /proc for every file. Once refused, the first is not tried again.
  static std::atomic<bool> EmptyPathRefused{false};
  if (!EmptyPathRefused.load(std::memory_order_relaxed)) {
    if (::linkat(FFd, "", FFolder.Fd(), AName.c_str(), AT_EMPTY_PATH) == 0) return 0;
    const int Error = errno;
    if (Error != EPERM && Error != ENOENT && Error != EINVAL) return Error;
    EmptyPathRefused.store(true, std::memory_order_relaxed);
  }
  const std::string Self = "/proc/self/fd/" + std::to_string(FFd);
  return ::linkat(AT_FDCWD, Self.c_str(), FFolder.Fd(), AName.c_str(), AT_SYMLINK_FOLLOW) == 0
             ? 0
             : errno;
}

bool TPendingFile::CommitUnnamed(const std::string& AName, bool AReplace) {
  if (AReplace) {
    // A link cannot replace an entry: the file takes a temporary name of its own and is
    // renamed over what is there, as a named one is.
    for (int Attempt = 0; FTempName.empty(); ++Attempt) {
      const std::string Temp = NextTempName();
      const int Error = LinkAs(Temp);
      if (Error == 0)
        FTempName = Temp;
      else if (Error != EEXIST || Attempt >= 100)
        throw TWriteError("Cannot write file " + FShownPath + ": " + Cause(Error), Error);
    }
    return Commit(AName, AReplace);
  }
  const int Error = LinkAs(AName);
  if (Error == EEXIST) return false;
  if (Error != 0) throw TWriteError("Cannot write file " + FShownPath + ": " + Cause(Error), Error);
  // A failure that shows only on closing (a full disk over the network) takes back the
  // name just given.
  try {
    Close();
  } catch (const TWriteError&) {
    ::unlinkat(FFolder.Fd(), AName.c_str(), 0);
    throw;
  }
  FCommitted = true;
  return true;
}

bool TPendingFile::Commit(const std::string& AName, bool AReplace) {
  if (FTempName.empty() && FFd >= 0) return CommitUnnamed(AName, AReplace);
  Close();
  const int Dir = FFolder.Fd();
  if (AReplace) {
    // rename replaces the entry itself: a link, a hard link's name or a FIFO in the
    // way is swapped for the new file, and what it led to is left as it was.
    if (::renameat(Dir, FTempName.c_str(), Dir, AName.c_str()) != 0)
      throw Exception("Cannot write file " + FShownPath + ": " + Cause(errno));
  } else {
    if (::renameat2(Dir, FTempName.c_str(), Dir, AName.c_str(), RENAME_NOREPLACE) != 0) {
      const int Error = errno;
      if (Error == EEXIST) return false;
      if (Error != EINVAL && Error != ENOSYS)
        throw Exception("Cannot write file " + FShownPath + ": " + Cause(Error));
      // File systems without an atomic "no replace" rename (some FUSE ones): a hard
      // link fails on an existing name in the same way.
      if (::linkat(Dir, FTempName.c_str(), Dir, AName.c_str(), 0) != 0) {
        const int LinkError = errno;
        if (LinkError == EEXIST) return false;
        if (FFolder.Exists(AName)) return false;
        if (::renameat(Dir, FTempName.c_str(), Dir, AName.c_str()) != 0)
          throw Exception("Cannot write file " + FShownPath + ": " + Cause(errno));
      } else {
        ::unlinkat(Dir, FTempName.c_str(), 0);
      }
    }
  }
  FCommitted = true;
  FTempName.clear();
  return true;
}
