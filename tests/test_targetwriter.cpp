// Writing recovered files into the target: folders below it entered without following
// links, each file kept under a hidden name until it is whole, and whatever stands at
// the final name replaced as an entry, never written through or opened.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "context/uRecoveryWriter.h"
#include "context/uTargetWriter.h"
#include "foundation/uStreamEx.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using TNames = std::set<std::string>;

// A folder of the test's own in the temp folder, removed with all it holds.

TNames Names(const std::string& ADir) {
  TNames Result;
  for (const auto& E : fs::directory_iterator(ADir))
    Result.insert(E.path().filename().string());
  return Result;
}

void MakeFolder(const std::string& APath) {
  if (::mkdir(APath.c_str(), 0755) != 0)
    throw std::runtime_error("mkdir " + APath + ": " + std::strerror(errno));
}

void MakeLink(const std::string& ATarget, const std::string& APath) {
  if (::symlink(ATarget.c_str(), APath.c_str()) != 0)
    throw std::runtime_error("symlink " + APath + ": " + std::strerror(errno));
}

void MakeFifo(const std::string& APath) {
  if (::mkfifo(APath.c_str(), 0600) != 0)
    throw std::runtime_error("mkfifo " + APath + ": " + std::strerror(errno));
}

void MakeHardLink(const std::string& AExisting, const std::string& APath) {
  if (::link(AExisting.c_str(), APath.c_str()) != 0)
    throw std::runtime_error("link " + APath + ": " + std::strerror(errno));
}

struct stat LStat(const std::string& APath) {
  struct stat St {};
  if (::lstat(APath.c_str(), &St) != 0)
    throw std::runtime_error("lstat " + APath + ": " + std::strerror(errno));
  return St;
}

// What is at APath, links not followed.
std::string KindOf(const std::string& APath) {
  struct stat St {};
  if (::lstat(APath.c_str(), &St) != 0) return "none";
  if (S_ISREG(St.st_mode)) return "file";
  if (S_ISDIR(St.st_mode)) return "folder";
  if (S_ISFIFO(St.st_mode)) return "fifo";
  if (S_ISLNK(St.st_mode)) return "link to " + fs::read_symlink(APath).string();
  return "other";
}

// Every entry below ADir by its relative path, with what tells one entry from another:
// its kind, and for a file its inode, mode and content. Links are not followed.
using TSnapshot = std::map<std::string, std::string>;

void AddToSnapshot(const fs::path& ABase, const fs::path& ADir, TSnapshot& AResult) {
  for (const auto& E : fs::directory_iterator(ADir)) {
    const std::string Path = E.path().string();
    std::string Value = KindOf(Path);
    if (Value == "file") {
      const struct stat St = LStat(Path);
      Value += " #" + std::to_string(St.st_ino) + " mode " + std::to_string(St.st_mode & 07777) +
               " '" + ReadText(Path) + "'";
    }
    AResult[E.path().lexically_relative(ABase).string()] = Value;
    if (Value == "folder") AddToSnapshot(ABase, E.path(), AResult);
  }
}

TSnapshot Snapshot(const std::string& ADir) {
  TSnapshot Result;
  AddToSnapshot(ADir, ADir, Result);
  return Result;
}

TSnapshot Without(TSnapshot ASnapshot, const std::vector<std::string>& AKeys) {
  for (const auto& K : AKeys)
    ASnapshot.erase(K);
  return ASnapshot;
}

// The pending files' own names in ADir.
TNames TempNames(const std::string& ADir) {
  static const std::regex Pattern("\\.quenwick-[0-9]+-[0-9]+\\.part");
  TNames Result;
  for (const auto& N : Names(ADir))
    if (std::regex_match(N, Pattern)) Result.insert(N);
  return Result;
}

class TUmask {
public:
  explicit TUmask(mode_t AMask) : FOld(::umask(AMask)) {}
  ~TUmask() { ::umask(FOld); }
  TUmask(const TUmask&) = delete;
  TUmask& operator=(const TUmask&) = delete;

private:
  mode_t FOld;
};

// Opening a FIFO for writing blocks until a reader comes, which here is never: the
// test must end with a message instead of hanging.
void OnWatchdog(int) {
  static const char Text[] = "\nwatchdog: the test blocked; was a FIFO opened?\n";
  [[maybe_unused]] const ssize_t Written = ::write(STDERR_FILENO, Text, sizeof Text - 1);
  ::_exit(3);
}

class TWatchdog {
public:
  explicit TWatchdog(unsigned ASeconds) {
    struct sigaction Action {};
    Action.sa_handler = OnWatchdog;
    if (::sigaction(SIGALRM, &Action, &FOld) != 0) throw std::runtime_error("sigaction failed");
    ::alarm(ASeconds);
  }
  ~TWatchdog() {
    ::alarm(0);
    ::sigaction(SIGALRM, &FOld, nullptr);
  }
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

private:
  struct sigaction FOld {};
};

// Runs ABody in a child process, so limits it sets stay there; answers the text the
// body gave back, with a note when the child did not end normally.
std::string InChild(const std::function<std::string()>& ABody) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t Pid = ::fork();
  if (Pid < 0) throw std::runtime_error("fork failed");
  if (Pid == 0) {
    ::close(Pipe[0]);
    std::string Text;
    try {
      Text = ABody();
    } catch (const std::exception& E) {
      Text = std::string("uncaught: ") + E.what();
    }
    for (size_t Done = 0; Done < Text.size();) {
      const ssize_t N = ::write(Pipe[1], Text.data() + Done, Text.size() - Done);
      if (N <= 0) ::_exit(2);
      Done += static_cast<size_t>(N);
    }
    ::_exit(0);
  }
  ::close(Pipe[1]);
  std::string Text;
  char Buffer[512];
  for (;;) {
    const ssize_t N = ::read(Pipe[0], Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Text.append(Buffer, static_cast<size_t>(N));
  }
  ::close(Pipe[0]);
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
    Text += " [child status " + std::to_string(Status) + "]";
  return Text;
}

// The outcome of opening a folder, as one comparable text.
std::string Outcome(const std::function<TTargetFolder()>& AOpen) {
  try {
    const TTargetFolder F = AOpen();
    return F.IsOpen() ? "open " + F.Path() : "not open";
  } catch (const TFolderError& E) {
    return std::string("TFolderError: ") + E.what();
  } catch (const std::exception& E) {
    return std::string("other error: ") + E.what();
  }
}

std::string Replace(std::string AText, const std::string& AWhat, const std::string& AWith) {
  for (size_t At = AText.find(AWhat); At != std::string::npos;
       At = AText.find(AWhat, At + AWith.size()))
    AText.replace(At, AWhat.size(), AWith);
  return AText;
}

// ---- Folders ----

TEST(TargetFolderTest, OpenRootMakesMissingLevelsOnlyWhenAsked) {
  struct TCase {
    const char* Path; // below the temp folder
    bool Create;
    const char* Expected; // {T} is the temp folder
  };
  const std::vector<TCase> Cases = {
      {"a/b/c", true, "open {T}/a/b/c/"},
      {"a/b/c/", true, "open {T}/a/b/c/"},
      {"real", false, "open {T}/real/"},
      {"real", true, "open {T}/real/"},
      // The target is the user's own choice: a link to it is followed.
      {"link", false, "open {T}/link/"},
      {"missing", false, "not open"},
      {"missing/deeper", false, "not open"},
      {"file", true, "TFolderError: cannot create folder {T}/file/: "},
      {"file", false, "TFolderError: cannot open folder {T}/file/: Not a directory"},
      {"file/sub", true, "TFolderError: cannot create folder {T}/file/sub/: "},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Path << (C.Create ? " made" : " opened"));
    TTempDir T;
    MakeFolder(T.Path + "/real");
    MakeLink(T.Path + "/real", T.Path + "/link");
    WriteText(T.Path + "/file", "user data");
    const TSnapshot Before = Snapshot(T.Path);

    const std::string Got =
        Outcome([&] { return TTargetFolder::OpenRoot(T.Path + "/" + C.Path, C.Create); });
    const std::string Expected = Replace(C.Expected, "{T}", T.Path);
    // A cause left open is the library's wording; the start says what and where.
    if (Expected.ends_with(": "))
      EXPECT_EQ(Got.substr(0, Expected.size()), Expected) << Got;
    else
      EXPECT_EQ(Got, Expected);
    if (Got.starts_with("open ")) {
      EXPECT_TRUE(fs::is_directory(T.Path + "/" + C.Path));
    } else {
      EXPECT_EQ(Snapshot(T.Path), Before) << "nothing may be made when the root is not opened";
    }
  }
}

TEST(TargetFolderTest, AnEmptyRootIsTheCurrentFolder) {
  // Nothing is made either way: the current folder exists.
  EXPECT_EQ(Outcome([] { return TTargetFolder::OpenRoot("", false); }), "open ./");
  EXPECT_EQ(Outcome([] { return TTargetFolder::OpenRoot("", true); }), "open ./");
}

TEST(TargetFolderTest, OpenChildNeverGoesThroughWhatIsNotARealFolder) {
  TWatchdog Guard(20);
  // "x" in the root is made by Make; {R} is the root's path, {O} a folder outside it.
  struct TCase {
    const char* What;
    std::function<void(const std::string& ARoot, const std::string& AOutside)> Make;
    bool Create;
    const char* Expected;
  };
  const char* IsLink = "TFolderError: the folder {R}x is a symbolic link";
  const char* InTheWay = "TFolderError: {R}x is in the way and is not a folder";
  auto LinkTo = [](std::string ATarget) {
    return [ATarget](const std::string& ARoot, const std::string& AOutside) {
      MakeLink(Replace(ATarget, "{O}", AOutside), ARoot + "/x");
    };
  };
  auto File = [](const std::string& ARoot, const std::string&) { WriteText(ARoot + "/x", "data"); };
  auto Fifo = [](const std::string& ARoot, const std::string&) { MakeFifo(ARoot + "/x"); };
  auto Nothing = [](const std::string&, const std::string&) {};
  const std::vector<TCase> Cases = {
      {"a link to a folder", LinkTo("{O}"), true, IsLink},
      {"a link to a folder, not creating", LinkTo("{O}"), false, IsLink},
      // mkdir must not make the folder the link leads to.
      {"a link to a missing folder", LinkTo("{O}/missing"), true, IsLink},
      {"a dangling relative link", LinkTo("gone"), true, IsLink},
      {"a dangling link, not creating", LinkTo("gone"), false, IsLink},
      {"a link to a file", LinkTo("{O}/inside.txt"), true, IsLink},
      {"a link to itself", LinkTo("x"), true, IsLink},
      {"a regular file", File, true, InTheWay},
      {"a regular file, not creating", File, false, InTheWay},
      {"a FIFO", Fifo, true, InTheWay},
      {"a FIFO, not creating", Fifo, false, InTheWay},
      {"nothing, not creating", Nothing, false, "not open"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    TTempDir T;
    const std::string Outside = T.Path + "/outside";
    MakeFolder(T.Path + "/root");
    MakeFolder(Outside);
    WriteText(Outside + "/inside.txt", "outside");
    C.Make(T.Path + "/root", Outside);
    const TSnapshot Before = Snapshot(T.Path);
    const TTargetFolder Root = TTargetFolder::OpenRoot(T.Path + "/root", false);
    ASSERT_TRUE(Root.IsOpen());

    EXPECT_EQ(Outcome([&] { return Root.OpenChild("x", C.Create); }),
              Replace(C.Expected, "{R}", Root.Path()));
    EXPECT_EQ(Snapshot(T.Path), Before) << "nothing may be made, here or where a link leads";
  }
}

TEST(TargetFolderTest, OpenChildMakesAndEntersRealFolders) {
  TUmask Mask(022);
  TTempDir T;
  const TTargetFolder Root = TTargetFolder::OpenRoot(T.Path + "/out", true);
  ASSERT_TRUE(Root.IsOpen());

  const TTargetFolder A = Root.OpenChild("a", true);
  ASSERT_TRUE(A.IsOpen());
  EXPECT_EQ(A.Path(), T.Path + "/out/a/");
  EXPECT_EQ(LStat(T.Path + "/out/a").st_mode & 07777, 0755u);
  const TTargetFolder B = A.OpenChild("b b", true);
  ASSERT_TRUE(B.IsOpen());
  EXPECT_EQ(B.Path(), T.Path + "/out/a/b b/");
  // An existing folder is entered whether or not making it was asked for.
  EXPECT_EQ(Outcome([&] { return A.OpenChild("b b", false); }), "open " + T.Path + "/out/a/b b/");
  EXPECT_EQ(Outcome([&] { return A.OpenChild("b b", true); }), "open " + T.Path + "/out/a/b b/");
  EXPECT_EQ(Outcome([&] { return A.OpenChild("none", false); }), "not open");
  EXPECT_EQ(KindOf(T.Path + "/out/a/none"), "none");

  // The folders are held open: moved away after entering, what is written still lands
  // in them, and nothing is made again under the old path.
  ASSERT_EQ(::rename((T.Path + "/out/a").c_str(), (T.Path + "/out/moved").c_str()), 0);
  {
    TPendingFile File(B, B.Path() + "mail.eml");
    File.Write("hello", 5);
    ASSERT_TRUE(File.Commit("mail.eml", false));
  }
  EXPECT_EQ(ReadText(T.Path + "/out/moved/b b/mail.eml"), "hello");
  EXPECT_TRUE(A.OpenChild("c", true).IsOpen());
  EXPECT_EQ(KindOf(T.Path + "/out/moved/c"), "folder");
  EXPECT_EQ(Names(T.Path + "/out"), TNames{"moved"});
}

TEST(TargetFolderTest, EntryAtDoesNotFollowLinks) {
  TWatchdog Guard(20);
  TTempDir T;
  MakeFolder(T.Path + "/folder");
  WriteText(T.Path + "/file", "data");
  MakeLink(T.Path + "/folder", T.Path + "/link-to-folder");
  MakeLink(T.Path + "/file", T.Path + "/link-to-file");
  MakeLink("gone", T.Path + "/dangling");
  MakeFifo(T.Path + "/fifo");
  const TTargetFolder Root = TTargetFolder::OpenRoot(T.Path, false);
  const std::vector<std::pair<const char*, TTargetFolder::TEntry>> Cases = {
      {"file", TTargetFolder::teFile},
      {"folder", TTargetFolder::teFolder},
      {"link-to-folder", TTargetFolder::teOther},
      {"link-to-file", TTargetFolder::teOther},
      {"dangling", TTargetFolder::teOther},
      {"fifo", TTargetFolder::teOther},
      {"missing", TTargetFolder::teNone},
  };
  for (const auto& [Name, Entry] : Cases) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(Root.EntryAt(Name), Entry);
    EXPECT_EQ(Root.Exists(Name), Entry != TTargetFolder::teNone);
  }
}

// ---- Pending files ----

// A folder "root" to write into, with a file of the user's in it, and a folder
// "outside" that links may lead to.
struct TScene {
  TTempDir Dir;
  const std::string RootPath = Dir.Path + "/root";
  const std::string OutsidePath = Dir.Path + "/outside";
  TTargetFolder Root;
  // AUnnamed false: the folder is taken for one on a file system without O_TMPFILE,
  // where pending files carry a hidden temporary name.
  explicit TScene(bool AUnnamed = true) {
    MakeFolder(RootPath);
    MakeFolder(OutsidePath);
    WriteText(RootPath + "/keep.eml", "the user's own");
    WriteText(OutsidePath + "/target.eml", "old");
    Root = TTargetFolder::OpenRoot(RootPath, false);
    if (!Root.IsOpen()) throw std::runtime_error("cannot open " + RootPath);
    if (!AUnnamed) Root.RefusesUnnamedFiles();
  }
  // How many names a pending file takes in its folder: none where it could be made
  // without one, which the folder learns at the first pending file.
  size_t PendingNames() const { return Root.TakesUnnamedFiles() ? 0 : 1; }
};

// Every test of pending files runs both ways: unnamed files, and hidden temporary names.
const char* WayOf(bool AUnnamed) {
  return AUnnamed ? "unnamed (O_TMPFILE)" : "hidden temporary name";
}

TEST(PendingFileTest, NothingButAHiddenTemporaryExistsUntilCommit) {
  std::string Content = "From: a@b\r\n";
  for (int I = 0; Content.size() < (3u << 20); ++I)
    Content += "line " + std::to_string(I) + "\r\n";

  for (const bool Unnamed : {true, false}) {
    SCOPED_TRACE(WayOf(Unnamed));
    TScene S(Unnamed);
    for (const mode_t Mask : {mode_t(0), mode_t(022), mode_t(077)}) {
      SCOPED_TRACE(testing::Message() << "umask " << std::oct << Mask);
      TUmask Umask(Mask);
      const std::string Name = "mail-" + std::to_string(Mask) + ".eml";
      const TNames Before = Names(S.RootPath);
      {
        TPendingFile File(S.Root, "shown/" + Name);
        EXPECT_EQ(File.ShownPath(), "shown/" + Name);
        File.Write(Content.data(), 11);
        File.Write(Content.data() + 11, 0);
        File.Write(Content.data() + 11, Content.size() - 11);

        const TNames Temp = TempNames(S.RootPath);
        ASSERT_EQ(Temp.size(), S.PendingNames());
        TNames Expected = Before;
        for (const std::string& TempName : Temp) {
          EXPECT_EQ(TempName.rfind(".quenwick-" + std::to_string(::getpid()) + "-", 0), 0u);
          EXPECT_EQ(fs::file_size(S.RootPath + "/" + TempName), Content.size());
          Expected.insert(TempName);
        }
        EXPECT_EQ(Names(S.RootPath), Expected) << "the final name must not exist before Commit";
        {
          // Two files pending in one folder never share a temporary name.
          TPendingFile Other(S.Root, "shown/other.eml");
          EXPECT_EQ(TempNames(S.RootPath).size(), 2 * S.PendingNames());
        }
        EXPECT_EQ(TempNames(S.RootPath), Temp);

        ASSERT_TRUE(File.Commit(Name, false));
        Expected = Before;
        Expected.insert(Name);
        EXPECT_EQ(Names(S.RootPath), Expected);
      }
      // Committed, the file outlives its TPendingFile.
      EXPECT_EQ(KindOf(S.RootPath + "/" + Name), "file");
      EXPECT_EQ(ReadText(S.RootPath + "/" + Name), Content);
      EXPECT_EQ(LStat(S.RootPath + "/" + Name).st_mode & 07777, 0644u & ~Mask);
      EXPECT_TRUE(TempNames(S.RootPath).empty());
    }
    EXPECT_EQ(ReadText(S.RootPath + "/keep.eml"), "the user's own");
  }
}

TEST(PendingFileTest, AnAbandonedFileLeavesTheFolderAsItWas) {
  for (const bool Unnamed : {true, false}) {
    SCOPED_TRACE(WayOf(Unnamed));
    TScene S(Unnamed);
    MakeFolder(S.RootPath + "/sub");
    struct TCase {
      const char* What;
      std::function<void(TPendingFile&)> Use;
    };
    const std::vector<TCase> Cases = {
        {"nothing written", [](TPendingFile&) {}},
        {"written, never committed", [](TPendingFile& F) { F.Write("partial", 7); }},
        {"an error while writing",
         [](TPendingFile& F) {
           F.Write("partial", 7);
           throw std::runtime_error("cancelled");
         }},
        {"the name taken, then dropped",
         [](TPendingFile& F) {
           F.Write("partial", 7);
           if (F.Commit("keep.eml", false)) throw std::logic_error("an existing name was taken");
         }},
        {"a folder in the way, then dropped",
         [](TPendingFile& F) {
           F.Write("partial", 7);
           F.Commit("sub", true);
         }},
    };
    for (const auto& C : Cases) {
      SCOPED_TRACE(C.What);
      const TSnapshot Before = Snapshot(S.Dir.Path);
      try {
        TPendingFile File(S.Root, S.RootPath + "/x.eml");
        C.Use(File);
      } catch (const std::logic_error& E) {
        ADD_FAILURE() << E.what();
      } catch (const std::exception&) {
        // The errors are what abandons the file here.
      }
      EXPECT_EQ(Snapshot(S.Dir.Path), Before);
    }
  }
}

// Each case once for each way of pending files.
template <typename T> std::vector<std::pair<T, bool>> WithBothWays(const std::vector<T>& ACases) {
  std::vector<std::pair<T, bool>> Result;
  for (const bool Unnamed : {true, false})
    for (const T& C : ACases)
      Result.emplace_back(C, Unnamed);
  return Result;
}

// What stands at "a.eml" before a pending file is committed there.
struct TInTheWay {
  const char* What;
  std::function<void(const std::string& ARoot, const std::string& AOutside)> Make;
};

const std::vector<TInTheWay>& ThingsInTheWay() {
  static const std::vector<TInTheWay> Cases = {
      {"a regular file",
       [](const std::string& R, const std::string&) { WriteText(R + "/a.eml", "old"); }},
      {"a hard link",
       [](const std::string& R, const std::string&) {
         WriteText(R + "/a.eml", "old");
         MakeHardLink(R + "/a.eml", R + "/twin.eml");
       }},
      {"a link to a file outside",
       [](const std::string& R, const std::string& O) {
         MakeLink(O + "/target.eml", R + "/a.eml");
       }},
      {"a link to a missing file",
       [](const std::string& R, const std::string& O) {
         MakeLink(O + "/missing.eml", R + "/a.eml");
       }},
      {"a link to a folder outside",
       [](const std::string& R, const std::string& O) { MakeLink(O, R + "/a.eml"); }},
      {"a FIFO", [](const std::string& R, const std::string&) { MakeFifo(R + "/a.eml"); }},
      {"an empty folder",
       [](const std::string& R, const std::string&) { MakeFolder(R + "/a.eml"); }},
      {"a folder with a file",
       [](const std::string& R, const std::string&) {
         MakeFolder(R + "/a.eml");
         WriteText(R + "/a.eml/inner.txt", "inner");
       }},
  };
  return Cases;
}

TEST(PendingFileTest, CommitWithoutReplaceLeavesWhatIsThereAlone) {
  TWatchdog Guard(30);
  for (const auto& [C, Unnamed] : WithBothWays(ThingsInTheWay())) {
    SCOPED_TRACE(testing::Message() << C.What << ", " << WayOf(Unnamed));
    TScene S(Unnamed);
    C.Make(S.RootPath, S.OutsidePath);
    const TSnapshot Before = Snapshot(S.Dir.Path);
    {
      TPendingFile File(S.Root, "shown/a.eml");
      File.Write("new", 3);
      EXPECT_FALSE(File.Commit("a.eml", false));
      const TNames Temp = TempNames(S.RootPath);
      ASSERT_EQ(Temp.size(), S.PendingNames()) << "the refused file stays pending";
      std::vector<std::string> Pending;
      for (const std::string& T : Temp)
        Pending.push_back("root/" + T);
      EXPECT_EQ(Without(Snapshot(S.Dir.Path), Pending), Before);

      EXPECT_TRUE(File.Commit("a (1).eml", false));
    }
    EXPECT_EQ(ReadText(S.RootPath + "/a (1).eml"), "new");
    EXPECT_EQ(Without(Snapshot(S.Dir.Path), {"root/a (1).eml"}), Before);
  }
}

TEST(PendingFileTest, CommitWithReplaceSwapsTheEntryNotWhatItLeadsTo) {
  TWatchdog Guard(30);
  const std::string IsAFolder =
      "Cannot write file shown/a.eml: " + std::string(std::strerror(EISDIR));
  std::vector<TInTheWay> Cases = ThingsInTheWay();
  Cases.insert(Cases.begin(), {"nothing", [](const std::string&, const std::string&) {}});
  for (const auto& [C, Unnamed] : WithBothWays(Cases)) {
    SCOPED_TRACE(testing::Message() << C.What << ", " << WayOf(Unnamed));
    TScene S(Unnamed);
    C.Make(S.RootPath, S.OutsidePath);
    const TSnapshot Before = Snapshot(S.Dir.Path);
    const bool InTheWayIsAFolder = KindOf(S.RootPath + "/a.eml") == "folder";

    std::string Error;
    {
      TPendingFile File(S.Root, "shown/a.eml");
      File.Write("new", 3);
      try {
        EXPECT_TRUE(File.Commit("a.eml", true));
      } catch (const Exception& E) {
        Error = E.what();
      }
    }
    if (InTheWayIsAFolder) {
      // A folder cannot be swapped for a file; it is left whole and the file dropped.
      EXPECT_EQ(Error, IsAFolder);
      EXPECT_EQ(Snapshot(S.Dir.Path), Before);
      continue;
    }
    EXPECT_EQ(Error, "");
    EXPECT_EQ(KindOf(S.RootPath + "/a.eml"), "file");
    EXPECT_EQ(ReadText(S.RootPath + "/a.eml"), "new");
    // Everything else, a hard link's other name and a link's target included, as it was.
    EXPECT_EQ(Without(Snapshot(S.Dir.Path), {"root/a.eml"}), Without(Before, {"root/a.eml"}));
    if (Before.count("root/twin.eml")) {
      EXPECT_EQ(LStat(S.RootPath + "/twin.eml").st_nlink, 1u);
      EXPECT_NE(LStat(S.RootPath + "/twin.eml").st_ino, LStat(S.RootPath + "/a.eml").st_ino);
    }
    EXPECT_EQ(KindOf(S.OutsidePath + "/missing.eml"), "none");
  }
}

// SIGXFSZ ignored, a write past the file size limit fails with EFBIG: the real cause
// must reach the message, and the partial file must go.
TEST(PendingFileTest, WriteErrorsCarryTheCauseAndDropTheFile) {
  TWatchdog Guard(30);
  for (const bool Unnamed : {true, false}) {
    SCOPED_TRACE(WayOf(Unnamed));
    struct TCase {
      const char* What;
      rlim_t Limit;
      std::vector<size_t> Writes;
      const char* Expected; // writes that succeeded, then the message
    };
    const std::string TooLarge =
        "Cannot write file shown/big.eml: " + std::string(std::strerror(EFBIG));
    const std::vector<TCase> Cases = {
        // The first write is cut short at the limit; the rest of it must not be lost silently.
        {"one write across the limit", 1000, {4096}, "0 then "},
        {"writes up to the limit, then one byte more", 4096, {4000, 96, 1}, "2 then "},
        {"nothing may be written", 0, {1}, "0 then "},
    };
    TScene S(Unnamed);
    for (const auto& C : Cases) {
      SCOPED_TRACE(C.What);
      const TSnapshot Before = Snapshot(S.Dir.Path);
      const std::string Got = InChild([&]() -> std::string {
        if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return "signal failed";
        struct rlimit Limit {};
        if (::getrlimit(RLIMIT_FSIZE, &Limit) != 0) return "getrlimit failed";
        Limit.rlim_cur = C.Limit;
        if (::setrlimit(RLIMIT_FSIZE, &Limit) != 0) return "setrlimit failed";
        const std::string Data(8192, 'x');
        TPendingFile File(S.Root, "shown/big.eml");
        size_t Done = 0;
        try {
          for (const size_t Size : C.Writes) {
            File.Write(Data.data(), Size);
            ++Done;
          }
        } catch (const Exception& E) {
          return std::to_string(Done) + " then " + E.what();
        }
        return std::to_string(Done) + " then no error";
      });
      EXPECT_EQ(Got, C.Expected + TooLarge);
      EXPECT_EQ(Snapshot(S.Dir.Path), Before);
    }
  }
}

} // namespace

namespace {
// A name the writer did not see when it read the folder, taken by somebody else before
// the file gets it, is treated by the user's rule like one that was there all along.
TEST(RecoveryWriterTest, ANameTakenAfterTheFolderWasReadFollowsTheRule) {
  struct TCase {
    TResolveConflictMode Mode;
    TRecoveryWriter::TOutcome Outcome;
    const char* Written; // where the new bytes went
    const char* Theirs;  // what b.eml holds afterwards
  };
  const std::vector<TCase> Cases = {
      {rcmRename, TRecoveryWriter::TOutcome::Recovered, "b[1].eml", "theirs"},
      {rcmOvewrite, TRecoveryWriter::TOutcome::Recovered, "b.eml", "new"},
      {rcmDontSave, TRecoveryWriter::TOutcome::Skipped, "", "theirs"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Mode));
    TTempDir Dir;
    TRecoveryWriter Writer(Dir.Path + "/", C.Mode, TFileId{});
    const std::string Bytes = "new";
    TMemoryStreamEx First(Bytes.data(), 3), Second(Bytes.data(), 3);
    // The first file makes the folder and reads its names.
    ASSERT_EQ(Writer.Write({"Mail"}, "a.eml", First, 3, 0), TRecoveryWriter::TOutcome::Recovered);
    WriteText(Dir.Path + "/Mail/b.eml", "theirs");
    TWrittenFile Written;
    EXPECT_EQ(Writer.Write({"Mail"}, "b.eml", Second, 3, 0, {}, &Written), C.Outcome);
    EXPECT_EQ(ReadText(Dir.Path + "/Mail/b.eml"), C.Theirs);
    if (*C.Written) {
      EXPECT_EQ(Written.RelativePath, std::string("Mail/") + C.Written);
      EXPECT_EQ(ReadText(Dir.Path + "/Mail/" + C.Written), "new");
    }
    EXPECT_TRUE(TempNames(Dir.Path + "/Mail").empty());
  }
}
} // namespace

namespace {
// Without the right to link a descriptor itself (a user who is not root), the unnamed
// file is still linked under its name, through /proc.
TEST(PendingFileTest, AUserWithoutPrivilegesStillNamesTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TTempDir Dir;
  ASSERT_EQ(::chmod(Dir.Path.c_str(), 0777), 0);
  const std::string Got = InChild([&]() -> std::string {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      return "cannot become nobody";
    // As a user who logged in is: their own process may be looked into.
    ::prctl(PR_SET_DUMPABLE, 1);
    const TTargetFolder Root = TTargetFolder::OpenRoot(Dir.Path, false);
    TPendingFile File(Root, "shown/a.eml");
    File.Write("mine", 4);
    if (!File.Commit("a.eml", false)) return "the name was taken";
    return Root.TakesUnnamedFiles() ? "unnamed" : "named";
  });
  EXPECT_TRUE(Got == "unnamed" || Got == "named") << Got;
  EXPECT_EQ(ReadText(Dir.Path + "/a.eml"), "mine");
  EXPECT_EQ(LStat(Dir.Path + "/a.eml").st_uid, 65534u);
  EXPECT_TRUE(TempNames(Dir.Path).empty());
}
} // namespace
