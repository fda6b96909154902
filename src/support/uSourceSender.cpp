/*
 * Builds ZIP archives with libzip in the temporary folder and opens a mail message with them
 * attached. A packet owns its items. Each item's archive is opened by the outermost BeginUpdate,
 * filled by AddFiles or AddFile, and written to disk only by the matching EndUpdate. During that
 * write, libzip callbacks report compression on the shared progress sink and let its cancel flag
 * stop the write. SendPacket builds the xdg-email argument vector with MailCommand, starts the
 * program without a shell and waits for it to exit.
 */
#include "uSourceSender.h"

#include <dirent.h>
#include <fnmatch.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "foundation/uException.h"
#include "progress/uProgress.h"

extern char** environ;

namespace {
// Ends a progress report on every path out of a scope, as the sinks expect.
class TProgressClose {
public:
  explicit TProgressClose(IProgress& AProgress) : FProgress(AProgress) {}
  ~TProgressClose() { FProgress.CloseProgress(); }
  TProgressClose(const TProgressClose&) = delete;
  TProgressClose& operator=(const TProgressClose&) = delete;

private:
  IProgress& FProgress;
};

std::string ZipError(zip* AArchive) {
  return zip_strerror(AArchive);
}

struct TCompressState {
  const std::vector<std::string>* Names;
};

// AProgress runs from 0.0 to 1.0 over the whole archive while zip_close writes it.
void OnCompress(zip*, double AProgress, void* AState) {
  const auto* State = static_cast<TCompressState*>(AState);
  IProgress& Progress = *SharedProgress();
  if (!State->Names->empty()) {
    // libzip reports the whole archive; the file under way is the share reached.
    const size_t Count = State->Names->size();
    // With Count 4, a progress of 0.6 gives 2.4 and so the third name. A progress of 1.0 gives 4,
    // clamped to index 3, the last name, and a negative progress gives index 0.
    const size_t Index =
        std::min(Count - 1, static_cast<size_t>(std::max(0.0, AProgress) * double(Count)));
    Progress.ShowMessage("Compressing file " + (*State->Names)[Index]);
  }
  // Scaled to the 0 to 100 range that the callers start the progress with.
  Progress.DoProgress(static_cast<int64_t>(std::nearbyint(AProgress * 100.0)));
}

int OnCancel(zip*, void*) {
  // A nonzero answer makes libzip stop writing; zip_close then fails and EndUpdate throws.
  return SharedProgress()->IsCanceled() ? 1 : 0;
}

void FreeState(void* AState) {
  // libzip calls this when it drops the progress callback, so the state allocated in BeginUpdate
  // is freed together with the archive handle.
  delete static_cast<TCompressState*>(AState);
}
} // namespace

TSendSourceItem::TSendSourceItem(std::string AName) : FName(std::move(AName)) {}

// An archive still open was never written: its changes are dropped, and any file under FName is
// removed.
TSendSourceItem::~TSendSourceItem() {
  if (FArchive) {
    Discard();
    ::unlink(FName.c_str());
  }
}

void TSendSourceItem::Discard() {
  zip_discard(FArchive);
  FArchive = nullptr;
  FAdded.clear();
}

void TSendSourceItem::BeginUpdate() {
  // Nested calls only count up; the outermost call opens the archive, and the matching EndUpdate
  // writes it.
  if (FUpdateCounter == 0) {
    int Error = 0;
    // libzip writes a temporary file beside FName and renames it over FName on close,
    // so whatever stood under that name is replaced, never written through.
    FArchive = zip_open(FName.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &Error);
    if (!FArchive) {
      zip_error_t Info;
      zip_error_init_with_code(&Info, Error);
      const std::string Text = zip_error_strerror(&Info);
      zip_error_fini(&Info);
      throw Exception("Cannot create the archive " + FName + ": " + Text);
    }
    // Progress is reported whenever it advances by at least 1%. The state points at FAdded, so the
    // messages name the files added since the archive was opened.
    zip_register_progress_callback_with_state(FArchive, 0.01, OnCompress, FreeState,
                                              new TCompressState{&FAdded});
    zip_register_cancel_callback_with_state(FArchive, OnCancel, nullptr, nullptr);
  }
  ++FUpdateCounter;
}

void TSendSourceItem::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored.
  if (FUpdateCounter <= 0) {
    FUpdateCounter = 0;
    return;
  }
  if (--FUpdateCounter > 0 || !FArchive) return;
  if (zip_close(FArchive) != 0) {
    // The error text is read before Discard frees the handle; after a failed zip_close the archive
    // is still open and has to be discarded.
    const std::string Text = ZipError(FArchive);
    Discard();
    throw Exception("Cannot write the archive " + FName + ": " + Text);
  }
  FArchive = nullptr;
  FAdded.clear();
}

void TSendSourceItem::AddMatching(const std::string& ADir, const std::string& AFileMask) {
  BeginUpdate();
  try {
    std::vector<std::string> Names;
    {
      std::unique_ptr<DIR, int (*)(DIR*)> Dir(::opendir(ADir.c_str()), ::closedir);
      if (!Dir) throw Exception("Cannot read the folder " + ADir + ": " + std::strerror(errno));
      while (const dirent* Entry = ::readdir(Dir.get())) {
        const std::string Name = Entry->d_name;
        if (Name == "." || Name == "..") continue;
        // FNM_PERIOD lets a leading dot match only a literal dot, so "*" skips hidden files.
        if (::fnmatch(AFileMask.c_str(), Name.c_str(), FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
        struct stat Info {};
        const std::string Path = (std::filesystem::path(ADir) / Name).string();
        // stat follows symbolic links, so a link to a regular file is added; folders and other
        // kinds of entry are skipped.
        if (::stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode)) Names.push_back(Name);
      }
    }
    // Sorting gives the entries a fixed byte order, whatever order the folder lists them in.
    std::sort(Names.begin(), Names.end());
    for (const std::string& Name : Names) {
      const std::string Path = (std::filesystem::path(ADir) / Name).string();
      // libzip reads the file's data when the archive is written, not at this point.
      zip_source_t* Source = zip_source_file(FArchive, Path.c_str(), 0, -1);
      if (!Source) throw Exception("Cannot add " + Path + ": " + ZipError(FArchive));
      if (zip_file_add(FArchive, Name.c_str(), Source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
        // A source that zip_file_add rejects still belongs to the caller; on success the archive
        // owns it.
        zip_source_free(Source);
        throw Exception("Cannot add " + Path + ": " + ZipError(FArchive));
      }
      FAdded.push_back(Name);
    }
  } catch (...) {
    // Keeps the update count balanced. When this was the outermost update, the archive is written
    // with the files added before the failure, and an exception from that write replaces the
    // original one.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TSendSourceItem::AddFiles(const std::string& ADir, const std::string& AFileMask) {
  IProgress& Progress = *SharedProgress();
  Progress.StartProgress("Adding files...", 100);
  TProgressClose Close(Progress);
  AddMatching(ADir, AFileMask);
}

void TSendSourceItem::AddFile(const std::string& AFileName) {
  IProgress& Progress = *SharedProgress();
  Progress.StartProgress("Add files...", 100);
  TProgressClose Close(Progress);
  const std::filesystem::path Path(AFileName);
  // A name without a folder is looked up in the current folder. The name itself is the mask, so
  // "data.TXT" also matches "DATA.txt", and wildcard characters in it act as a pattern.
  AddMatching(Path.parent_path().empty() ? "." : Path.parent_path().string(),
              Path.filename().string());
}

TSendSourcePacket::TSendSourcePacket() {
  std::error_code Error;
  std::filesystem::path Temp = std::filesystem::temp_directory_path(Error);
  if (Error) Temp = "/tmp";
  FTempPath = Temp.string();
  if (FTempPath.empty() || FTempPath.back() != '/') FTempPath += '/';
}

TSendSourceItem& TSendSourcePacket::AddItem(const std::string& AName) {
  // "src" gives "/tmp/src.zip" when the temporary folder is /tmp; no file exists until the item's
  // archive is written.
  FItems.push_back(std::make_unique<TSendSourceItem>(FTempPath + AName + ".zip"));
  return *FItems.back();
}

std::unique_ptr<TSendSourcePacket> SourceSender::CreatePacket() {
  return std::make_unique<TSendSourcePacket>();
}

std::vector<std::string> SourceSender::MailCommand(const TSendSourcePacket& APacket,
                                                   const std::string& email,
                                                   const std::string& wSubject,
                                                   const std::string& wBody) {
  // For one item the result is xdg-email --utf8 --subject S --body B --attach /tmp/src.zip,
  // followed by the address, which comes last.
  std::vector<std::string> Args = {"xdg-email", "--utf8", "--subject", wSubject, "--body", wBody};
  for (int32_t i = 0; i < APacket.GetItemCount(); ++i) {
    Args.push_back("--attach");
    Args.push_back(APacket.GetItem(i).GetFileName());
  }
  Args.push_back(email);
  return Args;
}

bool SourceSender::SendPacket(const TSendSourcePacket& APacket, const std::string& email,
                              const std::string& wSubject, const std::string& wBody) {
  // An empty packet returns before any progress is started.
  if (APacket.GetItemCount() == 0) return false;
  IProgress& Progress = *SharedProgress();
  Progress.StartProgress("Preparing for sending source files...", 0);
  TProgressClose Close(Progress);
  try {
    // An address read as an option would change what the mail program does.
    if (email.empty() || email[0] == '-') throw Exception("Not a mail address: " + email);
    const std::vector<std::string> Args = MailCommand(APacket, email, wSubject, wBody);
    std::vector<char*> Argv;
    for (const std::string& Arg : Args)
      Argv.push_back(const_cast<char*>(Arg.c_str()));
    Argv.push_back(nullptr);

    // The desktop's mail program has no session to open or close; the messages keep
    // the steps the user may see.
    Progress.ShowMessage("connecting to mail server...");
    Progress.ShowMessage("sending...");
    pid_t Child = 0;
    // posix_spawnp searches PATH and returns an error number instead of setting errno.
    if (const int Error = ::posix_spawnp(&Child, Argv[0], nullptr, nullptr, Argv.data(), environ))
      throw Exception(std::string("Cannot start the mail program xdg-email: ") +
                      std::strerror(Error));
    int Status = 0;
    while (::waitpid(Child, &Status, 0) < 0)
      if (errno != EINTR)
        throw Exception(std::string("Lost the mail program: ") + std::strerror(errno));
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
      throw Exception("The mail program could not prepare the message (xdg-email " +
                      (WIFEXITED(Status) ? "exit status " + std::to_string(WEXITSTATUS(Status))
                                         : std::string("was stopped")) +
                      ")");
    Progress.ShowMessage("disconnecting from mail server...");
    Progress.ShowMessage("Sending completed.");
    return true;
  } catch (const std::exception& E) {
    // Only failures derived from std::exception reach the progress sink; TProgressClose still
    // closes the progress after the rethrow.
    Progress.ShowError(E.what());
    throw;
  }
}
