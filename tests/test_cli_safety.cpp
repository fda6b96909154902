// quenwick-cli against a user's slips and a hostile disk: the source is never written
// through the target, nothing in the target is turned against the user, no partial
// file carries a final name, and every run reports what really happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string Text(const TBytes& ABytes) {
  return std::string(ABytes.begin(), ABytes.end());
}

TBytes Icat(const std::string& AImage, int64_t ARecord) {
  return RunCommand("icat " + Quote(AImage) + " " + std::to_string(ARecord));
}

std::string Summary(int ARecovered, int AFailed, int ASkipped) {
  return std::to_string(ARecovered) + " recovered, " + std::to_string(AFailed) + " failed, " +
         std::to_string(ASkipped) + " skipped";
}

bool Contains(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// Every entry below ARoot by its relative path with its kind ('d', 'f', 'l', 'p' for a
// FIFO, '?'); links are not followed. The reports recoveries leave in their target folder
// are left out.
std::map<std::string, char> TreeOf(const std::string& ARoot) {
  std::map<std::string, char> Out;
  for (const auto& E : fs::recursive_directory_iterator(ARoot)) {
    const std::string Name = E.path().filename().string();
    if (Name.rfind("quenwick-report", 0) == 0 && E.path().extension() == ".xml") continue;
    const auto S = E.symlink_status();
    Out[fs::relative(E.path(), ARoot).string()] = fs::is_symlink(S)        ? 'l'
                                                  : fs::is_directory(S)    ? 'd'
                                                  : fs::is_regular_file(S) ? 'f'
                                                  : fs::is_fifo(S)         ? 'p'
                                                                           : '?';
  }
  return Out;
}

// The sample volume's deleted files as the scan lists them: record, group and name.
struct TListed {
  int64_t Record;
  std::string Group, Name;
};

std::vector<TListed> ListedOn(const std::string& AImage) {
  const auto R = RunCli("scan --json " + Quote(AImage));
  EXPECT_EQ(R.Code, 0) << R.Err;
  std::vector<TListed> Out;
  const auto Document = nlohmann::json::parse(R.Out);
  for (const auto& G : Document.at("groups"))
    for (const auto& F : G.at("files"))
      Out.push_back({F.at("record").get<int64_t>(), G.at("name").get<std::string>(),
                     F.at("name").get<std::string>()});
  return Out;
}

// ---- 1: the target on a mount of the source image ----

TEST(CliSafety, TargetInsideAMountOfTheSourceImageIsRefused) {
  if (const std::string Why = MountsUnavailable(); !Why.empty())
    GTEST_SKIP() << "mounting the source image needs root, ntfs-3g and /dev/fuse: " << Why;
  for (const bool Loop : {false, true}) {
    SCOPED_TRACE(Loop ? "ntfs-3g on a loop device over the image" : "ntfs-3g on the image file");
    TTempDir Dir;
    const std::string Image = Dir.Path + "/sample.img";
    fs::copy_file(FixturePath("sample.img"), Image);
    std::string Before, After;
    {
      // Writable, as a user would have it: only the refusal keeps the volume whole.
      TImageMount Mount;
      const std::string Why =
          Loop ? Mount.NtfsThroughLoop(Image, false) : Mount.NtfsOnFile(Image, false);
      if (!Why.empty()) GTEST_SKIP() << "mounting the source image: " << Why;
      const auto Listing = RunCli("scan --json " + Quote(Image));
      Before = Listing.Out;
      const std::string Target = Mount.Point() + "/Recovered";
      const auto R = RunCli("recover " + Quote(Image) + " --to " + Quote(Target));
      EXPECT_EQ(R.Code, 2) << R.Out;
      EXPECT_EQ(R.Out, "");
      EXPECT_TRUE(Contains(R.Err, "lies on the source volume")) << R.Err;
      EXPECT_FALSE(fs::exists(Target));
      // The loop device itself as the source is the same volume.
      if (Loop) {
        const auto ByDevice = RunCli("recover " + Quote(Mount.Loop()) + " --to " + Quote(Target));
        EXPECT_EQ(ByDevice.Code, 2) << ByDevice.Out;
      }
    }
    After = RunCli("scan --json " + Quote(Image)).Out;
    EXPECT_EQ(After, Before);
    const auto Files = ListedOn(Image);
    EXPECT_EQ(Files.size(), 12u);
    for (const auto& F : Files)
      EXPECT_EQ(Icat(Image, F.Record), Icat(FixturePath("sample.img"), F.Record)) << F.Name;
  }
}

// ---- 2: the source image where a recovered file goes ----

TEST(CliSafety, SourceImageWhereARecoveredFileGoesIsNeverReplaced) {
  const std::string Original = FixturePath("sample.img");
  const TBytes Image = ReadFileBytes(Original);
  const auto Files = ListedOn(Original);
  ASSERT_EQ(Files.size(), 12u);
  // Under the recovered file's name, or as a hard link of that name to the image.
  for (const bool HardLink : {false, true}) {
    SCOPED_TRACE(HardLink ? "a hard link to the image" : "the image itself");
    for (const char* Conflict : {"overwrite", "rename"}) {
      SCOPED_TRACE(Conflict);
      TTempDir Dir;
      fs::create_directories(Dir.Path + "/Mail");
      const std::string InTheWay = Dir.Path + "/Mail/plain.eml";
      const std::string Source = HardLink ? Dir.Path + "/disk.img" : InTheWay;
      fs::copy_file(Original, Source);
      if (HardLink) fs::create_hard_link(Source, InTheWay);
      const auto R = RunCli("recover " + Quote(Source) + " --to " + Quote(Dir.Path) +
                            " --conflict " + Conflict);
      EXPECT_EQ(ReadFileBytes(Source), Image);
      EXPECT_EQ(ReadFileBytes(InTheWay), Image);
      const auto Log = Lines(R.Out);
      ASSERT_FALSE(Log.empty()) << R.Err;
      if (std::string(Conflict) == "overwrite") {
        EXPECT_EQ(R.Code, 1);
        EXPECT_EQ(std::count(Log.begin(), Log.end(),
                             "Error: Cannot write file " + InTheWay +
                                 ": it is the source being recovered from"),
                  1)
            << R.Out;
        EXPECT_EQ(Log.back(), Summary(11, 1, 0));
      } else {
        // Renaming leaves what is there alone anyway.
        EXPECT_EQ(R.Code, 0) << R.Out;
        EXPECT_EQ(ReadFileBytes(Dir.Path + "/Mail/plain[1].eml"), Icat(Original, 80));
        EXPECT_EQ(Log.back(), Summary(12, 0, 0));
      }
      for (const auto& F : Files) {
        if (F.Name == "plain.eml") continue;
        EXPECT_EQ(ReadFileBytes(Dir.Path + "/" + F.Group + "/" + F.Name), Icat(Original, F.Record))
            << F.Name;
      }
    }
  }
}

// ---- 3: links in the target ----

TEST(CliSafety, AFolderLinkInTheTargetIsNeverFollowed) {
  const std::string Image = FixturePath("sample.img");
  const auto Files = ListedOn(Image);
  for (const char* Conflict : {"overwrite", "rename", "skip"}) {
    SCOPED_TRACE(Conflict);
    TTempDir Dir;
    const std::string Target = Dir.Path + "/out", Elsewhere = Dir.Path + "/elsewhere";
    fs::create_directories(Target);
    fs::create_directories(Elsewhere);
    fs::create_directory_symlink(Elsewhere, Target + "/Mail");
    const auto R =
        RunCli("recover " + Quote(Image) + " --to " + Quote(Target) + " --conflict " + Conflict);
    EXPECT_EQ(R.Code, 1) << R.Out;
    EXPECT_TRUE(fs::is_empty(Elsewhere));
    const std::string Log = R.Out;
    int Mail = 0;
    for (const auto& F : Files) {
      const std::string Path = Target + "/" + F.Group + "/" + F.Name;
      if (F.Group == "Mail") {
        ++Mail;
        EXPECT_TRUE(Contains(Log, "Error: Cannot create file " + Path + ": the folder " + Target +
                                      "/Mail is a symbolic link\n"))
            << Path;
      } else {
        EXPECT_EQ(ReadFileBytes(Path), Icat(Image, F.Record)) << Path;
      }
    }
    EXPECT_EQ(Lines(Log).back(), Summary(int(Files.size()) - Mail, Mail, 0));
  }
}

TEST(CliSafety, AHardLinkInTheTargetIsReplacedNotWrittenThrough) {
  const std::string Image = FixturePath("sample.img");
  TTempDir Dir;
  fs::create_directories(Dir.Path + "/out/Mail");
  const std::string Other = Dir.Path + "/other.txt", Target = Dir.Path + "/out/Mail/plain.eml";
  std::ofstream(Other) << "another file";
  fs::create_hard_link(Other, Target);
  const auto R = RunCli("recover " + Quote(Image) + " --to " + Quote(Dir.Path + "/out") +
                        " --select 80 --conflict overwrite");
  EXPECT_EQ(R.Code, 0) << R.Out << R.Err;
  EXPECT_EQ(Text(ReadFileBytes(Other)), "another file");
  EXPECT_EQ(ReadFileBytes(Target), Icat(Image, 80));
  EXPECT_EQ(fs::hard_link_count(Other), 1u);
  EXPECT_EQ(fs::hard_link_count(Target), 1u);
}

// ---- 4: a FIFO where a recovered file goes ----

TEST(CliSafety, AFifoInTheWayIsReplacedOrPassedOverButNeverOpened) {
  const std::string Image = FixturePath("sample.img");
  const TBytes Want = Icat(Image, 80);
  struct TCase {
    const char* Conflict;
    std::map<std::string, char> Tree;
    std::string LogLine;
  } Cases[] = {
      {"overwrite", {{"Mail", 'd'}, {"Mail/plain.eml", 'f'}}, "  Overwrite {}/Mail/plain.eml"},
      {"rename",
       {{"Mail", 'd'}, {"Mail/plain.eml", 'p'}, {"Mail/plain[1].eml", 'f'}},
       "  Create {}/Mail/plain[1].eml"},
      {"skip", {{"Mail", 'd'}, {"Mail/plain.eml", 'p'}}, "Warning: Skip file {}/Mail/plain.eml"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Conflict);
    TTempDir Dir;
    fs::create_directories(Dir.Path + "/Mail");
    ASSERT_EQ(::mkfifo((Dir.Path + "/Mail/plain.eml").c_str(), 0644), 0);
    const auto R = RunCli("timeout 30", "recover " + Quote(Image) + " --to " + Quote(Dir.Path) +
                                            " --select 80 --conflict " + C.Conflict);
    EXPECT_EQ(R.Code, 0) << R.Out << R.Err;
    EXPECT_EQ(TreeOf(Dir.Path), C.Tree);
    std::string Line = C.LogLine;
    Line.replace(Line.find("{}"), 2, Dir.Path);
    EXPECT_TRUE(Contains(R.Out, Line)) << R.Out;
    for (const auto& [Path, Kind] : C.Tree)
      if (Kind == 'f') {
        EXPECT_EQ(ReadFileBytes(Dir.Path + "/" + Path), Want);
      }
  }
}

// ---- 5: Ctrl-C ----

// quenwick-cli started in the background with its output in files, for a signal.
class TBackgroundCli {
public:
  explicit TBackgroundCli(const std::vector<std::string>& AArgs) {
    char Out[] = "/tmp/qwbg-out-XXXXXX", Err[] = "/tmp/qwbg-err-XXXXXX";
    const int OutFd = ::mkstemp(Out), ErrFd = ::mkstemp(Err);
    FOut = Out;
    FErr = Err;
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(OutFd, STDOUT_FILENO);
      ::dup2(ErrFd, STDERR_FILENO);
      const int Null = ::open("/dev/null", O_RDONLY);
      ::dup2(Null, STDIN_FILENO);
      std::vector<char*> Argv{const_cast<char*>(QW_CLI_PATH)};
      for (const auto& A : AArgs)
        Argv.push_back(const_cast<char*>(A.c_str()));
      Argv.push_back(nullptr);
      ::execv(QW_CLI_PATH, Argv.data());
      ::_exit(127);
    }
    ::close(OutFd);
    ::close(ErrFd);
  }
  ~TBackgroundCli() {
    if (FPid > 0 && !FDone) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    ::unlink(FOut.c_str());
    ::unlink(FErr.c_str());
  }
  TBackgroundCli(const TBackgroundCli&) = delete;
  TBackgroundCli& operator=(const TBackgroundCli&) = delete;

  bool Running() {
    if (FDone) return false;
    int Status = 0;
    if (::waitpid(FPid, &Status, WNOHANG) != FPid) return true;
    FDone = true;
    FStatus = Status;
    return false;
  }
  // Whether the program has installed its own Ctrl-C handler (it does so for the
  // length of a scan or a recovery).
  bool CatchesInterrupt() const {
    std::ifstream In("/proc/" + std::to_string(FPid) + "/status");
    for (std::string L; std::getline(In, L);)
      if (L.rfind("SigCgt:", 0) == 0)
        return (std::stoull(L.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
    return false;
  }
  // Bytes the program has read so far (read and pread alike), from /proc: how far it got.
  int64_t BytesRead() const { return IoCount("rchar:"); }
  int64_t BytesWritten() const { return IoCount("wchar:"); }
  void Interrupt() const { ::kill(FPid, SIGINT); }
  // The exit status, or minus the signal that ended the program.
  int Wait() {
    if (!FDone) {
      ::waitpid(FPid, &FStatus, 0);
      FDone = true;
    }
    return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -WTERMSIG(FStatus);
  }
  std::string Out() const { return Text(ReadFileBytes(FOut)); }
  std::string Err() const { return Text(ReadFileBytes(FErr)); }

private:
  int64_t IoCount(const std::string& AField) const {
    std::ifstream In("/proc/" + std::to_string(FPid) + "/io");
    for (std::string L; std::getline(In, L);)
      if (L.rfind(AField, 0) == 0) return std::stoll(L.substr(AField.size()));
    return 0;
  }
  pid_t FPid = -1;
  bool FDone = false;
  int FStatus = 0;
  std::string FOut, FErr;
};

// Waits up to ten seconds for ACondition while the program runs.
template <typename F> bool WaitFor(TBackgroundCli& ACli, F ACondition) {
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < Until && ACli.Running()) {
    if (ACondition()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

// The FNV-1a hash the fixture map gives each file, of a file on disk, read in pieces.
std::string Fnv1a64Of(const std::string& APath) {
  uint64_t H = 0xcbf29ce484222325ULL;
  std::ifstream In(APath, std::ios::binary);
  std::vector<char> Buf(1 << 20);
  while (In.read(Buf.data(), std::streamsize(Buf.size())) || In.gcount() > 0) {
    for (std::streamsize I = 0; I < In.gcount(); ++I)
      H = (H ^ uint8_t(Buf[size_t(I)])) * 0x100000001b3ULL;
    if (!In) break;
  }
  char Hex[17];
  std::snprintf(Hex, sizeof Hex, "%016llx", static_cast<unsigned long long>(H));
  return Hex;
}

// The record and hash of the large message, from the fixture map.
void LargeMessage(int64_t& ARecord, int64_t& ASize, std::string& AHash) {
  std::ifstream Map(FixturePath("large.img") + ".map");
  for (std::string L; std::getline(Map, L);) {
    std::istringstream In(L);
    std::string Record, Path, State;
    In >> Record >> Path >> State >> ASize >> AHash;
    if (Path == "/Mail/huge.eml") {
      ARecord = std::stoll(Record);
      return;
    }
  }
  FAIL() << "large.img.map names no /Mail/huge.eml";
}

TEST(CliSafety, InterruptedRecoveryKeepsNothingAndSaysSo) {
  const std::string Image = FixturePath("large.img");
  int64_t Record = 0, Size = 0;
  std::string Hash;
  ASSERT_NO_FATAL_FAILURE(LargeMessage(Record, Size, Hash));
  ASSERT_GT(Size, 100 << 20);
  TTempDir Dir;
  const std::string Final = Dir.Path + "/Mail/huge.eml";
  // A fast machine may finish the copy before the signal lands; then try again.
  bool Interrupted = false;
  for (int Attempt = 0; Attempt < 5 && !Interrupted; ++Attempt) {
    fs::remove_all(Dir.Path + "/Mail");
    TBackgroundCli Cli({"recover", Image, "--to", Dir.Path, "--select", std::to_string(Record)});
    // Mid-copy: the handler is in place, the folder is made and the file, which has no
    // name yet, has bytes in it (far more than the log's lines).
    const bool Copying = WaitFor(Cli, [&] {
      std::error_code Ec;
      return Cli.CatchesInterrupt() && fs::is_directory(Dir.Path + "/Mail", Ec) &&
             Cli.BytesWritten() > (1 << 20);
    });
    if (!Copying) {
      EXPECT_EQ(Cli.Wait(), 0) << Cli.Err();
      continue;
    }
    Cli.Interrupt();
    const int Code = Cli.Wait();
    if (Code == 0 || Code == -SIGINT) continue; // the copy had ended just before
    Interrupted = true;
    EXPECT_EQ(Code, 130) << Cli.Out() << Cli.Err();
    EXPECT_TRUE(Contains(Cli.Err(), "quenwick-cli: canceled\n")) << Cli.Err();
    const auto Log = Lines(Cli.Out());
    EXPECT_NE(std::find(Log.begin(), Log.end(),
                        "  Warning: Canceled: nothing was kept of " + Final + "."),
              Log.end())
        << Cli.Out();
    EXPECT_FALSE(Contains(Cli.Out(), "Recovery completed.")) << Cli.Out();
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(Log.back(), Summary(0, 0, 0));
    EXPECT_EQ(TreeOf(Dir.Path), (std::map<std::string, char>{{"Mail", 'd'}}));
    // The report of a recovery cut short is still made, and says what was written: nothing.
    const auto Report = std::find_if(
        Log.begin(), Log.end(), [](const std::string& L) { return L.rfind("Report: ", 0) == 0; });
    ASSERT_NE(Report, Log.end()) << Cli.Out();
    const std::string Xml = ReadText(Report->substr(8));
    EXPECT_TRUE(Contains(Xml, "</dfxml>")) << Xml;
    EXPECT_FALSE(Contains(Xml, "<fileobject>")) << Xml;
  }
  ASSERT_TRUE(Interrupted) << "the copy always ended before the signal";

  // Nothing was left under the final name, so "skip" does not keep a partial file.
  const auto Again = RunCli("recover " + Quote(Image) + " --to " + Quote(Dir.Path) + " --select " +
                            std::to_string(Record) + " --conflict skip");
  EXPECT_EQ(Again.Code, 0) << Again.Out << Again.Err;
  EXPECT_EQ(Lines(Again.Out).back(), Summary(1, 0, 0));
  EXPECT_EQ(int64_t(fs::file_size(Final)), Size);
  EXPECT_EQ(Fnv1a64Of(Final), Hash);
}

TEST(CliSafety, InterruptedScanPrintsNothing) {
  const std::string Image = FixturePath("large.img");
  bool Interrupted = false;
  for (int Attempt = 0; Attempt < 10 && !Interrupted; ++Attempt) {
    TBackgroundCli Cli({"scan", Image});
    // The handler is there before the source is opened, but a Ctrl-C cancels only once
    // the scan runs: wait until it has read part of the MFT (the volume's first few KiB
    // are all that opening a source reads, a whole disk or container included).
    if (!WaitFor(Cli, [&] { return Cli.CatchesInterrupt() && Cli.BytesRead() > (1 << 20); })) {
      EXPECT_EQ(Cli.Wait(), 0) << Cli.Err();
      continue;
    }
    Cli.Interrupt();
    const int Code = Cli.Wait();
    // Once the scan is over the handler is gone and Ctrl-C ends the program as usual.
    if (Code != 130) {
      EXPECT_EQ(Code, -SIGINT) << Cli.Err();
      continue;
    }
    Interrupted = true;
    EXPECT_EQ(Cli.Out(), "");
    EXPECT_EQ(Cli.Err(), "quenwick-cli: canceled\n");
  }
  EXPECT_TRUE(Interrupted) << "the scan always ended before the signal";
}

// ---- 6: failed writes ----

TEST(CliSafety, AFailedWriteLeavesNoPartialFileAndNamesTheCause) {
  const std::string Image = FixturePath("sample.img");
  const auto Files = ListedOn(Image);
  struct TCase {
    const char* Label;
    bool NeedsRoot;
    std::string Mount; // tmpfs options for the target, or empty
    std::string Limit; // shell commands before the program
    std::string Cause;
  } Cases[] = {
      {"file-size limit", false, "", "ulimit -f 100;", "File too large"},
      {"read-only target", true, "ro,size=8m", "", "Read-only file system"},
      {"no inodes left", true, "size=8m,nr_inodes=6", "", "No space left on device"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    if (C.NeedsRoot && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << C.Label << ": mounting a tmpfs needs root\n";
      continue;
    }
    TTempDir Dir;
    const std::string Target = Dir.Path + "/out";
    fs::create_directories(Target);
    bool Mounted = false;
    if (!C.Mount.empty()) {
      std::string Why;
      if (RunWithSbin("mount -t tmpfs -o " + C.Mount + " qwtest " + Quote(Target), &Why) != 0) {
        std::cout << "[ SKIPPED  ] " << C.Label << ": " << Why;
        continue;
      }
      Mounted = true;
    }
    const auto R = RunCli(C.Limit, "recover " + Quote(Image) + " --to " + Quote(Target));
    EXPECT_EQ(R.Code, 1) << R.Out << R.Err;
    int Failed = 0, Written = 0;
    for (const auto& L : Lines(R.Out))
      if (L.rfind("Error: ", 0) == 0) {
        // The report fails for the same cause, and is no file of the recovery.
        if (L.rfind("Error: Cannot create the report", 0) != 0 &&
            L.rfind("Error: Cannot write the report", 0) != 0)
          ++Failed;
        EXPECT_TRUE(Contains(L, ": " + C.Cause)) << L;
        EXPECT_FALSE(Contains(L, "No such file or directory")) << L;
      }
    EXPECT_GT(Failed, 0) << R.Out;
    // Every file there is whole; nothing half-written, no hidden leftovers.
    for (const auto& F : Files) {
      const std::string P = Target + "/" + F.Group + "/" + F.Name;
      if (fs::exists(P)) {
        ++Written;
        EXPECT_EQ(ReadFileBytes(P), Icat(Image, F.Record)) << P;
      }
    }
    for (const auto& [Path, Kind] : TreeOf(Target))
      EXPECT_TRUE(Kind == 'd' || fs::path(Path).filename().string()[0] != '.') << Path;
    EXPECT_EQ(Lines(R.Out).back(), Summary(Written, Failed, 0));
    if (Mounted) RunWithSbin("umount " + Quote(Target));
  }
}

// ---- 7: a source cut short of its volume ----

// The bytes of a file that lie in clusters at or past ACut, from istat's cluster list.
int64_t BytesPast(const std::string& AImage, int64_t ARecord, int64_t ACut, int64_t ASize) {
  const std::string Out =
      Text(RunCommand("istat " + Quote(AImage) + " " + std::to_string(ARecord)));
  const auto Start = Out.find("$DATA");
  std::istringstream In(Out.substr(Out.find('\n', Start) + 1));
  int64_t Beyond = 0, Index = 0;
  for (std::string Word; In >> Word && std::all_of(Word.begin(), Word.end(), ::isdigit); ++Index) {
    const int64_t InFile = std::min<int64_t>(4096, ASize - Index * 4096);
    if (std::stoll(Word) * 4096 >= ACut) Beyond += InFile;
  }
  return Beyond;
}

TEST(CliSafety, ASourceCutShortOfItsVolumeIsSaidAndCounted) {
  const std::string Full = FixturePath("sample.img");
  const TBytes Bytes = ReadFileBytes(Full);
  const int64_t Cut = 2 << 20;
  TTempFile Short(TBytes(Bytes.begin(), Bytes.begin() + Cut));
  const std::string Warning = "quenwick-cli: warning: The source holds only " +
                              std::to_string(Cut) + " of the volume's 8384512 bytes";
  for (const char* Command : {"info", "scan"}) {
    SCOPED_TRACE(Command);
    const auto R = RunCli(std::string(Command) + " " + Quote(Short.Path()));
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(R.Err.rfind(Warning, 0), 0u) << R.Err;
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
  }
  // photos.eml has clusters past the cut: counted as lost, so no longer "good".
  const auto Scan = RunCli("scan --json " + Quote(Short.Path()));
  std::map<int64_t, double> Share;
  const auto Document = nlohmann::json::parse(Scan.Out);
  for (const auto& G : Document["groups"])
    for (const auto& F : G["files"])
      Share[F["record"].get<int64_t>()] = F["overwritePercent"].get<double>();
  ASSERT_EQ(Share.size(), 12u);
  EXPECT_GT(Share[92], 5.0);

  TTempDir Dir;
  const auto R = RunCli("recover " + Quote(Short.Path()) + " --to " + Quote(Dir.Path));
  EXPECT_EQ(R.Code, 1);
  const TBytes Want = Icat(Full, 92);
  const int64_t Beyond = BytesPast(Full, 92, Cut, int64_t(Want.size()));
  ASSERT_GT(Beyond, 0);
  const std::string Path = Dir.Path + "/Mail/photos.eml";
  EXPECT_TRUE(Contains(R.Out, "Error: Incomplete file " + Path + ": " + std::to_string(Beyond) +
                                  " of its " + std::to_string(Want.size()) +
                                  " bytes lie beyond the end of the source"))
      << R.Out;
  EXPECT_EQ(Lines(R.Out).back(), Summary(11, 1, 0));
  // What exists is written as it is, the rest as zeros, never another file's bytes.
  const TBytes Got = ReadFileBytes(Path);
  ASSERT_EQ(Got.size(), Want.size());
  int64_t Zeroed = 0;
  for (size_t I = 0; I < Got.size(); ++I) {
    if (Got[I] == Want[I]) continue;
    ASSERT_EQ(Got[I], 0) << "byte " << I;
    ++Zeroed;
  }
  EXPECT_GT(Zeroed, 0);
  EXPECT_LE(Zeroed, Beyond);

  // Cut inside its MFT: the scan finds little, but it says why.
  TTempFile Tiny(TBytes(Bytes.begin(), Bytes.begin() + 65536));
  const auto T = RunCli("scan " + Quote(Tiny.Path()));
  EXPECT_TRUE(Contains(T.Err, "The source holds only 65536 of the volume's")) << T.Err;
}

// ---- 8: text from the disk on the terminal ----

TEST(CliSafety, AMessageShownOnTheTerminalCarriesNoRawControls) {
  TBytes Bytes = ReadFileBytes(FixturePath("sample.img"));
  // The message's bytes lie in clusters, outside any record's update sequence.
  auto Patch = [&Bytes](const std::string& AFind, const std::string& AWith) {
    const auto At = std::search(Bytes.begin(), Bytes.end(), AFind.begin(), AFind.end());
    ASSERT_NE(At, Bytes.end()) << AFind;
    ASSERT_EQ(AFind.size(), AWith.size());
    std::copy(AWith.begin(), AWith.end(), At);
  };
  ASSERT_NO_FATAL_FAILURE(Patch("Subject: Quarterly", "Subject: \x1b[2J\x1b[Hly"));
  ASSERT_NO_FATAL_FAILURE(Patch("Hi Anna,", "Hi\x1b]0;x\a"));
  TTempFile Image(Bytes);
  const auto R = RunCli("show " + Quote(Image.Path()) + " 80");
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Out.find_first_of("\x1b\a"), std::string::npos);
  EXPECT_TRUE(Contains(R.Out, "Subject: \\x1b[2J\\x1b[Hly figures")) << R.Out;
  EXPECT_TRUE(Contains(R.Out, "\nHi\\x1b]0;x\\x07\n")) << R.Out;
  // The body keeps its lines.
  EXPECT_TRUE(Contains(R.Out, "\nas promised, here are the numbers")) << R.Out;
}

// ---- 9: arguments ----

TEST(CliSafety, RecordArgumentsAreWholeDecimalNumbersInRange) {
  const std::string Image = FixturePath("sample.img");
  for (const char* Command : {"cat", "show"})
    for (const std::string Record : {"-1", "", "18446744073709551615", "18446744073709551616",
                                     "281474976710656", "0x10", "+5", " 5", "5 ", "1e3", "٣"}) {
      SCOPED_TRACE(std::string(Command) + " '" + Record + "'");
      const auto R = RunCli(std::string(Command) + " " + Quote(Image) + " " + Quote(Record));
      EXPECT_EQ(R.Code, 2);
      EXPECT_EQ(R.Out, "");
      EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
      EXPECT_TRUE(Contains(R.Err, "'" + Record + "' is not a record number")) << R.Err;
    }
  // The largest number is taken and is then simply beyond this MFT.
  const auto Max = RunCli("cat " + Quote(Image) + " 281474976710655");
  EXPECT_EQ(Max.Code, 2);
  EXPECT_TRUE(Contains(Max.Err, "record 281474976710655 is beyond the MFT")) << Max.Err;
  EXPECT_EQ(RunCli("cat " + Quote(Image) + " 0080").Out, Text(Icat(Image, 80)));
}

TEST(CliSafety, AFolderAsSourceAndAnEmptyTargetAreNamedForWhatTheyAre) {
  TTempDir Dir;
  for (const std::string& Args : {"info " + Quote(Dir.Path), "scan " + Quote(Dir.Path),
                                  "recover " + Quote(Dir.Path) + " --to /tmp/qw-unused"}) {
    SCOPED_TRACE(Args);
    const auto R = RunCli(Args);
    EXPECT_EQ(R.Code, 2);
    EXPECT_TRUE(Contains(R.Err, "Is a directory")) << R.Err;
  }
  const auto R = RunCli("recover " + Quote(FixturePath("sample.img")) + " --to ''");
  EXPECT_EQ(R.Code, 2);
  EXPECT_EQ(R.Out, "");
  EXPECT_TRUE(Contains(R.Err, "the target folder is empty")) << R.Err;
  EXPECT_FALSE(Contains(R.Err, "source volume")) << R.Err;
}

} // namespace
