// Whole scans and recoveries on fixture images, checked against The Sleuth Kit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "context/uAppContext.h"
#include "foundation/uException.h"
#include "ntfs/uMftSweep.h"
#include "progress/uProgressEx.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using TFound = std::map<std::string, std::set<std::pair<int64_t, std::string>>>;

TFound ScanGroups(TAppContext& AContext) {
  TFound Found;
  for (PTreeItemInfo G : AContext.TreeItems()) {
    auto& Set = Found[G->Data->Name];
    for (PTreeItemInfo File : G->SubItems)
      Set.insert({File->Data->MFTNumber.Address(), File->Data->Name});
  }
  return Found;
}

std::map<int64_t, PItemInfo> ScannedFiles(TAppContext& AContext) {
  std::map<int64_t, PItemInfo> Files;
  for (PItemInfo F : AContext.Items())
    Files[F->MFTNumber.Address()] = F;
  return Files;
}

// Deleted, unallocated entries with those extensions, as fls lists them.
TFound FlsGroups(const std::string& AImage) {
  TFound Found{{"Contacts", {}}, {"Mail", {}}};
  const TBytes Out = RunCommand("fls -r -d -p '" + AImage + "'");
  std::istringstream In(std::string(Out.begin(), Out.end()));
  static const std::regex Line(R"(^[-r]/[-r] \* (\d+)-\d+-\d+:\t(.*)$)");
  for (std::string L; std::getline(In, L);) {
    std::smatch M;
    if (!std::regex_match(L, M, Line)) continue; // "(realloc)" entries name a reused record
    std::string Name = M[2];
    if (Name.find(':') != std::string::npos) continue;
    Name = Name.substr(Name.rfind('/') + 1);
    const int64_t Record = std::stoll(M[1]);
    if (TAppContext::MatchesMask(Name, "*.eml")) Found["Mail"].insert({Record, Name});
    if (TAppContext::MatchesMask(Name, "*.contact")) Found["Contacts"].insert({Record, Name});
  }
  return Found;
}

class ScanOracle : public testing::TestWithParam<const char*> {};

TEST_P(ScanOracle, GroupsHoldWhatFlsListsAsDeleted) {
  const std::string Image = FixturePath(GetParam());
  TAppContext Context;
  Context.SetSourceDrive(Image);
  Context.ProcessScan();
  EXPECT_EQ(Context.Volume(), nullptr) << "the scan releases the volume";
  const TFound Scanned = ScanGroups(Context);
  ASSERT_EQ(Scanned.size(), 2u);
  EXPECT_EQ(Scanned, FlsGroups(Image));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScanOracle,
                         testing::Values("basic.img", "attrlist.img", "mft2.img", "sector4k.img",
                                         "sample.img"),
                         [](const testing::TestParamInfo<const char*>& I) {
                           std::string N = I.param;
                           return N.substr(0, N.find('.'));
                         });

TEST(Scan, OverwrittenSharesOnTheSampleVolume) {
  TAppContext Context;
  Context.SetSourceDrive(FixturePath("sample.img"));
  Context.ProcessScan();
  const auto Files = ScannedFiles(Context);
  // scan-0012.eml lost 6 of its 21 clusters to later files: five to a later file,
  // one to an index block of a folder whose name dates from before the deletion,
  // which therefore does not count as later. The others are intact.
  ASSERT_TRUE(Files.count(91));
  EXPECT_EQ(Files.at(91)->Name, "scan-0012.eml");
  EXPECT_NEAR(Files.at(91)->OverwritePercent, 5.0 / 21 * 100, 0.01);
  for (const auto& [Record, F] : Files)
    if (Record != 91 && !F->IsDirectory) {
      EXPECT_EQ(F->OverwritePercent, 0) << F->Name;
    }
  // The fragmented message is whole: its size comes from its $DATA.
  ASSERT_TRUE(Files.count(92));
  EXPECT_GT(Files.at(92)->DataSize, 300000);
  EXPECT_TRUE(Files.at(92)->IsDeleted);

  // Live directories are entries too, the root is not.
  bool LiveDirectory = false;
  for (const auto& [Record, F] : Files) {
    EXPECT_NE(Record, 5);
    LiveDirectory |= F->IsDirectory && !F->IsDeleted;
  }
  EXPECT_TRUE(LiveDirectory);

  int64_t Size = 0;
  EXPECT_EQ(Context.GetCheckedList(Size).size(), 0u);
  Context.CheckAll(Context.TreeItems(), true);
  EXPECT_TRUE(Context.HasChecked());
  const auto Checked = Context.GetCheckedList(Size);
  int64_t Want = 0, Nodes = 0;
  for (PTreeItemInfo G : Context.TreeItems()) {
    Nodes += 1 + int64_t(G->SubItems.size());
    for (PTreeItemInfo File : G->SubItems)
      Want += File->Data->DataSize;
  }
  EXPECT_EQ(int64_t(Checked.size()), Nodes);
  EXPECT_EQ(Size, Want);

  Context.SmartCheck(Context.TreeItems());
  EXPECT_FALSE(Files.at(91)->Checked);
  EXPECT_TRUE(Files.at(92)->Checked);
}

TEST(Scan, FileOverwrittenByALaterFileOnTheBasicVolume) {
  TAppContext Context;
  Context.SetSourceDrive(FixturePath("basic.img"));
  Context.ProcessScan();
  const auto Files = ScannedFiles(Context);
  ASSERT_TRUE(Files.count(89));
  EXPECT_NEAR(Files.at(89)->OverwritePercent, 75.0, 0.01); // 30 of 40 clusters
  ASSERT_TRUE(Files.count(85));
  EXPECT_EQ(Files.at(85)->OverwritePercent, 0);
}

// A fragmented file keeps its name and extents in extension records: the
// deleted one must still be found by name, and a live one's extension extents
// must count as claims on the deleted file's clusters.
TEST(Scan, NamesAndExtentsInExtensionRecords) {
  constexpr int64_t Later = 0x01D0000000000009; // after the deleted file's change time
  TImageBuilder Image(128);
  const TBytes Content = [] {
    TBytes B(8000);
    for (size_t I = 0; I < B.size(); ++I)
      B[I] = uint8_t('a' + I % 26);
    return B;
  }();

  TRecordBuilder Lost(1024, 0); // deleted, no $FILE_NAME of its own
  Lost.AddResident(0x10, TBytes(48, 0), 0);
  TBytes LostList;
  for (const TBytes& E : {AttributeListEntry(0x10, 0, 30, 0), AttributeListEntry(0x30, 0, 31, 0),
                          AttributeListEntry(0x80, 0, 31, 1)})
    LostList.insert(LostList.end(), E.begin(), E.end());
  Lost.AddResident(0x20, LostList, 2);
  Image.PutRecord(30, Lost);
  TRecordBuilder LostExt(1024, 0, 30 | (int64_t(1) << 48));
  LostExt.AddFileName(5 | (int64_t(5) << 48), u"lost.eml", 1, 0);
  LostExt.AddNonResident(0x80, {0x11, 2, 50}, 0, 1, int64_t(Content.size()), 1);
  Image.PutRecord(31, LostExt);
  Image.PutCluster(50, Content);

  TRecordBuilder Live;
  const uint32_t Name = Live.AddFileName(5 | (int64_t(5) << 48), u"later.bin", 1, 1);
  PutLE<int64_t>(Live.Bytes(), Name + 0x18 + 0x10, Later);
  TBytes LiveList;
  for (const TBytes& E : {AttributeListEntry(0x30, 0, 40, 1), AttributeListEntry(0x80, 0, 40, 2),
                          AttributeListEntry(0x80, 1, 41, 0)})
    LiveList.insert(LiveList.end(), E.begin(), E.end());
  Live.AddResident(0x20, LiveList, 3);
  Live.AddNonResident(0x80, {0x11, 1, 60}, 0, 0, 8192, 2);
  Image.PutRecord(40, Live);
  TRecordBuilder LiveExt(1024, MFT_RECORD_IN_USE, 40 | (int64_t(1) << 48));
  LiveExt.AddNonResident(0x80, {0x11, 1, 51}, 1, 1, 0, 0); // took the lost file's second cluster
  Image.PutRecord(41, LiveExt);

  TTempFile File(Image.Bytes());
  TAppContext Context;
  Context.SetSourceDrive(File.Path());
  Context.ProcessScan();
  const TFound Found = ScanGroups(Context);
  EXPECT_EQ(Found.at("Mail"), (std::set<std::pair<int64_t, std::string>>{{30, "lost.eml"}}));
  const auto Files = ScannedFiles(Context);
  ASSERT_TRUE(Files.count(30));
  EXPECT_EQ(Files.at(30)->DataSize, int64_t(Content.size()));
  EXPECT_EQ(Files.at(30)->DirREF.Address(), 5);
  EXPECT_NEAR(Files.at(30)->OverwritePercent, 50.0, 0.01);

  // Its data still reads through the extension record.
  for (PTreeItemInfo G : Context.TreeItems()) {
    for (PTreeItemInfo File : G->SubItems) {
      auto Stream = Context.GetStream(File);
      TBytes Got(size_t(Stream->Size()));
      Stream->Read(0, int64_t(Got.size()), Got.data());
      EXPECT_EQ(Got, Content);
    }
  }
}

// A damaged volume whose deleted records each claim the whole of it, run after
// run: every file but the latest is overwritten by the later ones, and the
// analysis must say so without cutting each claim into pieces of the volume
// (which once took minutes and gigabytes on this half-megabyte image).
TEST(Scan, RecordsThatClaimTheWholeVolumeManyTimesOver) {
  constexpr int First = 16, Last = 63, RunsPerRecord = 90;
  TImageBuilder Image(128);
  PutLE<uint64_t>(Image.Bytes(), 0x28, (uint64_t(1) << 40) * 8 - 1); // 2^40 clusters
  for (int R = First; R <= Last; ++R) {
    TRecordBuilder Rec(1024, 0);
    const uint32_t Name = Rec.AddFileName(5 | (int64_t(5) << 48), u"x.eml", 1);
    PutLE<int64_t>(Rec.Bytes(), Name + 0x18 + 0x10, 0x01D0000000000000 + R); // change time
    TBytes Pairs;
    for (int I = 0; I < RunsPerRecord; ++I) // 2^39 clusters from one cluster further on
      Pairs.insert(Pairs.end(), {0x16, 0, 0, 0, 0, 0x80, 0, 1});
    Pairs.push_back(0);
    Rec.AddNonResident(0x80, Pairs, 0, (int64_t(RunsPerRecord) << 39) - 1, 4096, 2);
    Image.PutRecord(R, Rec);
  }

  TTempFile File(Image.Bytes());
  TAppContext Context;
  Context.SetSourceDrive(File.Path());
  Context.ProcessScan();
  const auto Files = ScannedFiles(Context);
  ASSERT_EQ(Files.size(), size_t(Last - First + 1));
  // The image holds only its first 128 clusters: the rest of every run is lost with the
  // missing part of the source, so even the latest file is not quite whole. Run k starts
  // at cluster k and ends at k + 2^39 - 1.
  const double Total = double(RunsPerRecord) * double(int64_t(1) << 39);
  double Lost = 0;
  for (int K = 1; K <= RunsPerRecord; ++K)
    Lost += double((int64_t(1) << 39) + K - 128);
  for (const auto& [Record, F] : Files) {
    SCOPED_TRACE(Record);
    if (Record == Last) {
      EXPECT_NEAR(F->OverwritePercent, Lost / Total * 100.0, 1e-12);
      EXPECT_LT(F->OverwritePercent, 100.0);
    } else {
      EXPECT_EQ(F->OverwritePercent, 100.0);
    }
  }
}

// Views walk the tree through Children: the groups, then each group's files in list order.
TEST(Scan, ChildrenWalkTheTreeInListOrder) {
  TAppContext Context;
  Context.SetSourceDrive(FixturePath("sample.img"));
  Context.ProcessScan();
  const auto Groups = Context.Children(nullptr);
  ASSERT_EQ(Groups.size(), 2u);
  EXPECT_EQ(Groups[0]->Data->Name, "Contacts");
  EXPECT_EQ(Groups[1]->Data->Name, "Mail");
  size_t Files = 0;
  for (PTreeItemInfo Group : Groups) {
    const auto Children = Context.Children(Group);
    ASSERT_EQ(Children.size(), Group->SubItems.size());
    for (size_t I = 0; I < Children.size(); ++I) {
      PTreeItemInfo Child = Children[I];
      EXPECT_EQ(Child, Group->SubItems[I]);
      EXPECT_EQ(Child->Parent, Group);
      EXPECT_TRUE(Context.Children(Child).empty());
      ++Files;
    }
  }
  EXPECT_EQ(Files, 12u);
}

TEST(Scan, UnreadableSourceGoesToTheCaller) {
  TAppContext Context;
  Context.SetSourceDrive("/nonexistent/disk.img");
  EXPECT_THROW(Context.ProcessScan(), std::exception);
  EXPECT_TRUE(Context.TreeItems().empty());
}

// ---- recovery ----

// The files a recovery wrote below ADir; its reports are left out.
std::vector<std::string> FilesUnder(const std::string& ADir) {
  std::vector<std::string> Out;
  for (const auto& E : fs::recursive_directory_iterator(ADir))
    if (E.is_regular_file() && E.path().filename().string().rfind("quenwick-report", 0) != 0)
      Out.push_back(fs::relative(E.path(), ADir).string());
  std::sort(Out.begin(), Out.end());
  return Out;
}

class TCollectView : public IProgressExView {
public:
  std::vector<std::string> Lines;
  void AddItem(IProgressExInfo& AItem) override { Lines.push_back("+" + AItem.GetTitle()); }
  void UpdateItem(IProgressExInfo&) override {}
  void CloseItem(IProgressExInfo&) override {}
  void Detail(IProgressExInfo&, const std::string& AMessage,
              TProgressDetailStatus AStatus) override {
    Lines.push_back(std::to_string(int(AStatus)) + ":" + AMessage);
  }
  int Count(const std::string& APrefix) const {
    return int(std::count_if(Lines.begin(), Lines.end(),
                             [&](const std::string& L) { return L.rfind(APrefix, 0) == 0; }));
  }
};

struct TRecovery {
  TAppContext Context;
  std::shared_ptr<TCollectView> View = std::make_shared<TCollectView>();
  explicit TRecovery(const std::string& AImage) {
    Context.SetSourceDrive(FixturePath(AImage));
    Context.ProcessScan();
    Context.CheckAll(Context.TreeItems(), true);
    ProgressEx::AddView(View);
  }
  ~TRecovery() { ProgressEx::RemoveView(View); }
  void Run(const std::string& ATarget, TRestoreMode AMode, TResolveConflictMode AConflict) {
    View->Lines.clear();
    Context.SetTargetDir(ATarget);
    Context.SetRestoreMode(AMode);
    Context.SetResolveConflictMode(AConflict);
    Context.ProcessRecover();
  }
};

TEST(Recover, TreeModeWritesWhatIcatReads) {
  TTempDir Out;
  TRecovery R("sample.img");
  R.Run(Out.Path, rmTree, rcmRename);
  EXPECT_EQ(R.View->Count("2:"), 0);
  ASSERT_GE(R.View->Lines.size(), 2u);
  EXPECT_EQ(R.View->Lines[R.View->Lines.size() - 2], "0:Recovery completed.");
  EXPECT_EQ(R.View->Lines.back(), "0:Report: " + Out.Path + "/quenwick-report.xml");
  const auto Files = ScannedFiles(R.Context);
  int Checked = 0;
  for (const auto& [Record, F] : Files) {
    if (F->IsDirectory || !F->Checked) continue;
    const std::string Group = TAppContext::MatchesMask(F->Name, "*.eml") ? "Mail" : "Contacts";
    const TBytes Want =
        RunCommand("icat '" + FixturePath("sample.img") + "' " + std::to_string(Record));
    EXPECT_EQ(ReadFileBytes(Out.Path + "/" + Group + "/" + F->Name), Want) << F->Name;
    ++Checked;
  }
  EXPECT_GT(Checked, 5);
}

TEST(Recover, ConflictRulesOnASecondRun) {
  struct TCase {
    TRestoreMode Mode;
    TResolveConflictMode Conflict;
    const char* Prefix; // where the messages land
    int CopiesPerName;
    int Warnings;
  } Cases[] = {
      {rmTree, rcmRename, "Mail/", 2, 0},
      {rmTree, rcmOvewrite, "Mail/", 1, 0},
      {rmTree, rcmDontSave, "Mail/", 1, -1},
      {rmFlat, rcmRename, "", 2, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Prefix) + " conflict " + std::to_string(C.Conflict));
    TTempDir Out;
    TRecovery R("sample.img");
    R.Run(Out.Path, C.Mode, C.Conflict);
    const auto First = FilesUnder(Out.Path);
    R.Run(Out.Path, C.Mode, C.Conflict);
    const auto Second = FilesUnder(Out.Path);
    EXPECT_EQ(Second.size(), First.size() * C.CopiesPerName);
    for (const auto& F : First) {
      const bool Message = TAppContext::MatchesMask(F, "*.eml");
      const std::string Folder = C.Mode == rmFlat ? "" : Message ? "Mail/" : "Contacts/";
      EXPECT_EQ(F.rfind(Folder, 0), 0u) << F;
      EXPECT_EQ(F.find('/', Folder.size()), std::string::npos) << F;
    }
    if (C.Warnings < 0) {
      EXPECT_EQ(R.View->Count("1:Skip file "), int(First.size()));
    }
    if (C.Conflict == rcmOvewrite) {
      EXPECT_EQ(R.View->Count("+Overwrite "), int(First.size()));
    }
    if (C.Conflict == rcmRename) {
      EXPECT_TRUE(fs::exists(Out.Path + "/" + C.Prefix + "scan-0012[1].eml"));
      EXPECT_EQ(ReadFileBytes(Out.Path + "/" + C.Prefix + "scan-0012[1].eml"),
                ReadFileBytes(Out.Path + "/" + C.Prefix + "scan-0012.eml"));
    }
  }
}

TEST(Recover, RenameCountsPastExistingCopies) {
  TTempDir Out;
  TRecovery R("sample.img");
  fs::create_directories(Out.Path + "/Mail");
  for (const char* N : {"scan-0012.eml", "scan-0012[1].eml", "scan-0012[2].eml"})
    std::ofstream(Out.Path + "/Mail/" + N) << "x";
  R.Run(Out.Path, rmTree, rcmRename);
  EXPECT_TRUE(fs::exists(Out.Path + "/Mail/scan-0012[3].eml"));
}

TEST(Recover, UnwritableTargetReportsEachFile) {
  TTempDir Out;
  TRecovery R("sample.img");
  // As root, permissions do not stop a write; a file where a folder must go does.
  std::ofstream(Out.Path + "/Mail") << "in the way";
  std::ofstream(Out.Path + "/Contacts") << "in the way";
  R.Run(Out.Path, rmTree, rcmRename);
  int Files = 0;
  for (PTreeItemInfo G : R.Context.TreeItems())
    Files += int(G->SubItems.size());
  EXPECT_EQ(R.View->Count("2:Cannot create file "), Files);
  ASSERT_GE(R.View->Lines.size(), 2u);
  EXPECT_EQ(R.View->Lines[R.View->Lines.size() - 2], "0:Recovery completed.");
  EXPECT_EQ(R.View->Lines.back(), "0:Report: " + Out.Path + "/quenwick-report.xml");
}

} // namespace

namespace {
// The sweep hands every record once and in order, whatever the block size: blocks of
// a few records (the reader wraps around its blocks many times), and larger than the
// whole MFT; it ends when the visit says so and passes a visit's exception on.
TEST(MftSweep, EveryRecordOnceInOrderStopsWhenAskedAndPassesFailuresOn) {
  TVolumeRef Volume(NTFSVolumeInit(FixturePath("sample.img")));
  const int64_t Count = Volume->MFTRecordCount;
  const uint32_t Size = Volume->MFTRecordSize;
  ASSERT_GT(Count, 16);
  for (const int64_t Block : {int64_t(3) * Size, int64_t(64) * Size, int64_t(1) << 30}) {
    SCOPED_TRACE(Block);
    std::vector<int64_t> Seen;
    std::vector<bool> Records;
    EXPECT_TRUE(TMftSweep(Volume, Block).Run([&](int64_t ANumber, const TRecordView& AView) {
      Seen.push_back(ANumber);
      Records.push_back(AView.Status() == TRecordRead::Parsed);
      return true;
    }));
    ASSERT_EQ(int64_t(Seen.size()), Count);
    for (int64_t I = 0; I < Count; ++I)
      EXPECT_EQ(Seen[size_t(I)], I);
    // $MFT, $MFTMirr, $LogFile, $Volume: records, and read as such.
    EXPECT_TRUE(Records[0] && Records[1] && Records[2] && Records[3]);

    int64_t Visited = 0;
    EXPECT_FALSE(TMftSweep(Volume, Block).Run([&](int64_t ANumber, const TRecordView&) {
      ++Visited;
      return ANumber < 7;
    }));
    EXPECT_EQ(Visited, 8);

    EXPECT_THROW(TMftSweep(Volume, Block).Run([](int64_t ANumber, const TRecordView&) -> bool {
      if (ANumber == 5) throw Exception("visit failed");
      return true;
    }),
                 Exception);
  }
}
} // namespace
