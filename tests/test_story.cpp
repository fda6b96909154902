// What a recovered file keeps of its past: the folder it lived in, rebuilt from the
// parent references of its name; its times; and the DFXML report of the recovery. On
// story.img (nested folders, deleted with and without their files, known times),
// checked against The Sleuth Kit (fls, istat).
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <pugixml.hpp>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "context/uAppContext.h"
#include "context/uHashQueue.h"
#include "context/uOriginalPath.h"
#include "context/uRecoveryReport.h"
#include "context/uRecoveryWriter.h"
#include "context/uTargetWriter.h"
#include "progress/uProgressEx.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Copies the bytes into a std::string one for one, so zero bytes and CRLFs survive and output can
// be searched as text.
std::string Text(const TBytes& ABytes) {
  return std::string(ABytes.begin(), ABytes.end());
}

bool Contains(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// ---- the way up, on records made here ----

struct TRecords {
  // A deque, because emplace_back on a deque leaves earlier elements where they are, so each
  // pointer Add has returned stays valid while more records are added.
  std::deque<TItemInfo> Store;
  // The records in the order added; this is the list handed to TOriginalPath::Build.
  std::vector<PItemInfo> Items;
  // The record number these tests pass to Build as the root; records made to sit at the root name
  // it as parent with sequence 5.
  static constexpr int64_t Root = 5;
  // Makes one record and returns a pointer into Store; AParent and AParentSequence together form
  // the parent reference that Build follows upwards.
  PItemInfo Add(int64_t ARecord, uint16_t ASequence, bool ADeleted, bool AFolder,
                const std::string& AName, int64_t AParent, uint16_t AParentSequence) {
    PItemInfo Item = &Store.emplace_back();
    Item->MFTNumber = MFT_REF::Build(ARecord);
    Item->Sequence = ASequence;
    Item->IsDeleted = ADeleted;
    Item->IsDirectory = AFolder;
    Item->Name = AName;
    // The parent reference keeps the record number in the low bits and the sequence in the top 16:
    // parent 30 with sequence 1 is 30 | 1 << 48.
    Item->DirREF = MFT_REF{AParent | int64_t(uint64_t(AParentSequence) << 48)};
    Items.push_back(Item);
    return Item;
  }
};

// The rule the table pins down: a parent in use matches only its very sequence; a deleted one
// matches a reference one lower, because deletion raised it once, with 0xFFFF wrapping to 1 and 0
// matching only 0.
TEST(OriginalPath, AParentCountsOnlyWhileItsSequenceMatches) {
  // Record is the parent record's current sequence, Reference the sequence written in the child's
  // parent reference.
  struct TCase {
    uint16_t Record;
    bool InUse;
    uint16_t Reference;
    bool Matches;
  } Cases[] = {
      {7, true, 7, true},        {8, true, 7, false},      // in use: the very sequence
      {8, false, 7, true},       {7, false, 7, false},     // deleted: raised once
      {9, false, 7, false},      {1, false, 0xFFFF, true}, // 0xFFFF wraps round to 1
      {0, false, 0xFFFF, false}, {0, false, 0, true},      // 0 stays 0
      {1, false, 0, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Record) + (C.InUse ? " in use, " : " deleted, ") +
                 std::to_string(C.Reference));
    // Each case is traced with its values, so a failing row can be told from the others.
    EXPECT_EQ(TOriginalPath::ParentMatches(C.Record, C.InUse, C.Reference), C.Matches);
  }
}

// Each file below ends its way up differently: at the root, in a reused record, at a missing
// record, in a loop, or with no usable parent at all.
TEST(OriginalPath, TheWayUpEndsInAMarkedFolderWhereItBreaks) {
  TRecords R;
  R.Add(30, 1, false, true, "Users", TRecords::Root, 5);
  R.Add(31, 3, true, true, "Old", 30, 1);     // deleted: 2 raised to 3
  R.Add(32, 4, false, true, "Reused", 30, 1); // a new folder in an old folder's record
  R.Add(33, 2, true, true, "A", 34, 1);       // a loop: 33 and 34 name each other
  R.Add(34, 2, true, true, "B", 33, 1);
  // Names record 31 with sequence 2 while 31 is deleted at 3: a match, so the way up reaches the
  // root through Users.
  const PItemInfo InOld = R.Add(40, 2, true, false, "a.eml", 31, 2);
  // Names 32 at sequence 3, but 32 is in use at 4, so the climb stops there with a marked folder
  // for record 32.
  const PItemInfo InReused = R.Add(41, 2, true, false, "b.eml", 32, 3);
  // No record 99 was added, so the marked folder names the record that could not be found.
  const PItemInfo InMissing = R.Add(42, 2, true, false, "c.eml", 99, 1);
  const PItemInfo AtRoot = R.Add(43, 2, true, false, "d.eml", TRecords::Root, 5);
  // 33 leads to 34 and back to 33; the climb stops when it meets 33 again, which gives the marked
  // folder for 33 above B above A.
  const PItemInfo InLoop = R.Add(44, 2, true, false, "e.eml", 33, 1);
  const PItemInfo MadeUp = R.Add(45, 2, true, false, "45 Hello.eml", TRecords::Root, 5);
  // A name taken from content does not trust its parent reference, so even a root parent gives the
  // unknown marked folder.
  MadeUp->NameFrom = nfContent;
  TOriginalPath Paths;
  Paths.Build(R.Items, TRecords::Root);
  EXPECT_EQ(Paths.Path(*InOld), "/Users/Old");
  EXPECT_EQ(Paths.Path(*InReused), "/$Lost folder (record 32)");
  EXPECT_EQ(Paths.Path(*InMissing), "/$Lost folder (record 99)");
  EXPECT_EQ(Paths.Path(*AtRoot), "/");
  EXPECT_EQ(Paths.Path(*InLoop), "/$Lost folder (record 33)/B/A");
  EXPECT_EQ(Paths.Path(*MadeUp), "/$Lost folder (unknown)");
  // Folders gives the parts of the path without slashes and without the root.
  EXPECT_EQ(Paths.Folders(*InOld), (std::vector<std::string>{"Users", "Old"}));
  // A path made once serves the next file with the same parent reference, and only that:
  // not one naming the same record with another sequence, nor after the next build.
  const PItemInfo AlsoInReused = R.Add(46, 2, true, false, "f.eml", 32, 3);
  // Names 32 with its present sequence 4, so it reaches Users even though an answer for sequence 3
  // may be held for record 32.
  const PItemInfo InReusedNow = R.Add(47, 2, true, false, "g.eml", 32, 4);
  // Asked twice, so a held answer must be the same as the one first worked out.
  for (int Ask = 0; Ask < 2; ++Ask) {
    EXPECT_EQ(Paths.Path(*AlsoInReused), "/$Lost folder (record 32)");
    EXPECT_EQ(Paths.Path(*InReusedNow), "/Users/Reused");
  }
  Paths.Build(R.Items, 30); // "Users" as the root
  // After the second build, paths are relative to record 30, so earlier answers made with root 5
  // are not reused.
  EXPECT_EQ(Paths.Path(*InReusedNow), "/Reused");
  EXPECT_EQ(Paths.Path(*InOld), "/Old");
}

// Builds a straight chain MaxDepth + 10 folders deep with a file at the bottom; the climb gives up
// after MaxDepth folders.
TEST(OriginalPath, AChainDeeperThanTheCapEndsAtTheCap) {
  TRecords R;
  const int64_t Depth = int64_t(TOriginalPath::MaxDepth) + 10;
  for (int64_t I = 0; I < Depth; ++I)
    R.Add(100 + I, 1, false, true, "d", I == 0 ? TRecords::Root : 100 + I - 1, 1);
  const PItemInfo File = R.Add(50, 2, true, false, "x.eml", 100 + Depth - 1, 1);
  TOriginalPath Paths;
  Paths.Build(R.Items, TRecords::Root);
  const auto Folders = Paths.Folders(*File);
  // MaxDepth real folder names plus the marked folder that stands for where the climb stopped.
  ASSERT_EQ(Folders.size(), TOriginalPath::MaxDepth + 1);
  // The first part is the marked folder, naming the record reached at the cap.
  EXPECT_EQ(Folders.front().rfind("$Lost folder (record ", 0), 0u);
}

// ---- story.img through quenwick-cli ----

std::string StoryImage() {
  return FixturePath("story.img");
}

// Searches the fixture's map in order and returns the record of the first entry with that exact
// path; a path not found fails the test and gives -1.
int64_t RecordOf(const std::string& AImage, const std::string& APath) {
  for (const auto& E : ReadFixtureMap(AImage))
    if (E.Path == APath) return E.Record; // the first: a record taken again comes later
  ADD_FAILURE() << APath << " is not in the map";
  return -1;
}

// The deleted files of the image as fls -r -d -p names them, by record: the path
// without the leading '/'; files fls places under $OrphanFiles keep that name.
std::map<int64_t, std::string> FlsDeleted(const std::string& AImage) {
  // In fls -p output, "-/r" is a regular file in both name and metadata, "*" marks it deleted, and
  // the path follows the tab.
  static const std::regex Line(R"(^-/r \* (\d+)-\d+-\d+:\t(.*)$)");
  std::map<int64_t, std::string> Out;
  for (const auto& L : Lines(Text(RunCommand("fls -r -d -p " + Quote(AImage))))) {
    std::smatch M;
    // Records below 24 are left out, so only the image's own files are compared.
    if (std::regex_match(L, M, Line) && std::stoll(M[1]) >= 24) Out[std::stoll(M[1])] = M[2];
  }
  return Out;
}

// istat's $STANDARD_INFORMATION times of a record, as ISO 8601 UTC text in whole
// seconds ("Created", "File Modified", "MFT Modified", "Accessed"), and "Sequence".
std::map<std::string, std::string> IstatTimes(const std::string& AImage, int64_t ARecord) {
  // Only times whose fraction is all zeros match; a time with a nonzero fraction leaves its key
  // absent, and a later at() on it throws.
  static const std::regex Time(
      R"(^(\w[\w ]*):\t(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2})\.0+ \(UTC\)$)");
  static const std::regex Sequence(R"(^Entry: \d+\s+Sequence: (\d+)$)");
  std::map<std::string, std::string> Out;
  // istat lists times under more than one attribute; only the lines between the
  // $STANDARD_INFORMATION heading and the $FILE_NAME heading are kept.
  bool Standard = false;
  for (const auto& L :
       Lines(Text(RunCommand("TZ=UTC istat " + Quote(AImage) + " " + std::to_string(ARecord))))) {
    std::smatch M;
    if (std::regex_match(L, M, Sequence)) Out["Sequence"] = M[1];
    if (L.rfind("$STANDARD_INFORMATION", 0) == 0) Standard = true;
    if (L.rfind("$FILE_NAME", 0) == 0) Standard = false;
    if (Standard && std::regex_match(L, M, Time)) Out[M[1]] = M[2].str() + "T" + M[3].str() + "Z";
  }
  return Out;
}

std::time_t UnixOf(const std::string& AIso) {
  std::tm T{};
  EXPECT_NE(::strptime(AIso.c_str(), "%Y-%m-%dT%H:%M:%SZ", &T), nullptr) << AIso;
  // timegm reads the broken-down time as UTC, where mktime would apply the local zone; a failed
  // parse is recorded but still converted.
  return ::timegm(&T);
}

std::string Sha256Of(const std::string& APath) {
  const std::string Out = Text(RunCommand("sha256sum " + Quote(APath)));
  // sha256sum prints the hex digest, then a space and the name; only the digest is kept.
  return Out.substr(0, Out.find(' '));
}

TEST(Story, OriginalModeRebuildsTheFoldersFlsNames) {
  const std::string Image = StoryImage();
  const auto Fls = FlsDeleted(Image);
  const int64_t Lost = RecordOf(Image, "/Gone/Deeper/lost.eml");
  const int64_t Gone = RecordOf(Image, "/Gone");
  // fls puts files whose folder it cannot reach under $OrphanFiles, keeping the folders below the
  // lost one.
  ASSERT_EQ(Fls.at(Lost), "$OrphanFiles/Deeper/lost.eml"); // fls too cannot place /Gone
  TTempDir Dir;
  const auto R =
      RunCli("recover " + Quote(Image) + " --to " + Quote(Dir.Path) + " --mode original");
  ASSERT_EQ(R.Code, 0) << R.Out << R.Err;
  // Where fls says $OrphanFiles, the recovery writes the marked folder of /Gone's record instead.
  const std::string LostFolder = "$Lost folder (record " + std::to_string(Gone) + ")";
  int Files = 0;
  for (const auto& [Record, Path] : Fls) {
    const bool Orphan = Path.rfind("$OrphanFiles/", 0) == 0;
    // "$OrphanFiles/Deeper/lost.eml" becomes "$Lost folder (record N)/Deeper/lost.eml"; the part
    // from the first slash is kept.
    const std::string Want = Orphan ? LostFolder + Path.substr(Path.find('/')) : Path;
    SCOPED_TRACE(Want);
    // The written bytes must equal what icat reads for the same record.
    EXPECT_EQ(ReadFileBytes(Dir.Path + "/" + Want),
              RunCommand("icat " + Quote(Image) + " " + std::to_string(Record)));
    ++Files;
  }
  EXPECT_EQ(Files, 7);
  EXPECT_TRUE(fs::is_directory(Dir.Path + "/" + LostFolder + "/Deeper"));

  // scan names the same folders, in its last column and in "path".
  const auto Plain = RunCli("scan " + Quote(Image));
  ASSERT_EQ(Plain.Code, 0) << Plain.Err;
  const auto Json = RunCli("scan --json " + Quote(Image));
  ASSERT_EQ(Json.Code, 0) << Json.Err;
  for (const auto& [Record, Path] : Fls) {
    const bool Orphan = Path.rfind("$OrphanFiles/", 0) == 0;
    // The same path with a leading slash, as scan prints it.
    const std::string Folder = "/" + (Orphan ? LostFolder + Path.substr(Path.find('/')) : Path);
    const std::string Name = Folder.substr(Folder.rfind('/') + 1);
    // A file at the top has its last slash at 0, so its parent is "/" rather than an empty string.
    const std::string Parent = Folder.rfind('/') == 0 ? "/" : Folder.substr(0, Folder.rfind('/'));
    // A plain line ends with the name, a tab and the parent folder.
    EXPECT_TRUE(Contains(Plain.Out, "\t" + Name + "\t" + Parent + "\n")) << Folder;
    EXPECT_TRUE(Contains(Json.Out, "\"path\": \"" + Parent + "\"")) << Parent;
  }
}

// "." and ".." become "_", and slashes, tabs and control bytes, DEL included, are each replaced by
// "_"; marked folder names pass unchanged.
TEST(Story, NamesOfFoldersFromTheDiskAreCleanedLikeFileNames) {
  for (const auto& [Name, Want] : std::vector<std::pair<std::string, std::string>>{
           {"..", "_"},
           {".", "_"},
           {"a/b", "a_b"},
           {"tab\there", "tab_here"},
           {"bell\x07", "bell_"},
           {"del\x7f", "del_"},
           {"$Lost folder (record 7)", "$Lost folder (record 7)"}}) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(TRecoveryWriter::CleanFolderName(Name), Want);
  }
}

TEST(Story, RecoveredFilesTakeTheTimesIstatShowsUnlessAskedNotTo) {
  const std::string Image = StoryImage();
  const auto Fls = FlsDeleted(Image);
  for (const bool NoTimes : {false, true}) {
    SCOPED_TRACE(NoTimes ? "--no-times" : "with times");
    TTempDir Dir;
    // Taken before the run, so a file written without the disk's times has an mtime at or after
    // it, with a second's slack.
    const std::time_t Start = std::time(nullptr);
    const auto R = RunCli("recover " + Quote(Image) + " --to " + Quote(Dir.Path) +
                          " --mode original" + (NoTimes ? " --no-times" : ""));
    ASSERT_EQ(R.Code, 0) << R.Out << R.Err;
    for (const auto& [Record, Path] : Fls) {
      // Files under a marked folder have no fls path to stat, so they are skipped here.
      if (Path.rfind("$OrphanFiles/", 0) == 0) continue;
      SCOPED_TRACE(Path);
      const auto Istat = IstatTimes(Image, Record);
      struct stat St {};
      ASSERT_EQ(::stat((Dir.Path + "/" + Path).c_str(), &St), 0);
      if (NoTimes) {
        EXPECT_GE(St.st_mtime, Start - 1);
      } else {
        // istat's times are whole seconds here, so whole-second st_mtime and st_atime compare
        // exactly.
        EXPECT_EQ(St.st_mtime, UnixOf(Istat.at("File Modified")));
        EXPECT_EQ(St.st_atime, UnixOf(Istat.at("Accessed")));
      }
    }
  }
}

// ---- the report ----

struct TParsedReport {
  pugi::xml_document Doc;
  // Set only once the parse has passed; ParseReport's ASSERT returns early from a void function,
  // so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  bool Ok = false;
};

void ParseReport(const std::string& APath, TParsedReport& AOut) {
  const pugi::xml_parse_result Result = AOut.Doc.load_file(APath.c_str());
  ASSERT_TRUE(Result) << APath << ": " << Result.description();
  AOut.Ok = true;
}

TEST(Story, TheReportTellsEveryFileWrittenWithItsHashAndTimes) {
  const std::string Image = StoryImage();
  TTempDir Dir;
  const auto R =
      RunCli("recover " + Quote(Image) + " --to " + Quote(Dir.Path) + " --mode original");
  ASSERT_EQ(R.Code, 0) << R.Out << R.Err;
  const auto Log = Lines(R.Out);
  ASSERT_GE(Log.size(), 3u);
  // The log ends with the completion line, the report line and one line more.
  EXPECT_EQ(Log[Log.size() - 3], "Recovery completed.");
  EXPECT_EQ(Log[Log.size() - 2], "Report: " + Dir.Path + "/quenwick-report.xml");

  TParsedReport Report;
  ASSERT_NO_FATAL_FAILURE(ParseReport(Dir.Path + "/quenwick-report.xml", Report));
  const pugi::xml_node Root = Report.Doc.child("dfxml");
  ASSERT_TRUE(Root);
  EXPECT_STREQ(Root.attribute("xmlns").value(), TRecoveryReport::DfxmlNamespace);
  EXPECT_STREQ(Root.attribute("version").value(), "1.2.0");
  EXPECT_STREQ(Root.attribute("xmlns:qw").value(), TRecoveryReport::OwnNamespace);
  // Whole seconds, or seven fractional digits when the time has a fraction.
  const std::regex Iso(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{7})?Z)");
  const pugi::xml_node Creator = Root.child("creator");
  EXPECT_STREQ(Creator.child_value("program"), "Quenwick");
  EXPECT_STRNE(Creator.child_value("version"), "");
  const pugi::xml_node Run = Creator.child("execution_environment");
  const std::string Started = Run.child_value("start_time"), Ended = Run.child_value("end_time");
  EXPECT_TRUE(std::regex_match(Started, Iso)) << Started;
  EXPECT_TRUE(std::regex_match(Ended, Iso)) << Ended;
  // Comparing the strings orders the times, since both have the same fixed layout.
  EXPECT_LE(Started, Ended);
  const pugi::xml_node Source = Root.child("source");
  EXPECT_EQ(std::string(Source.child_value("image_filename")), Image);
  EXPECT_FALSE(Source.child("qw:partition")); // the image is the volume
  // The serial number as the boot sector holds it, little-endian at 0x48.
  const TBytes Boot = ReadFileBytes(Image);
  // Sixteen hex digits and the terminating zero.
  char Serial[17];
  std::snprintf(Serial, sizeof Serial, "%016llX",
                static_cast<unsigned long long>(GetLE<uint64_t>(Boot, 0x48)));
  EXPECT_EQ(std::string(Source.child_value("qw:volume_serial")), Serial);

  std::map<std::string, int64_t> Want; // the files the map knows, by path under the target
  for (const auto& [Record, Path] : FlsDeleted(Image))
    if (Path.rfind("$OrphanFiles/", 0) != 0) Want[Path] = Record;
  int Objects = 0;
  for (const pugi::xml_node F : Root.children("fileobject")) {
    const std::string Name = F.child_value("filename");
    SCOPED_TRACE(Name);
    ++Objects;
    const std::string Path = Dir.Path + "/" + Name;
    ASSERT_TRUE(fs::is_regular_file(Path));
    EXPECT_EQ(std::string(F.child_value("hashdigest")), Sha256Of(Path));
    EXPECT_STREQ(F.child("hashdigest").attribute("type").value(), "sha256");
    EXPECT_EQ(F.child("filesize").text().as_llong(), int64_t(fs::file_size(Path)));
    EXPECT_STREQ(F.child_value("qw:missing"), "false");
    EXPECT_STREQ(F.child_value("qw:overwritten"), "0.0");
    // A file fls cannot place must have been written under a marked folder.
    if (!Want.count(Name)) {
      EXPECT_EQ(Name.rfind("$Lost folder (record ", 0), 0u);
      continue;
    }
    const int64_t Record = Want.at(Name);
    EXPECT_EQ(F.child("inode").text().as_llong(), Record);
    const auto Istat = IstatTimes(Image, Record);
    // The sequence and the four times must match istat's for the same record.
    EXPECT_EQ(std::string(F.child_value("seq")), Istat.at("Sequence"));
    EXPECT_EQ(std::string(F.child_value("crtime")), Istat.at("Created"));
    EXPECT_EQ(std::string(F.child_value("mtime")), Istat.at("File Modified"));
    EXPECT_EQ(std::string(F.child_value("ctime")), Istat.at("MFT Modified"));
    EXPECT_EQ(std::string(F.child_value("atime")), Istat.at("Accessed"));
  }
  // Seven file objects, as many as fls lists deleted files.
  EXPECT_EQ(Objects, 7);
}

// A name already in use, as a file or as any link even one that points nowhere, is skipped for the
// next free "[n]" name, and nothing outside the target is written.
TEST(Story, ATakenReportNameIsNeverReplacedNorFollowed) {
  const std::string Image = StoryImage();
  struct TCase {
    const char* Label;
    std::function<void(const std::string&, const std::string&)> Prepare; // target, outside
    const char* Want;
  } Cases[] = {
      {"free", [](const std::string&, const std::string&) {}, "quenwick-report.xml"},
      {"a file",
       [](const std::string& T, const std::string&) {
         // A plain file holding the name pushes the report to "[1]".
         std::ofstream(T + "/quenwick-report.xml") << "mine";
       },
       "quenwick-report[1].xml"},
      {"a link",
       [](const std::string& T, const std::string& O) {
         // A link to a file outside the target must not be written through.
         fs::create_symlink(O, T + "/quenwick-report.xml");
       },
       "quenwick-report[1].xml"},
      {"a dangling link and [1]",
       [](const std::string& T, const std::string& O) {
         // A dangling link still counts as taken; writing through it would create victim.absent,
         // which is checked below.
         fs::create_symlink(O + ".absent", T + "/quenwick-report.xml");
         std::ofstream(T + "/quenwick-report[1].xml") << "mine";
       },
       "quenwick-report[2].xml"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    TTempDir Dir, Outside;
    const std::string Target = Dir.Path + "/out", Other = Outside.Path + "/victim";
    fs::create_directories(Target);
    std::ofstream(Other) << "untouched";
    C.Prepare(Target, Other);
    const auto R = RunCli("recover " + Quote(Image) + " --to " + Quote(Target) + " --select 74");
    ASSERT_EQ(R.Code, 0) << R.Out << R.Err;
    EXPECT_TRUE(Contains(R.Out, "\nReport: " + Target + "/" + C.Want + "\n")) << R.Out;
    TParsedReport Report;
    ASSERT_NO_FATAL_FAILURE(ParseReport(Target + "/" + C.Want, Report));
    // The file the link points to keeps its bytes.
    EXPECT_EQ(ReadText(Other), "untouched");
    EXPECT_FALSE(fs::exists(Outside.Path + "/victim.absent"));
  }
}

TEST(Story, AReportThatCannotBeWrittenFailsTheRun) {
  const std::string Image = StoryImage();
  TTempDir Dir;
  // 512 bytes at most: smaller than the report's head.
  const auto R = RunCli("ulimit -f 1;",
                        "recover " + Quote(Image) + " --to " + Quote(Dir.Path) + " --select 74");
  // Exit code 1 for a run whose report fails, where refused choices give 2.
  EXPECT_EQ(R.Code, 1) << R.Out << R.Err;
  EXPECT_TRUE(Contains(R.Out, "Error: Cannot write the report " + Dir.Path +
                                  "/quenwick-report.xml: File too large"))
      << R.Out;
  // No report line is printed once the report failed.
  EXPECT_FALSE(Contains(R.Out, "Report: ")) << R.Out;
  // Nothing half-written is left under the report's name.
  EXPECT_FALSE(fs::exists(Dir.Path + "/quenwick-report.xml"));
}

// A view that cancels the recovery once the first file's copy has closed.
class TCancelAfterFirstFile : public IProgressExView {
public:
  void AddItem(IProgressExInfo&) override {}
  void UpdateItem(IProgressExInfo&) override {}
  // Only items titled "Create " count as a file's copy; Done makes Cancel happen on the first such
  // close only.
  void CloseItem(IProgressExInfo& AItem) override {
    if (AItem.GetTitle().rfind("Create ", 0) == 0 && !Done) {
      Done = true;
      ProgressEx::Cancel();
    }
  }
  // Keeps every detail line, so the test can read the last one the recovery gave.
  void Detail(IProgressExInfo&, const std::string& AText, TProgressDetailStatus) override {
    Details.push_back(AText);
  }
  bool Done = false;
  std::vector<std::string> Details;
};

TEST(Story, ACanceledRecoveryStillReportsWhatItWrote) {
  TTempDir Dir;
  TAppContext Context;
  Context.SetSourceDrive(StoryImage());
  ASSERT_TRUE(Context.ProcessScan());
  Context.CheckAll(Context.TreeItems(), true);
  Context.SetTargetDir(Dir.Path);
  Context.SetRestoreMode(rmOriginal);
  auto View = std::make_shared<TCancelAfterFirstFile>();
  // The view is added before the recovery and removed after it, so later tests get no cancel from
  // it.
  ProgressEx::AddView(View);
  Context.ProcessRecover();
  ProgressEx::RemoveView(View);
  EXPECT_TRUE(Context.RecoverSummary().Canceled);
  // The one file whose copy closed before the cancel was taken.
  EXPECT_EQ(Context.RecoverSummary().Recovered, 1);
  const std::string Path = Dir.Path + "/quenwick-report.xml";
  EXPECT_EQ(Context.RecoverSummary().ReportPath, Path);
  // Even a canceled run ends by telling where the report is.
  EXPECT_EQ(View->Details.back(), "Report: " + Path);
  TParsedReport Report;
  ASSERT_NO_FATAL_FAILURE(ParseReport(Path, Report));
  const auto Objects = Report.Doc.child("dfxml").children("fileobject");
  // The report names exactly the one file written.
  ASSERT_EQ(std::distance(Objects.begin(), Objects.end()), 1);
  const std::string Name = Objects.begin()->child_value("filename");
  EXPECT_EQ(Sha256Of(Dir.Path + "/" + Name), Objects.begin()->child_value("hashdigest"));
}

TEST(Story, OriginalFoldersAreNeverEnteredThroughALink) {
  const std::string Image = StoryImage();
  TTempDir Dir, Outside;
  fs::create_directories(Dir.Path + "/out");
  // The original-mode folder Users already exists in the target as a link to a folder outside it.
  fs::create_directory_symlink(Outside.Path, Dir.Path + "/out/Users");
  const auto R =
      RunCli("recover " + Quote(Image) + " --to " + Quote(Dir.Path + "/out") + " --mode original");
  // The refused folder makes the run end with code 1, while the other files are still written.
  EXPECT_EQ(R.Code, 1) << R.Out << R.Err;
  EXPECT_TRUE(Contains(R.Out, "the folder " + Dir.Path + "/out/Users is a symbolic link")) << R.Out;
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(Outside.Path));
  // The files elsewhere are written, and the report names only them.
  EXPECT_TRUE(fs::is_regular_file(Dir.Path + "/out/top.eml"));
  TParsedReport Report;
  ASSERT_NO_FATAL_FAILURE(ParseReport(Dir.Path + "/out/quenwick-report.xml", Report));
  for (const pugi::xml_node F : Report.Doc.child("dfxml").children("fileobject"))
    EXPECT_NE(std::string(F.child_value("filename")).rfind("Users/", 0), 0u);
}

TEST(Story, AReportWrittenDirectlyParsesWithEveryFieldInPlace) {
  TTempDir Dir;
  std::string Path;
  {
    const TTargetFolder Folder = TTargetFolder::OpenRoot(Dir.Path, false);
    TReportSource Source;
    // Only text for the report; no device is opened.
    Source.Image = "/dev/sdz";
    Source.Partition = 2;
    TRecoveryReport Report(Folder.Fd(), Folder.Path(), "Quenwick", "9.9", Source);
    Path = Report.Path();
    TReportFile File;
    // An escape byte is written as the four characters "\x1b" and <&> is escaped for XML, so it
    // parses back as written.
    File.FileName = "Mail/a\x1b <&>.eml";
    File.FileSize = 7;
    File.Record = 64;
    File.Sequence = 3;
    // One tick past the epoch is shown as a tenth of a microsecond.
    File.ModificationTime = 116444736000000000LL + 1;
    // Written with one decimal, so 12.34 becomes "12.3".
    File.Overwritten = 12.34;
    File.Missing = true;
    File.Sha256 = std::string(64, 'a');
    Report.Add(File);
    Report.Finish();
  }
  EXPECT_EQ(Path, Dir.Path + "/quenwick-report.xml");
  TParsedReport Parsed;
  ASSERT_NO_FATAL_FAILURE(ParseReport(Path, Parsed));
  const pugi::xml_node Root = Parsed.Doc.child("dfxml");
  EXPECT_STREQ(Root.child("source").child_value("image_filename"), "/dev/sdz");
  EXPECT_STREQ(Root.child("source").child_value("qw:partition"), "2");
  // No serial is written when the source gives none.
  EXPECT_FALSE(Root.child("source").child("qw:volume_serial"));
  const pugi::xml_node F = Root.child("fileobject");
  EXPECT_STREQ(F.child_value("filename"), "Mail/a\\x1b <&>.eml");
  EXPECT_STREQ(F.child_value("mtime"), "1970-01-01T00:00:00.0000001Z");
  EXPECT_FALSE(F.child("atime")); // unknown: left out
  EXPECT_STREQ(F.child_value("seq"), "3");
  EXPECT_STREQ(F.child_value("qw:overwritten"), "12.3");
  EXPECT_STREQ(F.child_value("qw:missing"), "true");
  EXPECT_FALSE(F.next_sibling("fileobject"));
}

TEST(Story, IsoTimesAreUtcWithTheFractionWhenThereIsOne) {
  // The tick count that prints as the Unix epoch; the 2019 case shows ten million ticks per
  // second.
  constexpr int64_t Epoch = 116444736000000000LL;
  struct TCase {
    int64_t Ticks;
    const char* Want;
  } Cases[] = {
      {Epoch, "1970-01-01T00:00:00Z"},
      {Epoch + 15000000000000000LL + 1234567, "2017-07-14T02:40:00.1234567Z"},
      {Epoch + 10000000LL * 1546300800 + 1, "2019-01-01T00:00:00.0000001Z"},
      {0, ""},
      {-5, ""},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(TRecoveryReport::IsoTime(C.Ticks), C.Want) << C.Ticks;
}

} // namespace

namespace {
// The report's own hash, which its test holds to sha256sum: the queue is what is
// checked here.
std::string DigestOf(const std::string& ABytes) {
  TSha256 Hash;
  Hash.Update(ABytes.data(), ABytes.size());
  return Hash.HexDigest();
}

// Files hashed on the queue's thread come back with the digest of exactly their own
// bytes, in the order they were handed over: empty ones, small ones that are woken for
// in batches, ones fed in pieces, ones larger than a part and than all the queue holds,
// and around files dropped before or after some of their bytes went.
TEST(HashQueue, EachFileGetsTheDigestOfItsOwnBytesInOrder) {
  // Nine MiB whose bytes change with their place, so a byte hashed at the wrong offset changes the
  // digest.
  std::string Big(9u << 20, '\0');
  for (size_t I = 0; I < Big.size(); ++I)
    Big[I] = static_cast<char>(I * 2654435761u >> 13);
  struct TFile {
    std::string Bytes;
    size_t Piece; // fed in pieces of this size
    bool Kept;
  };
  // Sizes straddle one MiB, the cases one byte over and three MiB pieces going past it, and two
  // dropped files sit among the kept ones.
  std::vector<TFile> Files = {{"", 1, true},
                              {"From: a@b\r\n\r\nhi\r\n", 3, true},
                              {Big.substr(0, 1 << 20), 1 << 20, true},
                              {Big.substr(0, (1 << 20) + 1), 4096, true},
                              {Big, 1 << 20, false}, // dropped after parts were queued
                              {"partial", 7, false}, // dropped before anything went
                              {Big, 3 << 20, true}};
  // Many small files in a row, handed over faster than they are hashed.
  for (int I = 0; I < 200; ++I)
    Files.push_back({"small " + std::to_string(I), 4, true});

  std::vector<std::string> Got;
  {
    // The queue is destroyed at the end of this block, after Wait.
    THashQueue Queue;
    for (size_t F = 0; F < Files.size(); ++F) {
      const TFile& File = Files[F];
      for (size_t At = 0; At < File.Bytes.size(); At += File.Piece)
        Queue.Update(File.Bytes.data() + At, std::min(File.Piece, File.Bytes.size() - At));
      if (!File.Kept) {
        // Drop throws away the file's bytes so far and gives no digest; the next Update starts a
        // new file.
        Queue.Drop();
        continue;
      }
      // F is captured by value so each digest arrives tagged with its file's index, which shows
      // the order.
      Queue.End([&Got, F](const std::string& ASha256) {
        Got.push_back(std::to_string(F) + " " + ASha256);
      });
    }
    // Returns once each callback handed over has run.
    Queue.Wait();
    std::vector<std::string> Expected;
    for (size_t F = 0; F < Files.size(); ++F)
      if (Files[F].Kept) Expected.push_back(std::to_string(F) + " " + DigestOf(Files[F].Bytes));
    EXPECT_EQ(Got, Expected);
  }
}

// A failure of what is done with a digest reaches the one who waits, and the files after
// it are still done; the queue's end waits for everything handed over.
TEST(HashQueue, AFailureReachesTheWaiterAndTheRestIsStillDone) {
  std::vector<std::string> Done;
  {
    THashQueue Queue;
    Queue.Update("a", 1);
    // This callback throws on the queue's thread; Wait is where the error comes out.
    Queue.End([](const std::string&) { throw std::runtime_error("report failed"); });
    Queue.Update("b", 1);
    Queue.End([&Done](const std::string& ASha256) { Done.push_back(ASha256); });
    EXPECT_THROW(Queue.Wait(), std::runtime_error);
    // The file after the failing one still got its digest.
    EXPECT_EQ(Done, std::vector<std::string>{DigestOf("b")});
    Queue.Wait(); // told once
    Queue.Update("c", 1);
    // Not waited for here: leaving the block must still run this callback before the queue is
    // gone.
    Queue.End([&Done](const std::string& ASha256) { Done.push_back(ASha256); });
  }
  EXPECT_EQ(Done, (std::vector<std::string>{DigestOf("b"), DigestOf("c")}));
}
} // namespace
