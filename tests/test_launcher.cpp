// The launcher below its window: the version rule, the names of downloads, the product
// entry, the premultiplied splash, the command line, the start of programs, and the
// whole update check against a local HTTPS server that this test starts, with its own
// CA, serving settings archives made by zip -P. Stand-in programs leave a mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/UTLauncherErrorMessage.h"
#include "launcher/uHttpClient.h"
#include "launcher/uLauncherStart.h"
#include "launcher/uPremultiply.h"
#include "launcher/uProcessStart.h"
#include "launcher/uSettingsArchive.h"
#include "launcher/uUpdateCheck.h"
#include "support/uQuenwickErrorMessage.h"
#include "support/uSysPath.h"
#include "test_support.h"

namespace fs = std::filesystem;

// Declared here so the HTTPS server spawned below inherits this process's environment, including
// the variables TEnvironmentScope has set.
extern char** environ;

namespace {

// Runs ACommand through RunCommand and returns what it printed. When the exit code is not 0 it
// throws with that output, so a failing openssl or zip call stops the test with its own message.
std::string Shell(const std::string& ACommand) {
  int Code = -1;
  // The braces make the 2>&1 cover every command of a chain joined by &&, not only the last, so
  // errors of earlier steps reach the returned text.
  const TBytes Out = RunCommand("{ " + ACommand + "; } 2>&1", &Code);
  const std::string Text(Out.begin(), Out.end());
  if (Code != 0) throw std::runtime_error(ACommand + " failed: " + Text);
  return Text;
}

// Environment variables set for one test and given back after it.
class TEnvironmentScope {
public:
  // Saves a variable's value only on the first Set of that name, so the destructor restores what
  // was there before the test. Example: with HOME=/a, Set("HOME", "/b") and then Set("HOME",
  // nullopt) save /a once, and the destructor sets /a again. A nullopt AValue unsets the variable.
  void Set(const char* AName, const std::optional<std::string>& AValue) {
    if (std::none_of(FSaved.begin(), FSaved.end(),
                     [&](const auto& S) { return S.first == AName; })) {
      // getenv returns null for an unset variable. That is saved as nullopt, so the destructor
      // unsets the variable rather than setting it to an empty string.
      const char* Old = std::getenv(AName);
      FSaved.emplace_back(AName, Old ? std::optional<std::string>(Old) : std::nullopt);
    }
    if (AValue)
      ::setenv(AName, AValue->c_str(), 1);
    else
      ::unsetenv(AName);
  }
  // Gives back every saved variable in the order of its first Set; those that were unset before
  // are unset again.
  ~TEnvironmentScope() {
    for (const auto& [Name, Value] : FSaved)
      if (Value)
        ::setenv(Name.c_str(), Value->c_str(), 1);
      else
        ::unsetenv(Name.c_str());
  }

private:
  // Each name with the value it had before its first Set, or nullopt when it was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

// Waits for every process this test started in its own process group: the programs
// the launcher started. The HTTPS server has a group of its own and is not waited for.
int ReapStartedPrograms() {
  int Count = 0;
  for (;;) {
    int Status = 0;
    // A pid of 0 waits for any child in this process's group, blocking until one exits. The server
    // was spawned into a group of its own, so it is never reaped here. Each reaped child adds one
    // to the count.
    const pid_t Pid = ::waitpid(0, &Status, 0);
    if (Pid > 0) {
      ++Count;
      continue;
    }
    // Reached only when waitpid fails. An interrupted wait is retried; any other failure, such as
    // having no child left to wait for, ends the loop with the count so far.
    if (errno == EINTR) continue;
    return Count;
  }
}

// A CA and two server certificates signed by it: one for 127.0.0.1, one for another host.
struct TCertificates {
  std::string Dir, Ca, Server, ServerKey, Other, OtherKey, Untrusted;
  // Writes into ADir a self-signed CA with an unencrypted P-256 key, valid for two days. Then, for
  // each of the two names, it writes a key, a request and a certificate signed by that CA. Shell
  // throws if any openssl step fails.
  explicit TCertificates(const std::string& ADir) : Dir(ADir) {
    fs::create_directories(Dir);
    const std::string D = Quote(Dir);
    const std::string Ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    Shell("cd " + D + " && openssl req -x509 " + Ec +
          " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Quenwick Test CA'"
          " -addext basicConstraints=critical,CA:TRUE"
          " -addext keyUsage=critical,keyCertSign,cRLSign");
    for (const auto& [Name, San] :
         {std::pair{"server", "IP:127.0.0.1"}, std::pair{"other", "DNS:other.example"}}) {
      // The extension file is passed to openssl x509 with -extfile, so the signed certificate
      // carries the subjectAltName, CA:FALSE and serverAuth written here.
      WriteText(Dir + "/" + Name + ".ext",
                std::string("subjectAltName=") + San +
                    "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
      // -CAcreateserial makes the CA's serial file if it does not exist yet, so both signings can
      // run without preparing one.
      Shell("cd " + D + " && openssl req " + Ec + " -keyout " + Name + ".key -out " + Name +
            ".csr -subj /CN=" + Name + " && openssl x509 -req -in " + Name +
            ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + Name +
            ".pem -extfile " + Name + ".ext");
    }
    // A CA of its own that signed nothing here: trusting it trusts none of the servers.
    Shell("cd " + D + " && openssl req -x509 " + Ec +
          " -keyout untrusted.key -out untrusted.pem -days 2 -subj '/CN=Someone Else'");
    // Full paths into Dir, for StartServer to pick from.
    Ca = Dir + "/ca.pem";
    Server = Dir + "/server.pem";
    ServerKey = Dir + "/server.key";
    Other = Dir + "/other.pem";
    OtherKey = Dir + "/other.key";
    Untrusted = Dir + "/untrusted.pem";
  }
};

// tests/https_server.py on free ports of 127.0.0.1, serving ARoot/files.
class THttpsServer {
public:
  // Spawns the Python server with its stdout on a pipe and reads the first line it prints, which
  // must hold two port numbers. The server picks the ports, so they are known only after this line
  // arrives.
  THttpsServer(const std::string& ARoot, const std::string& ACert, const std::string& AKey)
      : FRoot(ARoot) {
    fs::create_directories(ARoot + "/files");
    int Pipe[2];
    if (::pipe(Pipe) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // The child's stdout becomes the pipe's write end, so the line with the ports arrives on
    // Pipe[0].
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
    // The child has no use for the read end, so it is closed there.
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    posix_spawnattr_t Attr;
    posix_spawnattr_init(&Attr);
    // Group 0 together with POSIX_SPAWN_SETPGROUP puts the server in a new group whose id is its
    // own pid. That keeps it out of the waitpid(0) in ReapStartedPrograms.
    posix_spawnattr_setpgroup(&Attr, 0);
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETPGROUP);
    // The script gets the root folder, the certificate and its key, in that order.
    std::vector<std::string> Args = {QW_PYTHON, QW_HTTPS_SERVER, ARoot, ACert, AKey};
    std::vector<char*> Argv;
    // Argv points into the strings of Args, which must outlive the posix_spawn call below.
    for (std::string& A : Args)
      Argv.push_back(A.data());
    Argv.push_back(nullptr);
    // posix_spawn does not search PATH, so QW_PYTHON has to be a path to the interpreter.
    const int Error = ::posix_spawn(&FPid, Argv[0], &Actions, &Attr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attr);
    ::close(Pipe[1]);
    // A failed spawn leaves no child to stop, only the read end to close.
    if (Error != 0) {
      ::close(Pipe[0]);
      throw std::runtime_error("cannot start the HTTPS server");
    }
    std::string Line;
    pollfd P{Pipe[0], POLLIN, 0};
    char C = 0;
    // Reads one byte at a time up to the first newline, so nothing past it is consumed. The loop
    // also ends when poll sees nothing for 20000 ms or when read returns end of file or an error.
    while (Line.find('\n') == std::string::npos && ::poll(&P, 1, 20000) > 0 &&
           ::read(Pipe[0], &C, 1) == 1)
      Line += C;
    ::close(Pipe[0]);
    // Both numbers must parse; "40123 40124\n" gives FPort 40123 and FSilentPort 40124. Otherwise
    // the child is killed and reaped here, because a constructor that throws never runs the
    // destructor.
    if (std::sscanf(Line.c_str(), "%d %d", &FPort, &FSilentPort) != 2) {
      Stop();
      throw std::runtime_error("the HTTPS server did not start: " + Line);
    }
  }
  ~THttpsServer() { Stop(); }
  // Not copyable, because two copies would both kill and wait for the same pid.
  THttpsServer(const THttpsServer&) = delete;
  THttpsServer& operator=(const THttpsServer&) = delete;

  std::string Url(const std::string& APath) const {
    return "https://127.0.0.1:" + std::to_string(FPort) + APath;
  }
  // The second port the server printed. The test that uses it expects connections there to get no
  // answer.
  std::string SilentUrl(const std::string& APath) const {
    return "https://127.0.0.1:" + std::to_string(FSilentPort) + APath;
  }
  // APath starts with "/" and is placed under files, the folder the server serves. WriteText
  // replaces whatever was published there before.
  void Publish(const std::string& APath, const std::string& ABytes) const {
    WriteText(FRoot + "/files" + APath, ABytes);
  }
  // Removing a published file makes the server answer that path with 404, as the test for a
  // missing setup expects.
  void Withdraw(const std::string& APath) const { fs::remove(FRoot + "/files" + APath); }
  // One line per request the server logged, in the form "GET <path> | Accept: <header>" that the
  // redirect test compares against.
  std::vector<std::string> Requests() const { return Lines(ReadText(FRoot + "/requests.log")); }
  // Removing the log makes later Requests calls show only requests made after this call.
  void ForgetRequests() const { fs::remove(FRoot + "/requests.log"); }

private:
  // Sends SIGTERM, then waits until the server is reaped. FPid becomes 0, so a second call does
  // nothing.
  void Stop() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      ::waitpid(FPid, nullptr, 0);
      FPid = 0;
    }
  }
  std::string FRoot;
  // 0 until posix_spawn succeeds, and again after Stop.
  pid_t FPid = 0;
  // Both are filled only from the first line the server prints.
  int FPort = 0, FSilentPort = 0;
};

// Answers every question with Answer and records each text it was asked, so tests can check both
// whether and what the launcher asked.
struct TQuestion : IUpdateQuestion {
  bool Answer = false;
  std::vector<std::string> Asked;
  bool ConfirmUpdate(const std::string& AText) override {
    Asked.push_back(AText);
    return Answer;
  }
};

// Records transfers as text. Consecutive work events of one tag collapse into the latest. A
// transfer that reports 100, 200 and 300 bytes after "begin 0 300" leaves only "begin 0 300" and
// "work 0 300", however many reports came.
struct TView : ITransferView {
  std::vector<std::string> Events; // begin, end, and the first and last work of a transfer
  int Idles = 0;
  void WorkBegin(int ATag, int64_t AExpected) override {
    Events.push_back("begin " + std::to_string(ATag) + " " + std::to_string(AExpected));
  }
  void Work(int ATag, int64_t AReceived) override {
    const std::string Event = "work " + std::to_string(ATag);
    // rfind at position 0 is a prefix test: the last event is dropped when it is a work event of
    // this tag.
    if (!Events.empty() && Events.back().rfind(Event, 0) == 0) Events.pop_back();
    Events.push_back(Event + " " + std::to_string(AReceived));
  }
  void WorkEnd(int ATag) override { Events.push_back("end " + std::to_string(ATag)); }
  // Counted so the silent-server test can see that the launcher kept calling Idle while it waited.
  void Idle() override { ++Idles; }
};

// Records each message box with its status and text and always answers mbOk, so no box waits for a
// user.
struct TBoxes : IErrorMessageBoxes {
  std::vector<std::pair<TErrorDisplayStatus, std::string>> Shown;
  TMessageButton ShowMessageBox(TErrorDisplayStatus AStatus, const std::string& AText) override {
    Shown.emplace_back(AStatus, AText);
    return mbOk;
  }
};

// The script writes its argument count and the path it was run as to setup.mark, one per line. A
// start without arguments therefore leaves "0" and the downloaded file's path.
const std::string SetupScript =
    "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$0\" > \"$QW_MARK_DIR/setup.mark\"\n";

// Wraps AProduct in a Products document after an entry named "Quenwick Pro" with a higher version
// and a comment, both of which the launcher has to pass over. An empty AProduct gives a document
// with no Quenwick entry at all.
std::string ProductsXml(const std::string& AProduct) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Products>\n"
         "  <Product Name=\"Quenwick Pro\" Version=\"9.9.9.9\" SetupURL=\"https://x/pro\"/>\n"
         "  <!-- the launcher reads only its own product -->\n  " +
         AProduct + "\n</Products>\n";
}

// The folders of one launcher run: a home with its settings file and data folder, the
// install folder (with a blank in its name), the launcher's own folder, and the marks.
class LauncherCheck : public testing::Test {
protected:
  // Points HOME and both XDG folders into Root and sets QW_MARK_DIR for the started programs, so
  // settings, data and marks stay inside the temporary folder. InitSysPaths comes after the
  // variables, since ReadLauncherSettings finds settings.ini under the XDG_CONFIG_HOME set here.
  void SetUp() override {
    Env.Set("HOME", Root.Path + "/home");
    Env.Set("XDG_CONFIG_HOME", Root.Path + "/config");
    Env.Set("XDG_DATA_HOME", Root.Path + "/share");
    Env.Set("QW_MARK_DIR", Marks);
    // Proxy variables are removed so each request goes straight to the local server; the proxy
    // test sets some of them again on purpose.
    for (const char* Proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                              "NO_PROXY", "no_proxy"})
      Env.Set(Proxy, std::nullopt);
    fs::create_directories(Marks);
    fs::create_directories(Install);
    fs::create_directories(LauncherDir);
    InitSysPaths();
    // The data folder is set directly to Data, where the launcher keeps settings.bin, the setup
    // and Err.log.
    SetAppDataDir(Data);
    SetErrorLogName("Err.log");
    SetErrorMessage(std::make_unique<TLauncherErrorMessage>());
    // The fixture's TBoxes takes every message box, so errors are recorded instead of shown.
    SetErrorMessageBoxes(&Boxes);
  }
  // Reaps programs started outside Run, then clears the globals that SetUp set. The boxes pointer
  // is cleared here, before the fixture's Boxes member is destroyed.
  void TearDown() override {
    ReapStartedPrograms();
    SetErrorMessageBoxes(nullptr);
    SetErrorMessage(nullptr);
    SetAppDataDir("");
  }

  // The server, with the launcher's settings pointing at it and trusting its CA.
  THttpsServer& StartServer(bool AOtherHost = false) {
    Certs.emplace(Root.Path + "/certs");
    Server.emplace(Root.Path + "/srv", AOtherHost ? Certs->Other : Certs->Server,
                   AOtherHost ? Certs->OtherKey : Certs->ServerKey);
    Settings["UpdateUrl"] = Server->Url("/download/settings.bin");
    Settings["CaFile"] = Certs->Ca;
    return *Server;
  }

  // Writes one Name=Value line per setting under the section [Software\Quenwick], in the map's key
  // order, to the settings.ini that ReadLauncherSettings reads. Run calls it so every change to
  // Settings takes effect.
  void WriteSettings() const {
    std::string Text = "[Software\\Quenwick]\n";
    for (const auto& [Name, Value] : Settings)
      Text += Name + "=" + Value + "\n";
    WriteText(Root.Path + "/config/Quenwick/settings.ini", Text);
  }

  // An archive as our server publishes it, made by zip -P.
  std::string Archive(const std::string& AXml,
                      const std::string& APassword = DefaultArchivePassword) const {
    // The work folder is removed first because zip adds to an out.zip that already exists, which
    // would carry entries of an earlier archive into this one.
    const std::string Work = Root.Path + "/zip";
    fs::remove_all(Work);
    WriteText(Work + "/settings.xml", AXml);
    Shell("cd " + Quote(Work) + " && zip -q -P " + Quote(APassword) + " out.zip settings.xml");
    return ReadText(Work + "/out.zip");
  }

  // settings.bin listing AVersion with a setup program at /download/<name> and its checksum.
  void PublishOffer(const std::string& AVersion, const std::string& ASetup = SetupScript,
                    const std::string& AName = "quenwick-setup.run",
                    const std::string& AChecksumAttribute = "default") {
    // The setup is published first so its URL and checksum can go into settings.bin.
    // AChecksumAttribute "default" puts the SHA-256 of ASetup in double quotes. Any other value is
    // inserted as it stands, so "" publishes no checksum and " SHA256=' '" a blank one.
    Server->Publish("/download/" + AName, ASetup);
    const std::string Sum = AChecksumAttribute == "default"
                                ? " SHA256=\"" + Sha256Hex(ASetup) + "\""
                                : AChecksumAttribute;
    Server->Publish(
        "/download/settings.bin",
        Archive(ProductsXml("<Product Name=\"Quenwick\" Version=\"" + AVersion + "\" SetupURL=\"" +
                            Server->Url("/download/" + AName) + "\"" + Sum + "/>")));
  }

  void InstallMain() const {
    // overwrite_existing lets a test install again after Reset or a second call. The copied
    // program writes quenwick.mark when started.
    fs::copy_file(QW_STANDIN_PATH, Install + "/quenwick", fs::copy_options::overwrite_existing);
  }

  // Writes the settings, builds the check from them with LauncherDir plus a trailing "/", and runs
  // it with a callback that sets Hidden. ReapStartedPrograms then blocks until every program the
  // launcher started has exited, so their marks are complete before the test reads them; Reaped
  // holds how many there were.
  TUpdateCheckResult Run() {
    WriteSettings();
    const TUpdateCheck Check(ReadLauncherSettings(LauncherDir + "/"), LauncherDir + "/", &Question,
                             &View);
    const TUpdateCheckResult Result = Check.Run([this] { Hidden = true; });
    Reaped = ReapStartedPrograms();
    return Result;
  }

  // The lines of a mark, or nothing when that program was not started.
  std::vector<std::string> Mark(const std::string& AName) const {
    return Lines(ReadText(Marks + "/" + AName + ".mark"));
  }
  bool Started(const std::string& AName) const { return fs::exists(Marks + "/" + AName + ".mark"); }

  // The log's lines without their time stamps.
  std::vector<std::string> Log() const {
    std::vector<std::string> Result;
    // Each log line ends in CR LF, and Lines leaves the CR in place, so it is dropped here.
    for (std::string Line : Lines(ReadText(Data + "/Err.log"))) {
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      // Drops everything up to the first " : ", which is the time stamp and its separator.
      // Example: "<stamp> : :0001 [MainForm Error]: here" becomes ":0001 [MainForm Error]: here".
      Result.push_back(Line.substr(Line.find(" : ") + 3));
    }
    return Result;
  }

  // Files of the data folder besides the log, which Log() shows.
  std::vector<std::string> DataFiles() const {
    // Sorted so comparisons do not depend on the order the directory iterator yields; an absent
    // data folder gives no names.
    std::vector<std::string> Names;
    if (fs::exists(Data))
      for (const auto& Entry : fs::directory_iterator(Data))
        if (Entry.path().filename() != "Err.log") Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  // Back to a machine that never ran the launcher, with the same server.
  void Reset() {
    // Server, certificates and Settings are kept, so a setting changed in one case still holds in
    // the next unless the test sets it again. The marks folder is made again because started
    // programs write into it.
    fs::remove_all(Data);
    fs::remove_all(Marks);
    fs::create_directories(Marks);
    fs::remove(Install + "/quenwick");
    Question = {};
    View = {};
    Boxes.Shown.clear();
    Hidden = false;
    if (Server) Server->ForgetRequests();
  }

  // Declared first on purpose: members are initialised in declaration order, and the paths below
  // read Root.Path.
  TTempDir Root;
  TEnvironmentScope Env;
  const std::string Marks = Root.Path + "/marks";
  // The blank in the folder's name checks that paths with blanks reach the started program
  // unsplit.
  const std::string Install = Root.Path + "/Quen wick";
  const std::string LauncherDir = Root.Path + "/launcher";
  const std::string Data = Root.Path + "/share/Quenwick";
  // InstallPath starts at Install; tests may erase it to make the launcher use its own folder.
  std::map<std::string, std::string> Settings{{"InstallPath", Install}};
  std::optional<TCertificates> Certs;
  std::optional<THttpsServer> Server;
  TQuestion Question;
  TView View;
  TBoxes Boxes;
  // Set by the callback that Run passes; the decision table expects it to be called in every case.
  bool Hidden = false;
  // How many programs ReapStartedPrograms reaped after the last Run.
  int Reaped = 0;
};

// The question text the launcher asks, with its CR LF line break.
const std::string Asked =
    "New version of Quenwick available.\r\nWould you like to download and install it now?";

} // namespace

// ---- the rules on their own ----

TEST(LauncherRules, CompareVersionsCountsOnlyFieldsFollowedByAFullStop) {
  // CompareVersions returns 1 when the offer is newer, -1 when older and 0 otherwise. It compares
  // only fields followed by a full stop, at most four of them. Example: "1.2.3.4.5.6" against
  // "1.2.3.4.9.9" compares 1, 2, 3 and 4, all equal, so 0. "1.$a.0" against "1.11.0" reads $a as
  // 10 against 11, so 1.
  const struct {
    const char* Installed;
    const char* Offered;
    int Expected;
  } Cases[] = {
      {"2.5.17.0", "2.5.18.0", 1}, // third field
      {"2.5.17.0", "2.5.17.1", 0}, // the last field never counts
      {"2.5", "2.6", 0},           // nor the text after the last full stop
      {"2.5", "3.0", 1},
      {"2.5.17.0", "2.5.16.9", -1},
      {"2.5.17.0", "2.5.17.0", 0},
      {"", "1.0", 1}, // nothing installed: any offer is newer
      {"   ", "", 1},
      {"2.5.17.0", " ", -1},   // nothing offered
      {"7", "8", 0},           // no full stop at all
      {"1.x.0", "1.0.0", 0},   // not a number reads as 0
      {"1.$A.0", "1.10.0", 0}, // "$" reads hexadecimal
      {"1.$a.0", "1.11.0", 1},
      {" 2.5.17.0 ", "2.5.18.0", 1},   // blanks around are trimmed
      {"1. 2.0", "1.2.0", 0},          // a blank before a number is allowed
      {"1.2 .0", "1.2.0", 1},          // after it, not: 0 against 2
      {"1.99999999999.0", "1.0.0", 0}, // beyond 32 bits is not a valid integer
      {"1.-1.0", "1.0.0", 1},
      {"1.2.3.4.5.6", "1.2.3.4.9.9", 0}, // four fields at most
  };
  for (const auto& C : Cases)
    EXPECT_EQ(CompareVersions(C.Installed, C.Offered), C.Expected)
        << "\"" << C.Installed << "\" vs \"" << C.Offered << "\"";
}

TEST(LauncherRules, FileNameFromUrlTakesTheLastSegmentOfThePathOnly) {
  // Each URL paired with the file name the launcher saves its download under. When the last
  // segment is empty, "." or "..", the name is "setup".
  const std::pair<const char*, const char*> Cases[] = {
      {"https://www.quenwick.example/download/setup.exe", "setup.exe"},
      {"https://h/download/setup.run?token=1/2&x=y", "setup.run"}, // query dropped
      {"https://h/download/setup.run#part/2", "setup.run"},        // fragment dropped
      {"https://h/a/b?x#y", "b"},
      {"https://h/download/", "setup"},
      {"https://h", "h"},
      {"https://h/..", "setup"},
      {"https://h/.", "setup"},
      {"https://h/..?x", "setup"},
      {"https://h/%2E%2E%2Fevil", "%2E%2E%2Fevil"}, // never decoded into a separator
      {"setup.exe", "setup.exe"},                   // neither "/" nor ":"
      {"c:setup.exe", "setup.exe"},
      {"", "setup"},
  };
  for (const auto& [Url, Name] : Cases)
    EXPECT_EQ(FileNameFromUrl(Url), Name) << Url;
}

TEST(LauncherRules, MainExecutablePathAddsOneSeparator) {
  // A single "/" joins folder and name, whether or not the folder already ends in one.
  EXPECT_EQ(MainExecutablePath("/opt/Quenwick"), "/opt/Quenwick/quenwick");
  EXPECT_EQ(MainExecutablePath("/opt/Quenwick/"), "/opt/Quenwick/quenwick");
  EXPECT_EQ(MainExecutablePath("/opt/Quen wick"), "/opt/Quen wick/quenwick");
  EXPECT_EQ(MainExecutablePath(""), "/quenwick"); // an empty setting: the root
}

TEST(LauncherRules, FindProductInfoTakesTheFirstEntryOfTheProductInAnyCase) {
  const TProductInfo Info = FindProductInfo(
      "<r><p Name='Other' Version='9' SetupURL='o'/>text<!-- c --><x/>"
      "<p Name='QUENWICK' Version='2.5.18.0' SetupURL='https://h/s.run' SHA256='AB'/>"
      "<p Name='Quenwick' Version='3.0.0.0' SetupURL='late'/></r>");
  EXPECT_EQ(Info.Version, "2.5.18.0");
  EXPECT_EQ(Info.SetupURL, "https://h/s.run");
  EXPECT_EQ(Info.SHA256, "AB");

  // Absent attributes read as empty strings, and with no matching entry all three fields are
  // empty. Neither case throws.
  const TProductInfo Bare = FindProductInfo("<r><p Name='quenwick'/></r>");
  EXPECT_EQ(Bare.Version, "");
  EXPECT_EQ(Bare.SetupURL, "");
  EXPECT_EQ(Bare.SHA256, "");
  const TProductInfo None = FindProductInfo("<r><p Name='Quenwick Pro' Version='9'/></r>");
  EXPECT_EQ(None.Version, "");
  // Only the document element's own children are products.
  EXPECT_EQ(FindProductInfo("<r><g><p Name='Quenwick' Version='1'/></g></r>").Version, "");

  // The entry's encoding is read from its byte-order mark.
  const std::u16string Wide = u"\xFEFF<r><p Name='Quenwick' Version='2.6.0.0'/></r>";
  EXPECT_EQ(
      FindProductInfo(std::string(reinterpret_cast<const char*>(Wide.data()), Wide.size() * 2))
          .Version,
      "2.6.0.0");

  // None of these is a well-formed document: one is empty, one has an unclosed element, one has
  // two document elements and one has no markup.
  for (const char* Broken : {"", "<r><p Name='Quenwick'></r>", "<r/><r/>", "not xml"})
    EXPECT_THROW(FindProductInfo(Broken), EXmlParseError) << Broken;
}

TEST(LauncherRules, PremultiplicationTruncatesTheExactProduct) {
  // Each case gives a pixel in RGBA order and the expected result in BGRA order, with each colour
  // multiplied by alpha/255 and truncated. Example: 128, 64, 255 at alpha 51 gives 25.6, 12.8 and
  // 51, truncated to R 25, G 12, B 51 and written as 51, 12, 25, 51.
  const struct {
    uint8_t Rgba[4];
    uint8_t Bgra[4];
  } Cases[] = {
      {{255, 0, 0, 128}, {0, 0, 127, 128}}, // 255 * (128/255) is a hair below 128
      {{255, 0, 0, 255}, {0, 0, 255, 255}},   {{255, 0, 0, 1}, {0, 0, 0, 1}},
      {{200, 100, 50, 0}, {0, 0, 0, 0}}, // fully transparent: nothing of it shows
      {{10, 20, 30, 255}, {30, 20, 10, 255}}, {{255, 255, 255, 242}, {241, 241, 241, 242}},
      {{128, 64, 255, 51}, {51, 12, 25, 51}},
  };
  for (const auto& C : Cases) {
    uint8_t Out[4] = {};
    PremultiplyRgbaToBgra(C.Rgba, 1, Out);
    EXPECT_EQ(std::vector<uint8_t>(Out, Out + 4), std::vector<uint8_t>(C.Bgra, C.Bgra + 4))
        << int(C.Rgba[0]) << "," << int(C.Rgba[1]) << "," << int(C.Rgba[2]) << ","
        << int(C.Rgba[3]);
  }
  // Every colour and alpha against the exact product in integers: floor(c * q) where q
  // is the double nearest a/255.
  for (int A = 0; A < 256; ++A)
    for (int C = 0; C < 256; ++C) {
      // The quotient is rounded to a double first, and the product is taken in long double, so the
      // floor is taken of that exact product. ASSERT stops at the first mismatch of the 65536
      // pairs.
      const long double Exact = static_cast<long double>(C) * (double(A) / 255.0);
      ASSERT_EQ(PremultipliedChannel(uint8_t(C), uint8_t(A)), uint8_t(std::floor(Exact)))
          << C << " " << A;
    }
}

TEST(LauncherRules, CommandLineFindsServiceModeAndTheFolderOfItsFile) {
  // Only "-service" in exactly that case turns on service mode, wherever it stands. The argument
  // after the first "-filename" names the file, whose folder plus a trailing "/" is the base. A
  // "-filename" with nothing after it, or a file name with no folder part, leaves the base empty.
  const struct {
    std::vector<std::string> Args;
    bool Service;
    std::string Base;
  } Cases[] = {
      {{"-service", "-filename", "/srv/jobs/job.db"}, true, "/srv/jobs/"},
      {{"-filename", "/srv/a/x", "-service"}, true, "/srv/a/"},
      {{"-service"}, true, ""},
      {{"-Service", "-filename", "/srv/a/x"}, false, "/srv/a/"}, // case matters
      {{"-service", "-filename"}, true, ""},                     // last: no effect
      {{"x", "-filename", "/a/b", "-filename", "/c/d"}, false, "/a/"},
      {{"-filename", "job.db", "-service"}, true, ""}, // no folder part
      {{"--service", "-filename=/a/b"}, false, ""},
      {{}, false, ""},
  };
  for (const auto& C : Cases) {
    const TLauncherCommandLine L = ParseLauncherCommandLine(C.Args);
    EXPECT_EQ(L.ServiceMode, C.Service) << testing::PrintToString(C.Args);
    EXPECT_EQ(L.ServiceBaseFolder, C.Base) << testing::PrintToString(C.Args);
  }
}

// A service with a base folder logs to logs/ there, and a service without one to the relative
// logs/. Any other run logs to Quenwick under XDG_DATA_HOME, in Err.log. Choosing the folder
// creates nothing.
TEST(LauncherRules, DataFolderAndLogFollowTheMode) {
  TTempDir Home;
  TEnvironmentScope Env;
  Env.Set("HOME", Home.Path);
  Env.Set("XDG_DATA_HOME", Home.Path + "/share");
  InitSysPaths();
  InitAppDataDir(ParseLauncherCommandLine({"-service", "-filename", "/srv/jobs/job.db"}));
  EXPECT_EQ(AppDataDir(), "/srv/jobs/logs/");
  EXPECT_EQ(ErrorLogName(), "service.log");
  InitAppDataDir(ParseLauncherCommandLine({"-service"}));
  EXPECT_EQ(AppDataDir(), "logs/");
  EXPECT_EQ(ErrorLogName(), "service.log");
  InitAppDataDir(ParseLauncherCommandLine({"-Service"}));
  EXPECT_EQ(AppDataDir(), Home.Path + "/share/Quenwick");
  EXPECT_EQ(ErrorLogName(), "Err.log");
  EXPECT_FALSE(fs::exists(Home.Path + "/share")); // nothing is made here

  // With the service's file in the current folder, the log goes to logs/ there.
  const fs::path Before = fs::current_path();
  // The relative logs/ resolves against the current folder, so the test moves into Home, reports
  // one error and moves back.
  fs::current_path(Home.Path);
  InitAppDataDir(ParseLauncherCommandLine({"-service"}));
  SetErrorMessage(std::make_unique<TLauncherErrorMessage>());
  ReportError(edsSilent, AID_Launcher, 1, "here");
  fs::current_path(Before);
  // A log line is the time stamp, " : ", the code in four digits, the form's label, the text and
  // CR LF.
  EXPECT_NE(ReadText(Home.Path + "/logs/service.log").find(" : :0001 [MainForm Error]: here\r\n"),
            std::string::npos);
  // Puts back the globals this test changed, so later tests in the same process start from the
  // defaults.
  SetErrorMessage(nullptr);
  SetErrorLogName("Err.log");
  SetAppDataDir("");
  Env.Set("HOME", std::nullopt);
  InitSysPaths();
}

TEST(LauncherRules, ProgramsStartWithTheirPathAsTheOnlyArgumentAndNoShell) {
  TTempDir Dir;
  TEnvironmentScope Env;
  Env.Set("QW_MARK_DIR", Dir.Path);
  // Blanks and shell characters in the path are only characters of a name.
  const std::string Folder = Dir.Path + "/a b;$(touch " + Dir.Path + "/pwned)";
  fs::create_directories(Folder);
  const std::string Program = Folder + "/quenwick";
  // The program copied here writes quenwick.mark into QW_MARK_DIR when started.
  fs::copy_file(QW_STANDIN_PATH, Program);
  pid_t Pid = 0;
  ASSERT_EQ(StartProcess(Program, &Pid), 0);
  int Status = 0;
  ASSERT_EQ(::waitpid(Pid, &Status, 0), Pid);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  // The mark holds "1", the path the program was started with and the folder it ran in, which is
  // the test's own current folder.
  EXPECT_EQ(Lines(ReadText(Dir.Path + "/quenwick.mark")),
            (std::vector<std::string>{"1", Program, fs::current_path().string()}));
  EXPECT_FALSE(fs::exists(Dir.Path + "/pwned"));

  // The path is never looked up in PATH, and a file that is no program is refused.
  EXPECT_EQ(StartProcess("sh"), ENOENT);
  EXPECT_EQ(StartProcess(Dir.Path + "/missing"), ENOENT);
  WriteText(Dir.Path + "/junk", "no program");
  fs::permissions(Dir.Path + "/junk", fs::perms::owner_all);
  // The file is executable but neither a binary nor a script with an interpreter line, so the
  // start fails with ENOEXEC rather than a shell running it.
  EXPECT_EQ(StartProcess(Dir.Path + "/junk"), ENOEXEC);
  EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
  EXPECT_EQ(SysErrorMessage(ENOEXEC), "Exec format error");
}

TEST(LauncherRules, TheArchiveOpensOnlyWithItsPasswordAndEntry) {
  TTempDir Dir;
  WriteText(Dir.Path + "/settings.xml", "<r/>");
  WriteText(Dir.Path + "/other.xml", "<o/>");
  // good.zip is encrypted with the default password, and other.zip with the same password but
  // without settings.xml. plain.zip holds settings.xml unencrypted.
  Shell("cd " + Quote(Dir.Path) + " && zip -q -P 'QwnK8r2Vx5Tm4' good.zip settings.xml" +
        " && zip -q -P 'QwnK8r2Vx5Tm4' other.zip other.xml && zip -q plain.zip settings.xml");
  const std::string Good = ReadText(Dir.Path + "/good.zip");
  EXPECT_EQ(ExtractArchiveEntry(Good, "settings.xml", DefaultArchivePassword), "<r/>");
  EXPECT_THROW(ExtractArchiveEntry(Good, "settings.xml", "QwnK8r2Vx5Tm5"), ESettingsArchiveError);
  EXPECT_THROW(ExtractArchiveEntry(Good, "settings.xml", ""), ESettingsArchiveError);
  EXPECT_THROW(ExtractArchiveEntry(ReadText(Dir.Path + "/other.zip"), "settings.xml",
                                   DefaultArchivePassword),
               ESettingsArchiveError);
  EXPECT_THROW(ExtractArchiveEntry("PK\3\4 not really", "settings.xml", DefaultArchivePassword),
               ESettingsArchiveError);
  EXPECT_THROW(
      ExtractArchiveEntry(Good.substr(0, Good.size() / 2), "settings.xml", DefaultArchivePassword),
      ESettingsArchiveError);
  // An entry that is not encrypted opens whatever password is given.
  EXPECT_EQ(ExtractArchiveEntry(ReadText(Dir.Path + "/plain.zip"), "settings.xml",
                                DefaultArchivePassword),
            "<r/>");
  // Wrong passwords that pass the header's one-byte check fail on the data's checksum.
  int Refused = 0;
  // With zip -P's encryption, a wrong password passes the header's check byte about once in 256
  // tries. Among 600 guesses about two therefore get as far as the data, yet all 600 must be
  // refused.
  for (int I = 0; I < 600; ++I)
    try {
      ExtractArchiveEntry(Good, "settings.xml", "guess" + std::to_string(I));
    } catch (const ESettingsArchiveError&) {
      ++Refused;
    }
  EXPECT_EQ(Refused, 600);
}

TEST(LauncherRules, SettingsHaveOurDefaultsAndTheSettingsFileOverrides) {
  TTempDir Home;
  TEnvironmentScope Env;
  Env.Set("HOME", Home.Path);
  Env.Set("XDG_CONFIG_HOME", Home.Path + "/config");
  InitSysPaths();
  // With no settings.ini the defaults apply, and InstallPath is the folder passed in, here the
  // launcher's own.
  TLauncherSettings S = ReadLauncherSettings("/opt/launcher/");
  EXPECT_EQ(S.InstallPath, "/opt/launcher/");
  EXPECT_EQ(S.UpdateUrl, "https://www.quenwick.example/download/settings.bin");
  EXPECT_EQ(S.ArchivePassword, "QwnK8r2Vx5Tm4");
  // The default password's length is checked as well, so a stray character around it shows.
  EXPECT_EQ(S.ArchivePassword.size(), 13u);
  EXPECT_EQ(S.CaFile, "");
  WriteText(Home.Path + "/config/Quenwick/settings.ini",
            "[Software\\Quenwick]\nInstallPath=/opt/q\nUpdateUrl=https://u.example/s.bin\n"
            "ArchivePassword=secret\nCaFile=/etc/q/ca.pem\n");
  // Each key in the file replaces its default.
  S = ReadLauncherSettings("/opt/launcher/");
  EXPECT_EQ(S.InstallPath, "/opt/q");
  EXPECT_EQ(S.UpdateUrl, "https://u.example/s.bin");
  EXPECT_EQ(S.ArchivePassword, "secret");
  EXPECT_EQ(S.CaFile, "/etc/q/ca.pem");
  Env.Set("HOME", std::nullopt);
  InitSysPaths();
}

// ---- the whole check against the local server ----

TEST_F(LauncherCheck, TheDecisionTableOfNewerOlderAndEqualWithYesAndNo) {
  StartServer();
  const struct {
    const char* Name;
    const char* Offered;
    bool Installed;
    bool Answer;
    bool Asks;
    bool SetupRuns;
  } Cases[] = {
      {"newer, Yes", "2.5.18.0", true, true, true, true},
      {"newer, No", "2.5.18.0", true, false, true, false},
      {"newer in the last field only", "2.5.17.9", true, true, false, false},
      {"older", "2.5.16.9", true, true, false, false},
      {"equal", "2.5.17.0", true, true, false, false},
      {"nothing installed, Yes", "1.0.0.0", false, true, true, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Reset();
    if (C.Installed) InstallMain();
    PublishOffer(C.Offered);
    Question.Answer = C.Answer;
    const TUpdateCheckResult R = Run();

    EXPECT_EQ(Question.Asked,
              C.Asks ? std::vector<std::string>{Asked} : std::vector<std::string>{});
    // The launcher's window is hidden through the callback in every case, whatever the decision.
    EXPECT_TRUE(Hidden);
    EXPECT_EQ(Started("setup"), C.SetupRuns);
    // The main program is to start except when the user was asked and said Yes.
    EXPECT_EQ(R.StartMain, !(C.Asks && C.Answer));
    if (C.SetupRuns) {
      const std::string Setup = Data + "/quenwick-setup.run";
      EXPECT_EQ(R.SetupPath, Setup);
      EXPECT_EQ(Mark("setup"), (std::vector<std::string>{"0", Setup}));
      EXPECT_EQ(ReadText(Setup), SetupScript);
      // The saved setup can be read, written and executed by its owner only.
      EXPECT_EQ(fs::status(Setup).permissions() & fs::perms::all, fs::perms::owner_all);
      EXPECT_EQ(DataFiles(), (std::vector<std::string>{"quenwick-setup.run", "settings.bin"}));
      // Each transfer reports under its tag: 0 for the settings, 1 for the setup,
      // whose announced length and bytes received the bar gets.
      const std::string Archive = std::to_string(fs::file_size(Data + "/settings.bin"));
      const std::string Size = std::to_string(SetupScript.size());
      EXPECT_EQ(View.Events,
                (std::vector<std::string>{"begin 0 " + Archive, "work 0 " + Archive, "end 0",
                                          "begin 1 " + Size, "work 1 " + Size, "end 1"}));
    } else {
      EXPECT_EQ(DataFiles(), std::vector<std::string>{"settings.bin"});
    }
    // The main program starts only when the result asks for it and one is installed.
    EXPECT_EQ(Started("quenwick"), R.StartMain && C.Installed);
    if (R.StartMain && C.Installed) {
      EXPECT_EQ(Mark("quenwick"), (std::vector<std::string>{"1", Install + "/quenwick",
                                                            fs::current_path().string()}));
    }
    // Every started program has been reaped, and nothing else was started.
    EXPECT_EQ(Reaped, int(Started("setup")) + int(Started("quenwick")));
    // The downloaded archive is saved unchanged as the local copy.
    EXPECT_EQ(ReadText(Data + "/settings.bin"),
              ReadText(Root.Path + "/srv/files/download/settings.bin"));
    EXPECT_EQ(Log(), std::vector<std::string>{});
    EXPECT_TRUE(Boxes.Shown.empty());
  }
  // The requests carry the Accept header; the setup was fetched only after a Yes.
  for (const std::string& Line : Server->Requests())
    EXPECT_NE(Line.find("| Accept: text/html, */*"), std::string::npos) << Line;
}

TEST_F(LauncherCheck, TheSetupRunsOnlyWithThePublishedChecksum) {
  StartServer();
  const std::string Setup = Data + "/quenwick-setup.run";
  const struct {
    const char* Name;
    std::string Attribute;
    std::string Reason;
  } Cases[] = {
      {"missing", "", "settings.xml publishes no SHA256 for Quenwick"},
      {"blank", " SHA256=' '", "settings.xml publishes no SHA256 for Quenwick"},
      {"wrong", " SHA256=\"" + Sha256Hex("something else") + "\"",
       "its SHA-256 is " + Sha256Hex(SetupScript) + ", published is " +
           Sha256Hex("something else")},
  };
  // In each case the setup is neither started nor left on disk, one error box of code 3 names the
  // reason, and the installed program does not start either.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Reset();
    InstallMain();
    PublishOffer("2.6.0.0", SetupScript, "quenwick-setup.run", C.Attribute);
    Question.Answer = true;
    const TUpdateCheckResult R = Run();
    const std::string Text = "Could not create setup process. The download does not match its "
                             "published checksum: " +
                             C.Reason + ". URL = \"" + Server->Url("/download/quenwick-setup.run") +
                             "\"";
    ASSERT_EQ(Boxes.Shown.size(), 1u);
    EXPECT_EQ(Boxes.Shown[0].first, edsError);
    EXPECT_EQ(Boxes.Shown[0].second, Text);
    // The same text goes to the log, with code 3, as to the single error box.
    EXPECT_EQ(Log(), std::vector<std::string>{":0003 " + Text});
    EXPECT_EQ(Reaped, 0);
    EXPECT_FALSE(Started("setup"));
    EXPECT_FALSE(Started("quenwick")); // a Yes never starts the old version
    EXPECT_FALSE(fs::exists(Setup));   // nor leaves the unchecked code behind
    EXPECT_EQ(R.SetupPath, "");
  }

  // Upper-case hex and blanks around it are the same checksum.
  Reset();
  // Upper-case hex with blanks inside the quotes still matches the computed checksum.
  std::string Upper = Sha256Hex(SetupScript);
  std::transform(Upper.begin(), Upper.end(), Upper.begin(), ::toupper);
  PublishOffer("2.6.0.0", SetupScript, "quenwick-setup.run", " SHA256=' " + Upper + " '");
  Question.Answer = true;
  Run();
  EXPECT_EQ(Mark("setup"), (std::vector<std::string>{"0", Setup}));
  EXPECT_TRUE(Boxes.Shown.empty());
}

TEST_F(LauncherCheck, ASetupThatCannotStartShowsTheBoxOfCode3) {
  StartServer();
  InstallMain();
  const std::string NoProgram = "this is not a program\n";
  // The published setup has a valid checksum but is no program, so its start fails with ENOEXEC
  // and the box of code 3 names its file, which is kept.
  PublishOffer("2.6.0.0", NoProgram, "setup.bin");
  Question.Answer = true;
  Run();
  const std::string Setup = Data + "/setup.bin";
  const std::string Text =
      "Could not create setup process. Exec format error FileName = \"" + Setup + "\"";
  ASSERT_EQ(Boxes.Shown.size(), 1u);
  EXPECT_EQ(Boxes.Shown[0], std::make_pair(edsError, Text));
  EXPECT_EQ(Log(), std::vector<std::string>{":0003 " + Text});
  EXPECT_EQ(ReadText(Setup), NoProgram);
  EXPECT_EQ(Reaped, 0);
  EXPECT_FALSE(Started("quenwick"));
}

TEST_F(LauncherCheck, ASetupThatCannotBeFetchedOrWrittenIsLoggedAndNothingStarts) {
  StartServer();
  // Not there.
  InstallMain();
  PublishOffer("2.6.0.0");
  // settings.bin still offers the setup, but its file is gone. The fetch ends with 404, which
  // gives an EHttpError of code 1 that is logged but shown in no box.
  Server->Withdraw("/download/quenwick-setup.run");
  Question.Answer = true;
  Run();
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0], ":0001 [MainForm Error]: EHttpError : HTTP status 404 from " +
                          Server->Url("/download/quenwick-setup.run"));
  EXPECT_TRUE(Boxes.Shown.empty());
  EXPECT_EQ(Reaped, 0);
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"settings.bin"});

  // Its name in the data folder is taken by a folder.
  Reset();
  InstallMain();
  PublishOffer("2.6.0.0");
  // A folder with content at the setup's name makes writing fail with EFileError, whose system
  // reason follows the last colon.
  fs::create_directories(Data + "/quenwick-setup.run/inside");
  Question.Answer = true;
  Run();
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].rfind(":0001 [MainForm Error]: EFileError : Cannot write " + Data +
                               "/quenwick-setup.run: ",
                           0),
            0u)
      << Log()[0];
  EXPECT_EQ(Reaped, 0);
  EXPECT_EQ(DataFiles(), (std::vector<std::string>{"quenwick-setup.run", "settings.bin"}));

  // A link planted where the setup goes is replaced, never written through.
  Reset();
  PublishOffer("2.6.0.0");
  fs::create_directories(Data);
  WriteText(Root.Path + "/victim", "keep me");
  // The link points at a file outside the data folder. The launcher must replace the link with a
  // new file and leave the target's text as it was.
  fs::create_symlink(Root.Path + "/victim", Data + "/quenwick-setup.run");
  Question.Answer = true;
  Run();
  EXPECT_EQ(ReadText(Root.Path + "/victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink(Data + "/quenwick-setup.run"));
  EXPECT_TRUE(Started("setup"));
}

TEST_F(LauncherCheck, WithNothingInstalledAndNoProductAYesFailsOnTheEmptyAddress) {
  StartServer();
  // With no Quenwick entry and nothing installed, the empty offer still beats the empty installed
  // version, as the rules case for a blank installed version shows. The user is asked, and a Yes
  // fetches the empty SetupURL, which fails with EHttpError.
  Server->Publish("/download/settings.bin", Archive(ProductsXml("")));
  Question.Answer = true;
  const TUpdateCheckResult R = Run();
  EXPECT_EQ(Question.Asked, std::vector<std::string>{Asked});
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].rfind(":0001 [MainForm Error]: EHttpError : ", 0), 0u) << Log()[0];
  // StartMain is false after the Yes even though nothing was started.
  EXPECT_FALSE(R.StartMain);
  EXPECT_EQ(Reaped, 0);
  EXPECT_TRUE(Boxes.Shown.empty());
}

TEST_F(LauncherCheck, AProductMissingOrCapitalisedAndASetupAddressWithAQuery) {
  StartServer();
  InstallMain();
  // With a version installed and no offer, the empty offer compares as older, so nothing is asked
  // and the main program starts.
  Server->Publish("/download/settings.bin", Archive(ProductsXml("")));
  Run();
  EXPECT_TRUE(Question.Asked.empty());
  EXPECT_TRUE(Started("quenwick"));
  EXPECT_EQ(Log(), std::vector<std::string>{});

  Reset();
  InstallMain();
  Server->Publish("/download/quenwick-setup.run", SetupScript);
  // The name matches in any case, and &amp; reads as &. The file is saved as quenwick-setup.run
  // because the query and fragment are dropped from its name.
  Server->Publish("/download/settings.bin",
                  Archive(ProductsXml("<Product Name=\"QUENWICK\" Version=\"2.6.0.0\" SetupURL=\"" +
                                      Server->Url("/download/quenwick-setup.run?build=7&amp;a=/b") +
                                      "#notes\" SHA256=\"" + Sha256Hex(SetupScript) + "\"/>")));
  Question.Answer = true;
  Run();
  EXPECT_EQ(Question.Asked, std::vector<std::string>{Asked});
  EXPECT_EQ(Mark("setup"), (std::vector<std::string>{"0", Data + "/quenwick-setup.run"}));
  EXPECT_EQ(Log(), std::vector<std::string>{});
}

TEST_F(LauncherCheck, MalformedXmlIsLoggedAndTheMainApplicationStarts) {
  StartServer();
  InstallMain();
  // The Quenwick element is never closed, so reading settings.xml fails even though the archive
  // opened.
  Server->Publish("/download/settings.bin",
                  Archive("<Products><Product Name=\"Quenwick\" Version=\"9.0.0.0\"></Products>"));
  Question.Answer = true;
  Run();
  EXPECT_TRUE(Question.Asked.empty());
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].rfind(":0001 [MainForm Error]: EXmlParseError : settings.xml: ", 0), 0u)
      << Log()[0];
  EXPECT_TRUE(Started("quenwick"));
  // The archive itself was good, so it is the local copy now.
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"settings.bin"});
}

TEST_F(LauncherCheck, OfflineTheLocalCopiesServeButNeverLeadToTheQuestion) {
  const std::string Newer =
      ProductsXml("<Product Name='Quenwick' Version='9.0.0.0' SetupURL='https://x/s' SHA256='0'/>");
  StartServer(); // for its archive maker only: the settings point elsewhere
  // The settings point at a port from ClosedPort, so the download fails and only local copies are
  // left.
  Settings["UpdateUrl"] = "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/settings.bin";

  // A copy in the data folder from an earlier run.
  InstallMain();
  WriteText(Data + "/settings.bin", Archive(Newer));
  const std::string Earlier = ReadText(Data + "/settings.bin");
  Question.Answer = true;
  Run();
  EXPECT_TRUE(Question.Asked.empty());
  EXPECT_TRUE(Started("quenwick"));
  EXPECT_EQ(Log(), std::vector<std::string>{});
  EXPECT_EQ(ReadText(Data + "/settings.bin"), Earlier);

  // Only the copy beside the launcher.
  Reset();
  InstallMain();
  // Only the copy beside the launcher exists; it is read but not copied into the data folder.
  WriteText(LauncherDir + "/settings.bin", Archive("<broken"));
  Run();
  // It is read: its broken XML is logged, which shows it was opened.
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].rfind(":0001 [MainForm Error]: EXmlParseError : ", 0), 0u);
  EXPECT_TRUE(Started("quenwick"));
  EXPECT_FALSE(fs::exists(Data + "/settings.bin"));

  // None at all.
  Reset();
  fs::remove(LauncherDir + "/settings.bin");
  InstallMain();
  Run();
  // With neither copy the launcher logs code 2 naming both paths, and still starts the main
  // program.
  EXPECT_EQ(Log(), std::vector<std::string>{":0002 Both settings files \"" + Data +
                                            "/settings.bin\" and \"" + LauncherDir +
                                            "/settings.bin\" absent. The process terminated."});
  EXPECT_TRUE(Started("quenwick"));
  EXPECT_TRUE(Boxes.Shown.empty());
}

TEST_F(LauncherCheck, ADownloadThatIsNoReadableArchiveKeepsTheEarlierCopy) {
  StartServer();
  const std::string Good =
      Archive(ProductsXml("<Product Name='Quenwick' Version='2.5.17.0' SetupURL='https://x/s'/>"));
  const struct {
    const char* Name;
    std::string Served;
  } Cases[] = {
      {"wrong password",
       Archive(ProductsXml("<Product Name='Quenwick' Version='9.0.0.0'/>"), "Not1TheRight2")},
      {"not an archive", "<html>maintenance</html>"},
      {"no settings.xml",
       [&] {
         // Built once, when Cases is built: an archive with the right password but no
         // settings.xml.
         const std::string Work = Root.Path + "/zip2";
         WriteText(Work + "/readme.txt", "x");
         Shell("cd " + Quote(Work) + " && zip -q -P " + Quote(DefaultArchivePassword) +
               " out.zip readme.txt");
         return ReadText(Work + "/out.zip");
       }()},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // With an earlier copy: kept byte for byte, read, no question.
    Reset();
    InstallMain();
    WriteText(Data + "/settings.bin", Good);
    Server->Publish("/download/settings.bin", C.Served);
    Question.Answer = true;
    Run();
    // The earlier copy stays byte for byte, and nothing is left behind from the failed download.
    EXPECT_EQ(ReadText(Data + "/settings.bin"), Good);
    EXPECT_EQ(DataFiles(), std::vector<std::string>{"settings.bin"}); // no temporary left
    EXPECT_TRUE(Question.Asked.empty());
    EXPECT_TRUE(Started("quenwick"));
    EXPECT_EQ(Log(), std::vector<std::string>{});

    // Without one: as when offline with no copy.
    Reset();
    InstallMain();
    Run();
    // Without an earlier copy a bad download leaves nothing, so both copies are missing and code 2
    // is logged.
    EXPECT_EQ(Log(), std::vector<std::string>{":0002 Both settings files \"" + Data +
                                              "/settings.bin\" and \"" + LauncherDir +
                                              "/settings.bin\" absent. The process terminated."});
    EXPECT_EQ(DataFiles(), std::vector<std::string>{});
    EXPECT_TRUE(Started("quenwick"));
  }
}

TEST_F(LauncherCheck, AWrongArchivePasswordSettingReadsNothingButTheMainApplicationStarts) {
  StartServer();
  InstallMain();
  PublishOffer("2.6.0.0");
  // The setting replaces the default password, so the archive made with the default opens neither
  // when downloaded nor as a local copy.
  Settings["ArchivePassword"] = "SomethingElse";
  Question.Answer = true;
  Run();
  EXPECT_TRUE(Question.Asked.empty());
  EXPECT_TRUE(Started("quenwick"));
  EXPECT_EQ(Log().size(), 1u); // neither copy could be used
  // And the setting is what opens it.
  Reset();
  InstallMain();
  PublishOffer("2.6.0.0");
  // An archive made with the same password as the setting opens, and it leads to the question and
  // the setup.
  Server->Publish("/download/settings.bin",
                  Archive(ProductsXml("<Product Name='Quenwick' Version='2.6.0.0' SetupURL='" +
                                      Server->Url("/download/quenwick-setup.run") + "' SHA256='" +
                                      Sha256Hex(SetupScript) + "'/>"),
                          "SomethingElse"));
  Question.Answer = true;
  Run();
  EXPECT_EQ(Question.Asked, std::vector<std::string>{Asked});
  EXPECT_TRUE(Started("setup"));
}

TEST_F(LauncherCheck, RedirectsAreFollowedAndA404IsOffline) {
  StartServer();
  InstallMain();
  PublishOffer("2.6.0.0");
  // Each /redirect/ prefix is one redirect on the server, so three requests are needed to reach
  // the file, as Requests shows.
  Settings["UpdateUrl"] = Server->Url("/redirect/redirect/download/settings.bin");
  Question.Answer = false;
  Run();
  EXPECT_EQ(Question.Asked, std::vector<std::string>{Asked});
  EXPECT_EQ(ReadText(Data + "/settings.bin"),
            ReadText(Root.Path + "/srv/files/download/settings.bin"));
  EXPECT_EQ(Server->Requests(),
            (std::vector<std::string>{
                "GET /redirect/redirect/download/settings.bin | Accept: text/html, */*",
                "GET /redirect/download/settings.bin | Accept: text/html, */*",
                "GET /download/settings.bin | Accept: text/html, */*"}));

  Reset();
  InstallMain();
  const std::string Earlier = ReadText(Root.Path + "/srv/files/download/settings.bin");
  WriteText(Data + "/settings.bin", Earlier);
  // A 404 counts as being offline: the earlier copy is used unchanged and nothing is logged.
  Settings["UpdateUrl"] = Server->Url("/download/nothing-here.bin");
  Run();
  EXPECT_TRUE(Question.Asked.empty());
  EXPECT_EQ(ReadText(Data + "/settings.bin"), Earlier);
  EXPECT_TRUE(Started("quenwick"));
  EXPECT_EQ(Log(), std::vector<std::string>{});
}

TEST_F(LauncherCheck, OnlyAVerifiedServerIsBelieved) {
  StartServer(true); // its certificate names another host
  InstallMain();
  PublishOffer("2.6.0.0");
  Question.Answer = true;
  Run();
  EXPECT_TRUE(Question.Asked.empty());
  EXPECT_EQ(Server->Requests(), std::vector<std::string>{}); // refused before any request
  EXPECT_EQ(Log().size(), 1u);                               // no copy anywhere: code 2
  EXPECT_EQ(Log()[0].rfind(":0002 ", 0), 0u);
  EXPECT_TRUE(Started("quenwick"));
  EXPECT_FALSE(fs::exists(Data + "/settings.bin"));
  // Stops this server before StartServer makes a new CA and new certificates in the same folder.
  Server.reset();

  // The right host, but a CA that only our CaFile setting could make trusted.
  StartServer();
  PublishOffer("2.6.0.0");
  // No CaFile, a CA that signed nothing here and a missing file each leave the server unverified,
  // so no request reaches it. Settings keeps its last value across Reset, so each pass sets or
  // erases CaFile itself.
  for (const std::optional<std::string>& CaFile :
       {std::optional<std::string>(), std::optional<std::string>(Certs->Untrusted),
        std::optional<std::string>(Root.Path + "/no-such-ca.pem")}) {
    SCOPED_TRACE(CaFile.value_or("no CaFile"));
    Reset();
    InstallMain();
    if (CaFile)
      Settings["CaFile"] = *CaFile;
    else
      Settings.erase("CaFile");
    Run();
    EXPECT_TRUE(Question.Asked.empty());
    EXPECT_TRUE(Started("quenwick"));
    EXPECT_EQ(Server->Requests(), std::vector<std::string>{});
  }

  // A setup address that is not HTTPS is never fetched, checksum or not.
  Reset();
  InstallMain();
  Settings["CaFile"] = Certs->Ca;
  // A plain http setup address fails with an "Unsupported protocol" EHttpError, so the user is
  // asked but nothing is fetched or started.
  Server->Publish("/download/settings.bin",
                  Archive(ProductsXml("<Product Name='Quenwick' Version='2.6.0.0' SetupURL='http://"
                                      "127.0.0.1:1/setup.run' SHA256='" +
                                      Sha256Hex(SetupScript) + "'/>")));
  Question.Answer = true;
  Run();
  EXPECT_EQ(Question.Asked.size(), 1u);
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].rfind(":0001 [MainForm Error]: EHttpError : Unsupported protocol", 0), 0u)
      << Log()[0];
  EXPECT_EQ(Reaped, 0);
}

TEST_F(LauncherCheck, AProxyOfTheEnvironmentIsNotUsed) {
  StartServer();
  InstallMain();
  PublishOffer("2.6.0.0");
  // Each proxy variable points at a port with nothing behind it. The setup still arrives, which
  // shows none of them was used.
  for (const char* Proxy : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    Env.Set(Proxy, "http://127.0.0.1:" + std::to_string(ClosedPort()));
  Question.Answer = true;
  Run();
  EXPECT_EQ(Question.Asked.size(), 1u);
  EXPECT_TRUE(Started("setup"));
}

TEST_F(LauncherCheck, AMainApplicationThatCannotStartShowsTheBoxOfCode4) {
  StartServer();
  PublishOffer("2.5.17.0");
  // A folder where the program belongs makes its start fail with "Permission denied", shown as the
  // box and log line of code 4.
  fs::create_directories(Install + "/quenwick"); // a folder where the program should be
  Run();
  const std::string Text = "Could not create Quenwick process. Permission denied FileName = \"" +
                           Install + "/quenwick\"";
  // Whether the folder counts as an installed version, and so whether the user is asked, is left
  // open here.
  EXPECT_TRUE(Question.Asked.empty() || Question.Asked.size() == 1);
  ASSERT_EQ(Boxes.Shown.size(), 1u);
  EXPECT_EQ(Boxes.Shown[0], std::make_pair(edsError, Text));
  EXPECT_EQ(Log(), std::vector<std::string>{":0004 " + Text});

  // The install folder comes from the settings; without it, the launcher's own folder.
  Reset();
  // With InstallPath gone, the launcher looks for the program in its own folder.
  Settings.erase("InstallPath");
  fs::copy_file(QW_STANDIN_PATH, LauncherDir + "/quenwick");
  Run();
  EXPECT_EQ(Mark("quenwick"), (std::vector<std::string>{"1", LauncherDir + "/quenwick",
                                                        fs::current_path().string()}));
}

// The one test here that waits: servers that take a connection and never answer it.
TEST_F(LauncherCheck, ASilentServerIsGivenUpAfterAboutThreeSeconds) {
  StartServer();
  InstallMain();
  // The silent port takes connections and never answers them, and /hang on the main port does the
  // same for a request.
  for (const std::string& Url :
       {Server->SilentUrl("/download/settings.bin"), Server->Url("/hang")}) {
    SCOPED_TRACE(Url);
    Reset();
    InstallMain();
    Settings["UpdateUrl"] = Url;
    const auto Start = std::chrono::steady_clock::now();
    Run();
    const double Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    // The launcher gives up only after about three seconds, and well within the 30 seconds
    // allowed.
    EXPECT_GE(Seconds, 2.9);
    EXPECT_LT(Seconds, 30.0);
    // More than ten Idle calls show that the wait did not stop the window's events.
    EXPECT_GT(View.Idles, 10); // the window kept its events going meanwhile
    EXPECT_TRUE(Started("quenwick"));
    EXPECT_EQ(Log().size(), 1u); // code 2: no copy anywhere
  }
}
