// quenwick-cli scan --json and recover as users run them, checked against The Sleuth Kit
// (icat, istat) on the fixture volumes and on copies of the sample volume with crafted records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ---- running the program ----

using TResult = TCliResult;

TResult Cli(const std::string& AArgs) {
  return RunCli(AArgs);
}

std::string Text(const TBytes& ABytes) {
  return std::string(ABytes.begin(), ABytes.end());
}

TBytes Icat(const std::string& AImage, int64_t ARecord) {
  return RunCommand("icat " + Quote(AImage) + " " + std::to_string(ARecord));
}

// ---- folders ----

// Whether APath (relative to the folder looked at) is a recovery report, which every
// recovery leaves in its target; the report tests look at it.
bool IsReport(const std::string& APath) {
  const std::string Name = fs::path(APath).filename().string();
  return Name.rfind("quenwick-report", 0) == 0 && fs::path(Name).extension() == ".xml";
}

// Every entry below ARoot by its relative path, with 'd', 'f', 'l' or '?' for its kind;
// links are not followed. Recovery reports are left out.
std::map<std::string, char> TreeOf(const std::string& ARoot) {
  std::map<std::string, char> Out;
  for (const auto& E : fs::recursive_directory_iterator(ARoot)) {
    if (IsReport(E.path().string())) continue;
    const auto S = E.symlink_status();
    const char Kind = fs::is_symlink(S)        ? 'l'
                      : fs::is_directory(S)    ? 'd'
                      : fs::is_regular_file(S) ? 'f'
                                               : '?';
    Out[fs::relative(E.path(), ARoot).string()] = Kind;
  }
  return Out;
}

// ---- what scan --json lists ----

struct TListed {
  int64_t Record;
  std::string Name, Group;
  int64_t Size;
  double Overwrite;
};

json ScanDocument(const std::string& AImage) {
  const auto R = Cli("scan --json " + Quote(AImage));
  EXPECT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
  return json::parse(R.Out); // throws, and so fails the test, when it is not JSON
}

// The files in the order the program lists them, which is the order it recovers them in.
std::vector<TListed> Listed(const json& ADocument) {
  std::vector<TListed> Out;
  for (const auto& G : ADocument.at("groups"))
    for (const auto& F : G.at("files"))
      Out.push_back({F.at("record").get<int64_t>(), F.at("name").get<std::string>(),
                     G.at("name").get<std::string>(), F.at("size").get<int64_t>(),
                     F.at("overwritePercent").get<double>()});
  return Out;
}

std::vector<TListed> ListedOn(const std::string& AImage) {
  return Listed(ScanDocument(AImage));
}

// Where recover puts a file: in the folder of its group in tree mode, in the target itself flat.
std::string PathIn(const std::string& ATarget, bool ATree, const std::string& AGroup,
                   const std::string& AName) {
  return ATarget + "/" + (ATree ? AGroup + "/" : std::string()) + AName;
}

std::string Renamed(const std::string& APath, int ACounter) {
  const auto Dot = APath.rfind('.');
  return APath.substr(0, Dot) + "[" + std::to_string(ACounter) + "]" + APath.substr(Dot);
}

// The log's first line counts the ticked objects of the tree, files and groups: --select all
// ticks both groups, an empty one too; a narrower selection ticks the groups of its files.
std::string FirstLogLine(const std::vector<TListed>& AFiles, bool AAll) {
  std::set<std::string> Groups;
  for (const auto& F : AFiles)
    Groups.insert(F.Group);
  if (AAll) Groups = {"Contacts", "Mail"};
  return "Recovering... ( " + std::to_string(AFiles.size() + Groups.size()) + " objects)";
}

// The line the program ends a recovery with.
std::string SummaryLine(size_t ARecovered, size_t AFailed, size_t ASkipped) {
  return std::to_string(ARecovered) + " recovered, " + std::to_string(AFailed) + " failed, " +
         std::to_string(ASkipped) + " skipped";
}

std::string CreateLine(const std::string& AVerb, const std::string& APath, int64_t ASize) {
  return "  " + AVerb + " " + APath + " ( " + std::to_string(ASize) + " bytes)";
}

// ---- a copy of the sample volume with crafted records ----

// Patches MFT records of sample.img in a copy. Only bytes that the update sequence does
// not cover are touched, so the records stay valid for every reader.
class TCraftedSample {
public:
  TCraftedSample() : FBytes(ReadFileBytes(FixturePath("sample.img"))) {
    const auto R = Cli("info " + Quote(FixturePath("sample.img")));
    std::map<std::string, int64_t> Info;
    for (const auto& L : Lines(R.Out)) {
      const auto Colon = L.find(": ");
      if (Colon != std::string::npos) Info[L.substr(0, Colon)] = std::stoll(L.substr(Colon + 2));
    }
    FSector = Info["SectorSize"];
    FRecordSize = Info["MFTRecordSize"];
    FMftOffset = Info["MFTLcn"] * Info["ClusterSize"];
  }

  // Writes ANew over the $FILE_NAME name AOld of a record; both have the same number of
  // UTF-16 units, so no length or offset in the record changes.
  void Rename(int64_t ARecord, const std::u16string& AOld, const std::u16string& ANew) {
    ASSERT_EQ(AOld.size(), ANew.size());
    size_t At = 0;
    ASSERT_NO_FATAL_FAILURE(NameAt(ARecord, AOld, At));
    ASSERT_NO_FATAL_FAILURE(Put(ARecord, At, Utf16(ANew)));
  }

  // Sets the creation and change times of the $FILE_NAME named AName.
  void SetTimes(int64_t ARecord, const std::u16string& AName, int64_t ACreated, int64_t AChanged) {
    size_t At = 0;
    ASSERT_NO_FATAL_FAILURE(NameAt(ARecord, AName, At));
    // The name follows the 0x42 bytes of the attribute's fixed part; the times are at 0x08, 0x10.
    TBytes Times;
    PutLE<int64_t>(Times, 0, ACreated);
    PutLE<int64_t>(Times, 8, AChanged);
    ASSERT_NO_FATAL_FAILURE(Put(ARecord, At - 0x42 + 0x08, Times));
  }

  const std::string& Path() {
    if (!FFile) FFile = std::make_unique<TTempFile>(FBytes);
    return FFile->Path();
  }

private:
  size_t RecordOffset(int64_t ARecord) const { return size_t(FMftOffset + ARecord * FRecordSize); }

  // The offset of the name in the record; its length byte sits two bytes before it.
  void NameAt(int64_t ARecord, const std::u16string& AName, size_t& AAt) {
    ASSERT_GT(FSector, 0) << "no geometry from quenwick-cli info";
    ASSERT_GT(FRecordSize, 0);
    ASSERT_FALSE(FFile) << "patch before the image is written";
    const size_t Base = RecordOffset(ARecord);
    ASSERT_LE(Base + FRecordSize, FBytes.size());
    ASSERT_EQ(Text(TBytes(FBytes.begin() + Base, FBytes.begin() + Base + 4)), "FILE");
    const TBytes Name = Utf16(AName);
    const auto Begin = FBytes.begin() + Base, End = Begin + FRecordSize;
    const auto Hit = std::search(Begin, End, Name.begin(), Name.end());
    ASSERT_NE(Hit, End) << "record " << ARecord << " has no such name";
    ASSERT_EQ(std::search(Hit + 1, End, Name.begin(), Name.end()), End) << "name found twice";
    AAt = size_t(Hit - Begin);
    ASSERT_GE(AAt, 0x42u);
    ASSERT_EQ(FBytes[Base + AAt - 2], AName.size()) << "not the name of a $FILE_NAME";
  }

  void Put(int64_t ARecord, size_t AAt, const TBytes& AData) {
    // The last two bytes of every sector hold the update sequence number on disk.
    for (int64_t End = FSector; End <= FRecordSize; End += FSector)
      ASSERT_TRUE(AAt + AData.size() <= size_t(End - 2) || AAt >= size_t(End))
          << "bytes " << AAt << "+" << AData.size() << " cross the sequence word at " << End - 2;
    std::copy(AData.begin(), AData.end(), FBytes.begin() + RecordOffset(ARecord) + AAt);
  }

  TBytes FBytes;
  int64_t FSector = 0, FRecordSize = 0, FMftOffset = 0;
  std::unique_ptr<TTempFile> FFile;
};

// NTFS time: 100 ns units since 1601-01-01 UTC.
constexpr int64_t UnixEpochTicks = 116444736000000000LL;
constexpr int64_t TicksPerSecond = 10000000;
const std::regex IsoUtc(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");

// ---- recover: files, bytes and log ----

TEST(CliRecover, SecondRunIntoTheSameFolderFollowsTheConflictRule) {
  const std::string Image = FixturePath("sample.img");
  const auto Files = ListedOn(Image);
  ASSERT_EQ(Files.size(), 12u);
  std::map<int64_t, TBytes> Want;
  for (const auto& F : Files)
    Want[F.Record] = Icat(Image, F.Record);
  // Longer than any message, so a copy that leaves the old tail behind shows.
  const std::string Stale(400000, '#');

  struct TCase {
    const char* Mode;
    const char* Conflict;
  } Cases[] = {{"tree", "rename"}, {"tree", "overwrite"}, {"tree", "skip"},
               {"flat", "rename"}, {"flat", "overwrite"}, {"flat", "skip"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Mode) + " " + C.Conflict);
    const bool Tree = std::string(C.Mode) == "tree";
    const std::string Conflict = C.Conflict;
    TTempDir Dir;
    const std::string Target = Dir.Path + "/out";
    const std::string Args = "recover " + Quote(Image) + " --to " + Quote(Target) + " --mode " +
                             C.Mode + " --conflict " + C.Conflict;

    const auto First = Cli(Args);
    ASSERT_EQ(First.Code, 0) << First.Err;
    EXPECT_EQ(First.Err, "");
    std::vector<std::string> Log{FirstLogLine(Files, true)};
    std::map<std::string, char> Tree0{{"out", 'd'}};
    if (Tree) Tree0["out/Contacts"] = Tree0["out/Mail"] = 'd';
    for (const auto& F : Files) {
      const std::string P = PathIn(Target, Tree, F.Group, F.Name);
      Log.push_back(CreateLine("Create", P, F.Size));
      Tree0[fs::relative(P, Dir.Path).string()] = 'f';
      EXPECT_EQ(ReadFileBytes(P), Want.at(F.Record)) << P;
    }
    Log.push_back("Recovery completed.");
    Log.push_back("Report: " + Target + "/quenwick-report.xml");
    Log.push_back(SummaryLine(Files.size(), 0, 0));
    EXPECT_EQ(Lines(First.Out), Log);
    EXPECT_EQ(TreeOf(Dir.Path), Tree0);

    for (const auto& F : Files)
      std::ofstream(PathIn(Target, Tree, F.Group, F.Name), std::ios::binary | std::ios::trunc)
          << Stale;
    const auto Second = Cli(Args);
    ASSERT_EQ(Second.Code, 0) << Second.Err;
    EXPECT_EQ(Second.Err, "");
    Log = {FirstLogLine(Files, true)};
    auto Tree1 = Tree0;
    for (const auto& F : Files) {
      const std::string P = PathIn(Target, Tree, F.Group, F.Name);
      if (Conflict == "rename") {
        Log.push_back(CreateLine("Create", Renamed(P, 1), F.Size));
        Tree1[fs::relative(Renamed(P, 1), Dir.Path).string()] = 'f';
        EXPECT_EQ(ReadFileBytes(Renamed(P, 1)), Want.at(F.Record)) << P;
        EXPECT_EQ(Text(ReadFileBytes(P)), Stale) << P;
      } else if (Conflict == "overwrite") {
        Log.push_back(CreateLine("Overwrite", P, F.Size));
        EXPECT_EQ(ReadFileBytes(P), Want.at(F.Record)) << P;
      } else {
        Log.push_back("Warning: Skip file " + P + ". (Already exists)");
        EXPECT_EQ(Text(ReadFileBytes(P)), Stale) << P;
      }
    }
    Log.push_back("Recovery completed.");
    // The first run's report is kept: the second one takes the next free name.
    Log.push_back("Report: " + Target + "/quenwick-report[1].xml");
    Log.push_back(Conflict == "skip" ? SummaryLine(0, 0, Files.size())
                                     : SummaryLine(Files.size(), 0, 0));
    EXPECT_EQ(Lines(Second.Out), Log);
    EXPECT_EQ(TreeOf(Dir.Path), Tree1);
  }
}

// The other volumes hold messages in 4 KiB records and in MFT records beyond its first run.
class CliRecoverImage : public testing::TestWithParam<const char*> {};

TEST_P(CliRecoverImage, EveryListedFileHoldsWhatIcatReads) {
  const std::string Image = FixturePath(GetParam());
  const auto Files = ListedOn(Image);
  ASSERT_FALSE(Files.empty());
  TTempDir Dir;
  const auto R = Cli("recover " + Quote(Image) + " --to " + Quote(Dir.Path));
  ASSERT_EQ(R.Code, 0) << R.Err;
  const auto Log = Lines(R.Out);
  ASSERT_FALSE(Log.empty());
  EXPECT_EQ(Log.front(), FirstLogLine(Files, true));
  EXPECT_EQ(Log.back(), SummaryLine(Files.size(), 0, 0));
  EXPECT_EQ(Log.size(), Files.size() + 4);
  size_t Regular = 0;
  for (const auto& [Path, Kind] : TreeOf(Dir.Path))
    Regular += Kind == 'f';
  EXPECT_EQ(Regular, Files.size());
  for (const auto& F : Files)
    EXPECT_EQ(ReadFileBytes(PathIn(Dir.Path, true, F.Group, F.Name)), Icat(Image, F.Record))
        << F.Record << " " << F.Name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CliRecoverImage, testing::Values("sector4k.img", "mft2.img"),
                         [](const testing::TestParamInfo<const char*>& I) {
                           std::string N = I.param;
                           return N.substr(0, N.find('.'));
                         });

// ---- recover --select ----

TEST(CliRecover, SelectionWritesExactlyTheChosenRecords) {
  const std::string Image = FixturePath("sample.img");
  const auto Files = ListedOn(Image);
  std::set<int64_t> Good;
  for (const auto& F : Files) {
    if (F.Overwrite < 5) Good.insert(F.Record);
    // The fixture must hold a file the good selection leaves out.
    if (F.Record == 91) {
      EXPECT_NEAR(F.Overwrite, 23.8, 0.1);
    }
  }
  ASSERT_EQ(Good.size(), Files.size() - 1);
  ASSERT_FALSE(Good.count(91));

  struct TCase {
    std::string Select;
    std::set<int64_t> Records;
  } Cases[] = {
      {"good", Good},
      {"80,92", {80, 92}},
      // A badly overwritten message is still written when asked for by number.
      {"91,86,91", {86, 91}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Select);
    TTempDir Dir;
    const auto R =
        Cli("recover " + Quote(Image) + " --to " + Quote(Dir.Path) + " --select " + C.Select);
    ASSERT_EQ(R.Code, 0) << R.Err;
    std::vector<TListed> Chosen;
    for (const auto& F : Files)
      if (C.Records.count(F.Record)) Chosen.push_back(F);
    ASSERT_EQ(Chosen.size(), C.Records.size());
    std::vector<std::string> Log{FirstLogLine(Chosen, false)};
    std::set<std::string> WantFiles;
    for (const auto& F : Chosen) {
      const std::string P = PathIn(Dir.Path, true, F.Group, F.Name);
      Log.push_back(CreateLine("Create", P, F.Size));
      WantFiles.insert(fs::relative(P, Dir.Path).string());
      EXPECT_EQ(ReadFileBytes(P), Icat(Image, F.Record)) << P;
    }
    Log.push_back("Recovery completed.");
    Log.push_back("Report: " + Dir.Path + "/quenwick-report.xml");
    Log.push_back(SummaryLine(Chosen.size(), 0, 0));
    EXPECT_EQ(Lines(R.Out), Log);
    std::set<std::string> Written;
    for (const auto& [Path, Kind] : TreeOf(Dir.Path))
      if (Kind != 'd') Written.insert(Path);
    EXPECT_EQ(Written, WantFiles);
  }
}

void ExpectSelectionRefused(const std::string& ASelect, const std::string& AMentioned) {
  SCOPED_TRACE("--select '" + ASelect + "'");
  const std::string Image = FixturePath("sample.img");
  TTempDir Dir;
  const auto R = Cli("recover " + Quote(Image) + " --to " + Quote(Dir.Path + "/out") +
                     " --select " + Quote(ASelect));
  EXPECT_EQ(R.Code, 2);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
  EXPECT_NE(R.Err.find("--select"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find(AMentioned), std::string::npos) << R.Err;
  EXPECT_TRUE(TreeOf(Dir.Path).empty());
}

TEST(CliRecover, UnknownOrMalformedSelectionIsAUsageErrorAndWritesNothing) {
  struct TCase {
    const char* Select;
    const char* Mentioned; // the item the message must name
  } Cases[] = {
      {"80,999", "999"},   // no such record on the volume
      {"80,76", "76"},     // a live message
      {"71", "71"},        // a deleted folder
      {"99999", "99999"},  // beyond the MFT
      {"80,,92", "''"},    // an empty item
      {",80", "''"},       //
      {"abc", "'abc'"},    //
      {"8O", "'8O'"},      // a letter O for a zero
      {"-1", "'-1'"},      //
      {"0x50", "'0x50'"},  //
      {"80;92", "'80;92'"} // the wrong separator
  };
  for (const auto& C : Cases)
    ExpectSelectionRefused(C.Select, C.Mentioned);
}

// Fails today: std::getline drops a trailing empty item and an empty --select splits into no
// items at all, so "80," recovers record 80 and "" answers "Nothing to recover." with status
// 0; std::strtoll clamps a number too large for int64 and the message names
// 9223372036854775807 instead of what was typed. Proposed fix in RunRecover: reject an empty
// --select, split on every ',' (keeping a trailing empty item), and parse each item with
// std::from_chars, refusing it unless the whole item is read without error.
TEST(CliRecover, SelectionWithAnEmptyOrOverlongItemIsAUsageError) {
  ExpectSelectionRefused("80,", "''");
  ExpectSelectionRefused("", "--select");
  ExpectSelectionRefused("99999999999999999999", "'99999999999999999999'");
}

// ---- names from the disk ----

TEST(CliRecover, NamesFromTheDiskCannotLeaveTheTarget) {
  // A name of exactly "." or ".." cannot reach the target: it would need to end in .eml or
  // .contact to be listed at all, and the sample volume has no two-unit name to make it from.
  struct TName {
    int64_t Record;
    std::u16string Old, New;
    std::string Shown, Written;
  } Names[] = {
      {83, u"invoice.eml", u"../../x.eml", "../../x.eml", ".._.._x.eml"},
      {86, u"Carol Nguyen.contact", u"../../../b/c.contact", "../../../b/c.contact",
       ".._.._.._b_c.contact"},
      // Cut at the NUL, the path would name another file.
      {80, u"plain.eml", std::u16string(u"pl\0in.eml", 9), std::string("pl\0in.eml", 9),
       "pl_in.eml"},
  };
  TCraftedSample Sample;
  for (const auto& N : Names)
    ASSERT_NO_FATAL_FAILURE(Sample.Rename(N.Record, N.Old, N.New));
  const std::string Image = Sample.Path();
  const auto Files = ListedOn(Image);
  ASSERT_EQ(Files.size(), 12u);
  std::map<int64_t, std::string> WrittenAs;
  for (const auto& F : Files)
    WrittenAs[F.Record] = F.Name;
  for (const auto& N : Names) {
    EXPECT_EQ(WrittenAs[N.Record], N.Shown) << "the scan shows the name as it is on the disk";
    WrittenAs[N.Record] = N.Written;
  }

  for (const bool Tree : {true, false}) {
    SCOPED_TRACE(Tree ? "tree" : "flat");
    // Deep enough that every "../" in the names still lands inside the listed folder.
    TTempDir Dir;
    fs::create_directories(Dir.Path + "/a/b");
    const auto Before = TreeOf(Dir.Path);
    const std::string Target = Dir.Path + "/a/b/inner";
    const auto R = Cli("recover " + Quote(Image) + " --to " + Quote(Target) + " --mode " +
                       (Tree ? "tree" : "flat"));
    EXPECT_EQ(R.Code, 0) << R.Err;
    ASSERT_FALSE(R.Out.empty());
    EXPECT_EQ(Lines(R.Out).back(), SummaryLine(Files.size(), 0, 0));

    std::map<std::string, char> Want = Before;
    Want["a/b/inner"] = 'd';
    if (Tree) Want["a/b/inner/Contacts"] = Want["a/b/inner/Mail"] = 'd';
    for (const auto& F : Files) {
      const std::string P = PathIn(Target, Tree, F.Group, WrittenAs[F.Record]);
      Want[fs::relative(P, Dir.Path).string()] = 'f';
      EXPECT_EQ(ReadFileBytes(P), Icat(Image, F.Record)) << P;
    }
    EXPECT_EQ(TreeOf(Dir.Path), Want);
  }
}

// A name from the disk that would colour or rewrite the terminal, or start a line of its
// own, reaches the log escaped; the file still takes the name as it was.
TEST(CliRecover, NamesFromTheDiskReachTheLogEscaped) {
  TCraftedSample Sample;
  ASSERT_NO_FATAL_FAILURE(Sample.Rename(84, u"keys.eml", u"\x1b[1m.eml"));
  ASSERT_NO_FATAL_FAILURE(Sample.Rename(85, u"receipt-2019.eml", u"re\r\nError: x.eml"));
  TTempDir Dir;
  const auto R =
      Cli("recover " + Quote(Sample.Path()) + " --to " + Quote(Dir.Path) + " --select 84,85");
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Out.find('\x1b'), std::string::npos) << R.Out;
  EXPECT_EQ(R.Err.find('\x1b'), std::string::npos) << R.Err;
  const auto Log = Lines(R.Out);
  EXPECT_NE(
      std::find(Log.begin(), Log.end(), CreateLine("Create", Dir.Path + "/Mail/\\x1b[1m.eml", 288)),
      Log.end())
      << R.Out;
  EXPECT_NE(std::find(Log.begin(), Log.end(),
                      CreateLine("Create", Dir.Path + "/Mail/re\\r\\nError: x.eml", 710)),
            Log.end())
      << R.Out;
  EXPECT_EQ(Log.size(), 6u) << R.Out;
  EXPECT_TRUE(fs::is_regular_file(Dir.Path + "/Mail/\x1b[1m.eml"));
  EXPECT_TRUE(fs::is_regular_file(Dir.Path + "/Mail/re\r\nError: x.eml"));
}

// Fails today: with --conflict overwrite, RecoverItem opens an existing entry with
// open(O_WRONLY | O_CREAT | O_TRUNC), which follows a symbolic link, so a link left in the
// target makes the program write (as root, anywhere) outside the target folder; a dangling link
// even creates the file it points to. Proposed fix: when the entry exists and is a symbolic
// link, remove it before creating the file, and open with O_NOFOLLOW in every mode.
TEST(CliRecover, OverwriteReplacesALinkInsteadOfWritingThroughIt) {
  const std::string Image = FixturePath("sample.img");
  const TBytes Want = Icat(Image, 80);
  for (const bool Dangling : {false, true}) {
    SCOPED_TRACE(Dangling ? "dangling link" : "link to a file");
    TTempDir Dir;
    fs::create_directories(Dir.Path + "/out/Mail");
    fs::create_directories(Dir.Path + "/elsewhere");
    const std::string Victim = Dir.Path + "/elsewhere/victim";
    if (!Dangling) std::ofstream(Victim) << "not to be touched";
    fs::create_symlink(Victim, Dir.Path + "/out/Mail/plain.eml");
    const auto R = Cli("recover " + Quote(Image) + " --to " + Quote(Dir.Path + "/out") +
                       " --select 80 --conflict overwrite");
    EXPECT_EQ(R.Code, 0) << R.Err;
    if (Dangling) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(Victim)));
    } else {
      EXPECT_EQ(Text(ReadFileBytes(Victim)), "not to be touched");
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Dir.Path + "/out/Mail/plain.eml")));
    EXPECT_EQ(ReadFileBytes(Dir.Path + "/out/Mail/plain.eml"), Want);
  }
}

// ---- failures ----

TEST(CliRecover, UnwritableTargetReportsEveryFileAndFails) {
  const std::string Image = FixturePath("sample.img");
  const auto Files = ListedOn(Image);
  struct TCase {
    const char* Label;
    bool NeedsNonRoot; // root writes whatever the permission bits say
    void (*Block)(const std::string& ATarget);
  } Cases[] = {
      {"files where the group folders go", false,
       [](const std::string& T) {
         std::ofstream(T + "/Mail") << "in the way";
         std::ofstream(T + "/Contacts") << "in the way";
       }},
      {"read-only target", true,
       [](const std::string& T) {
         fs::permissions(T, fs::perms(0555), fs::perm_options::replace);
       }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    if (C.NeedsNonRoot && ::geteuid() == 0) continue;
    TTempDir Dir;
    const std::string Target = Dir.Path + "/out";
    fs::create_directory(Target);
    C.Block(Target);
    const auto Before = TreeOf(Dir.Path);
    const auto R = Cli("recover " + Quote(Image) + " --to " + Quote(Target));
    EXPECT_EQ(R.Code, 1);
    const auto Log = Lines(R.Out);
    // A read-only target has no room for the report either.
    const size_t ReportLines = C.NeedsNonRoot ? 1 : 0;
    ASSERT_EQ(Log.size(), Files.size() + 4) << R.Out;
    EXPECT_EQ(Log.front(), FirstLogLine(Files, true));
    for (size_t I = 0; I < Files.size(); ++I) {
      const std::string Want =
          "Error: Cannot create file " + PathIn(Target, true, Files[I].Group, Files[I].Name) + ": ";
      EXPECT_EQ(Log[I + 1 + ReportLines].rfind(Want, 0), 0u) << Log[I + 1 + ReportLines];
    }
    if (ReportLines) {
      EXPECT_EQ(Log[1].rfind("Error: Cannot create the report " + Target, 0), 0u) << Log[1];
      EXPECT_EQ(Log[Log.size() - 2], "Recovery completed.");
    } else {
      EXPECT_EQ(Log[Log.size() - 3], "Recovery completed.");
      EXPECT_EQ(Log[Log.size() - 2], "Report: " + Target + "/quenwick-report.xml");
    }
    EXPECT_EQ(Log.back(), SummaryLine(0, Files.size(), 0));
    EXPECT_EQ(TreeOf(Dir.Path), Before);
    if (!C.NeedsNonRoot) {
      EXPECT_EQ(Text(ReadFileBytes(Target + "/Mail")), "in the way");
    }
  }
}

void ExpectSourceRefused(const std::string& ASource) {
  SCOPED_TRACE(ASource);
  TTempDir Dir;
  const auto R = Cli("recover " + Quote(ASource) + " --to " + Quote(Dir.Path + "/out"));
  EXPECT_EQ(R.Code, 2);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
  EXPECT_EQ(R.Err.rfind("quenwick-cli: ", 0), 0u) << R.Err;
  EXPECT_TRUE(TreeOf(Dir.Path).empty());
}

TEST(CliRecover, SourceThatCannotBeReadIsRefusedBeforeAnythingIsWritten) {
  TTempFile NotNtfs(TBytes(8192, 'x'));
  ExpectSourceRefused("/nonexistent/disk.img");
  ExpectSourceRefused(NotNtfs.Path());
}

// Fails today: `info` refuses an empty file and a folder ("the source is empty, it holds no
// NTFS volume.", status 2), but scan and recover take them for a volume with no deleted files
// and answer "Nothing to recover." with status 0. Proposed fix: in OpenScanned (src/cli),
// open the source once with OpenSource before ProcessScan, so all commands refuse it alike.
TEST(CliRecover, EmptySourceIsRefusedLikeInfoRefusesIt) {
  TTempFile Empty({});
  TTempDir Folder;
  ExpectSourceRefused(Empty.Path());
  ExpectSourceRefused(Folder.Path);
}

// /proc reports no free space at all, which makes the free-space question come up without
// filling a disk; nothing can be created there either.
TEST(CliRecover, FreeSpaceQuestionWithoutATerminalAnswersNo) {
  struct statvfs St {};
  if (::statvfs("/proc", &St) != 0 || St.f_bavail != 0 || fs::exists("/proc/qw-absent"))
    GTEST_SKIP() << "/proc does not report a full file system here";
  const std::string Image = FixturePath("sample.img");
  const auto Files = ListedOn(Image);
  int64_t Total = 0;
  for (const auto& F : Files)
    Total += F.Size;
  const std::string Question = "Insufficient free space on target drive. " + std::to_string(Total) +
                               " bytes required. Do you want to continue?";
  const std::string Args = "recover " + Quote(Image) + " --to /proc/qw-absent/inner";

  const auto No = Cli(Args);
  EXPECT_EQ(No.Code, 1);
  EXPECT_EQ(No.Out, "");
  EXPECT_EQ(No.Err, Question + " no (no terminal to ask; --yes answers yes)\n");

  // With --yes the recovery starts and stops at the first file that does not fit.
  const auto Yes = Cli(Args + " --yes");
  EXPECT_EQ(Yes.Code, 1);
  EXPECT_EQ(Yes.Err, Question + " yes (--yes)\n");
  EXPECT_EQ(Lines(Yes.Out),
            (std::vector<std::string>{FirstLogLine(Files, true),
                                      "Error: Cannot create the report in /proc/qw-absent/inner/: "
                                      "cannot create folder /proc/qw-absent/inner/: No such file "
                                      "or directory",
                                      "Error: Insufficient free space on target drive. " +
                                          std::to_string(Files.front().Size) + " bytes required.",
                                      "Error: canceled", SummaryLine(0, 0, 1)}));
  EXPECT_FALSE(fs::exists("/proc/qw-absent"));
}

// ---- scan --json ----

// The folder of every deleted file that fls -r -d -p names, by record: "/" for the root,
// else "/A/B"; files fls can place only under $OrphanFiles are left out.
std::map<int64_t, std::string> FlsFolders(const std::string& AImage) {
  static const std::regex Line(R"(^-/r \* (\d+)-\d+-\d+:\t(.*)$)");
  std::map<int64_t, std::string> Out;
  for (const auto& L : Lines(Text(RunCommand("fls -r -d -p " + Quote(AImage))))) {
    std::smatch M;
    if (!std::regex_match(L, M, Line)) continue;
    const std::string Path = M[2];
    if (Path.rfind("$OrphanFiles/", 0) == 0) continue;
    const auto Slash = Path.rfind('/');
    Out[std::stoll(M[1])] = Slash == std::string::npos ? "/" : "/" + Path.substr(0, Slash);
  }
  return Out;
}

// The $FILE_NAME values istat shows for a record, with the times cut to whole seconds.
std::map<std::string, std::string> IstatFileName(const std::string& AImage, int64_t ARecord) {
  const std::string Out =
      Text(RunCommand("TZ=UTC istat " + Quote(AImage) + " " + std::to_string(ARecord)));
  std::map<std::string, std::string> Values;
  const auto Start = Out.find("$FILE_NAME Attribute Values:");
  if (Start == std::string::npos) return Values;
  std::istringstream In(Out.substr(Start));
  std::string L;
  std::getline(In, L);
  static const std::regex Line(R"(^([A-Za-z ]+):\s*(.*?)\s*$)");
  static const std::regex Time(R"(^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2})\.\d+ \(UTC\)$)");
  while (std::getline(In, L) && !L.empty()) {
    std::smatch M;
    if (!std::regex_match(L, M, Line)) continue;
    std::string V = M[2];
    std::smatch T;
    if (std::regex_match(V, T, Time)) V = T[1].str() + "T" + T[2].str() + "Z";
    Values[M[1]] = V;
  }
  return Values;
}

uint32_t FlagBits(const std::string& AFlags) {
  static const std::map<std::string, uint32_t> Bits{
      {"Read Only", 0x1},   {"Hidden", 0x2},   {"System", 0x4},       {"Archive", 0x20},
      {"Temporary", 0x100}, {"Sparse", 0x200}, {"Compressed", 0x800}, {"Encrypted", 0x4000}};
  uint32_t Result = 0;
  std::istringstream In(AFlags);
  for (std::string Name; std::getline(In, Name, ',');) {
    Name.erase(0, Name.find_first_not_of(' '));
    EXPECT_TRUE(Bits.count(Name)) << "flag " << Name;
    if (Bits.count(Name)) Result |= Bits.at(Name);
  }
  return Result;
}

TEST(CliScanJson, DocumentHoldsTheDocumentedFieldsAndAgreesWithTheSleuthKit) {
  const std::string Image = FixturePath("sample.img");
  const json Doc = ScanDocument(Image);
  EXPECT_EQ(Doc.at("source"), Image);
  ASSERT_EQ(Doc.at("groups").size(), 2u);
  EXPECT_EQ(Doc["groups"][0].at("name"), "Contacts");
  EXPECT_EQ(Doc["groups"][1].at("name"), "Mail");
  const std::set<std::string> Keys{"record",           "name",         "nameFrom", "size",
                                   "overwritePercent", "parentRecord", "path",     "created",
                                   "changed",          "attributes"};
  const auto Folders = FlsFolders(Image);
  size_t Count = 0;
  for (const auto& G : Doc["groups"]) {
    for (const auto& F : G.at("files")) {
      SCOPED_TRACE(F.dump());
      ++Count;
      std::set<std::string> Have;
      for (const auto& Item : F.items())
        Have.insert(Item.key());
      ASSERT_EQ(Have, Keys);
      EXPECT_TRUE(F["record"].is_number_unsigned());
      EXPECT_TRUE(F["name"].is_string());
      EXPECT_EQ(F["nameFrom"], "record");
      EXPECT_TRUE(F["size"].is_number_integer());
      EXPECT_TRUE(F["overwritePercent"].is_number());
      EXPECT_TRUE(F["parentRecord"].is_number_unsigned());
      EXPECT_TRUE(F["attributes"].is_number_unsigned());
      const int64_t Record = F["record"].get<int64_t>();
      EXPECT_EQ(F["size"].get<int64_t>(), int64_t(Icat(Image, Record).size()));
      const auto Istat = IstatFileName(Image, Record);
      EXPECT_EQ(F["name"], Istat.at("Name"));
      EXPECT_EQ(F["parentRecord"].get<int64_t>(), std::stoll(Istat.at("Parent MFT Entry")));
      EXPECT_EQ(F["path"], Folders.at(Record));
      EXPECT_EQ(F["attributes"].get<uint32_t>(), FlagBits(Istat.at("Flags")));
      for (const char* Time : {"created", "changed"})
        EXPECT_TRUE(std::regex_match(F[Time].get<std::string>(), IsoUtc)) << Time;
      EXPECT_EQ(F["created"], Istat.at("Created"));
      EXPECT_EQ(F["changed"], Istat.at("File Modified"));
    }
  }
  EXPECT_EQ(Count, 12u);
}

TEST(CliScanJson, ListsWhatThePlainScanLists) {
  const std::string Image = FixturePath("sample.img");
  const json Doc = ScanDocument(Image);
  const auto Plain = Cli("scan " + Quote(Image));
  ASSERT_EQ(Plain.Code, 0) << Plain.Err;
  // Rebuild the document's groups from the plain listing, field by field.
  static const std::regex Header(R"(^(\S.*) \((\d+)\)$)");
  static const std::regex File(R"(^  (\d+)\t(\d+)\t *(\d+\.\d)%\t(\S*)\t([^\t]*)\t(.*)$)");
  json Groups = json::array();
  for (const auto& L : Lines(Plain.Out)) {
    std::smatch M;
    if (std::regex_match(L, M, Header)) {
      Groups.push_back(
          {{"name", M[1].str()}, {"count", std::stoll(M[2].str())}, {"files", json::array()}});
    } else {
      ASSERT_TRUE(std::regex_match(L, M, File)) << L;
      ASSERT_FALSE(Groups.empty());
      Groups.back()["files"].push_back({{"record", std::stoll(M[1])},
                                        {"size", std::stoll(M[2])},
                                        {"percent", M[3].str()},
                                        {"changed", M[4].str()},
                                        {"name", M[5].str()},
                                        {"path", M[6].str()}});
    }
  }
  json FromDoc = json::array();
  for (const auto& G : Doc["groups"]) {
    json Files = json::array();
    for (const auto& F : G["files"]) {
      char Percent[16];
      std::snprintf(Percent, sizeof Percent, "%.1f", F["overwritePercent"].get<double>());
      Files.push_back({{"record", F["record"]},
                       {"size", F["size"]},
                       {"percent", Percent},
                       {"changed", F["changed"]},
                       {"name", F["name"]},
                       {"path", F["path"]}});
    }
    FromDoc.push_back({{"name", G["name"]}, {"count", G["files"].size()}, {"files", Files}});
  }
  EXPECT_EQ(Groups, FromDoc);
}

TEST(CliScanJson, NamesThatNeedEscapingStayValidJson) {
  struct TName {
    int64_t Record;
    std::u16string Old, New;
    std::string Shown;
  } Names[] = {
      {80, u"plain.eml", std::u16string(u"pl\0in.eml", 9), std::string("pl\0in.eml", 9)},
      {81, u"spring-sale.eml", u"say \"hi\"\\xy.eml", "say \"hi\"\\xy.eml"},
      {82, u"invitation.eml", u"inv\nta\aion.eml", "inv\nta\aion.eml"},
      // A lone surrogate has no UTF-8 form; it shows as U+FFFD.
      {84, u"keys.eml", std::u16string(u"ke") + char16_t(0xD800) + u"s.eml", "ke\xEF\xBF\xBDs.eml"},
  };
  TCraftedSample Sample;
  for (const auto& N : Names)
    ASSERT_NO_FATAL_FAILURE(Sample.Rename(N.Record, N.Old, N.New));
  std::map<int64_t, std::string> Shown;
  for (const auto& F : ListedOn(Sample.Path()))
    Shown[F.Record] = F.Name;
  for (const auto& N : Names)
    EXPECT_EQ(Shown[N.Record], N.Shown) << N.Record;
}

struct TTimeCase {
  int64_t Record;
  const char16_t* Name;
  int64_t Created, Changed;
  const char *WantCreated, *WantChanged;
};

void ExpectTimes(const std::vector<TTimeCase>& ACases) {
  TCraftedSample Sample;
  for (const auto& C : ACases)
    ASSERT_NO_FATAL_FAILURE(Sample.SetTimes(C.Record, C.Name, C.Created, C.Changed));
  const json Doc = ScanDocument(Sample.Path());
  std::map<int64_t, json> Files;
  for (const auto& G : Doc["groups"])
    for (const auto& F : G["files"])
      Files[F["record"].get<int64_t>()] = F;
  for (const auto& C : ACases) {
    SCOPED_TRACE(C.Record);
    ASSERT_TRUE(Files.count(C.Record));
    EXPECT_EQ(Files[C.Record]["created"].get<std::string>(), std::string(C.WantCreated));
    EXPECT_EQ(Files[C.Record]["changed"].get<std::string>(), std::string(C.WantChanged));
  }
}

TEST(CliScanJson, TimesAreWholeSecondsInUtc) {
  // The sample volume stamps every file with one time; distinct crafted times show which
  // field is which and how a fraction of a second is dropped.
  ExpectTimes({
      {80, u"plain.eml", UnixEpochTicks + 981173106 * TicksPerSecond,
       UnixEpochTicks + 1577836799 * TicksPerSecond + TicksPerSecond - 1, "2001-02-03T04:05:06Z",
       "2019-12-31T23:59:59Z"},
      {81, u"spring-sale.eml", 0, UnixEpochTicks - TicksPerSecond, "1601-01-01T00:00:00Z",
       "1969-12-31T23:59:59Z"},
  });
}

// Fails today: IsoTime divides a negative count of ticks toward zero, so a time in the second
// before 1970-01-01 shows as 1970-01-01T00:00:00Z (and any fraction before 1970 rounds up a
// second); a time after 9999 prints a five-digit year; and for a corrupt time near INT64_MIN
// ATime - UnixEpoch overflows before the range check, which a UBSan build stops on. Proposed
// fix: check the range first (answer "" unless the year is 1601-9999), then floor-divide:
// Seconds = (ATime - UnixEpoch) / 10000000, minus one when the remainder is negative.
TEST(CliScanJson, TimesOutsideTheUsualRangeAreFlooredOrEmpty) {
  ExpectTimes({
      {82, u"invitation.eml", UnixEpochTicks - TicksPerSecond / 2,
       UnixEpochTicks - 90 * TicksPerSecond - 1, "1969-12-31T23:59:59Z", "1969-12-31T23:58:29Z"},
      {83, u"invoice.eml", INT64_MAX, INT64_MIN, "", ""},
  });
}

} // namespace
