// The application context without a volume: ticks, names, settings, saved choices.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "context/uAppContext.h"
#include "support/uIniFile.h"
#include "test_support.h"

namespace {

// A group with its files, owned by the test.
struct TGroup {
  // Stands in for the group's own record, which only the node and the Checked flag refer to.
  TItemInfo GroupRecord;
  TTreeItemInfo Node;
  std::vector<std::unique_ptr<TItemInfo>> Records;
  // Each file node points at its record through Data and at Node through Parent. Node, Files and
  // Records hold pointers to one another, so a TGroup must stay where it was built.
  std::vector<std::unique_ptr<TTreeItemInfo>> Files;
  TTreeNodes List;

  // Builds one group node with one file per percent, in order. For {0, 4.99} the files are f0.eml
  // with DataSize 100 and f1.eml with DataSize 200.
  TGroup(const std::string& AName, std::vector<double> APercents) {
    GroupRecord.Name = AName;
    GroupRecord.IsDirectory = true;
    Node.Data = &GroupRecord;
    int I = 0;
    for (double P : APercents) {
      auto R = std::make_unique<TItemInfo>();
      R->Name = "f" + std::to_string(I++) + ".eml";
      R->OverwritePercent = P;
      R->DataSize = 100 * I;
      auto F = std::make_unique<TTreeItemInfo>();
      F->Data = R.get();
      F->Parent = &Node;
      // The pointers come from unique_ptr objects, so they stay valid when Records and Files grow.
      Node.SubItems.push_back(F.get());
      Records.push_back(std::move(R));
      Files.push_back(std::move(F));
    }
    // A one-root list, the form SmartCheck and FindTreeItem take.
    List.push_back(&Node);
  }
  TTreeItemInfo* File(size_t I) { return Files[I].get(); }
};

// The check states read as 0 for nothing ticked, 2 for a partly ticked group and 1 for a fully
// ticked group or a ticked file.
TEST(Selection, TickingFilesTicksTheirGroup) {
  TAppContext C;
  TGroup G("Mail", {0, 0, 0});
  ToggleCheck(C, G.File(0));
  EXPECT_TRUE(G.Records[0]->Checked);
  EXPECT_EQ(G.Node.CheckedChildren, 1);
  EXPECT_TRUE(G.GroupRecord.Checked);
  // One file of three is ticked, so the group is partly ticked (2) while its own record is already
  // Checked.
  EXPECT_EQ(CheckStateOf(C, &G.Node), 2);
  ToggleCheck(C, G.File(1));
  ToggleCheck(C, G.File(2));
  EXPECT_EQ(CheckStateOf(C, &G.Node), 1);
  EXPECT_EQ(CheckStateOf(C, G.File(2)), 1);

  // A partly ticked group toggles off with all its files.
  ToggleCheck(C, G.File(1));
  // Two of three files are ticked, so the group drops back from 1 to 2.
  EXPECT_EQ(CheckStateOf(C, &G.Node), 2);
  // Toggling a group in state 2 clears it and every child; it does not fill it.
  ToggleCheck(C, &G.Node);
  EXPECT_EQ(G.Node.CheckedChildren, 0);
  EXPECT_EQ(CheckStateOf(C, &G.Node), 0);
  for (auto& R : G.Records)
    EXPECT_FALSE(R->Checked);

  // Unticking the only ticked file unticks the group.
  ToggleCheck(C, G.File(2));
  // This ticks file 2 and then unticks it, which leaves the group with no ticked children and its
  // record unchecked.
  ToggleCheck(C, G.File(2));
  EXPECT_EQ(G.Node.CheckedChildren, 0);
  EXPECT_FALSE(G.GroupRecord.Checked);

  // An untouched group toggles on with all its files.
  ToggleCheck(C, &G.Node);
  EXPECT_EQ(G.Node.CheckedChildren, 3);
  EXPECT_EQ(CheckStateOf(C, &G.Node), 1);
  // A null node reports 0 rather than failing.
  EXPECT_EQ(CheckStateOf(C, nullptr), 0);
}

TEST(Selection, CheckAllLeavesMatchingGroupsAlone) {
  TAppContext C;
  TGroup Mail("Mail", {0, 0});
  TGroup Contacts("Contacts", {0, 0});
  ToggleCheck(C, Mail.File(0));
  // Contacts comes first, so CheckAll meets the untouched group before the partly ticked one.
  const TTreeNodes Tree{&Contacts.Node, &Mail.Node};
  C.CheckAll(Tree, true);
  EXPECT_EQ(CheckStateOf(C, &Mail.Node), 2); // already ticked: left partly ticked
  EXPECT_EQ(CheckStateOf(C, &Contacts.Node), 1);
  // Unticking all clears the partly ticked group's files too, not just the groups.
  C.CheckAll(Tree, false);
  EXPECT_EQ(CheckStateOf(C, &Mail.Node), 0);
  EXPECT_FALSE(Mail.Records[0]->Checked);
}

TEST(Selection, SmartCheckTicksFilesBelowFivePercent) {
  TAppContext C;
  // These values probe the boundary: 4.99 is below the limit, and exactly 5.0 is not.
  TGroup G("Mail", {0, 4.99, 5.0, 80});
  ToggleCheck(C, G.File(3)); // ticked and bad: gets unticked
  C.SmartCheck(G.List);
  EXPECT_TRUE(G.Records[0]->Checked);
  EXPECT_TRUE(G.Records[1]->Checked);
  EXPECT_FALSE(G.Records[2]->Checked);
  EXPECT_FALSE(G.Records[3]->Checked);
  EXPECT_TRUE(G.GroupRecord.Checked);
  // Only f0 and f1 stay ticked. The earlier tick on f3 is undone rather than counted.
  EXPECT_EQ(G.Node.CheckedChildren, 2);
}

TEST(Selection, EmptyGroupTicksWithStateOne) {
  TAppContext C;
  TGroup G("Contacts", {});
  ToggleCheck(C, &G.Node);
  EXPECT_TRUE(G.GroupRecord.Checked);
  EXPECT_EQ(CheckStateOf(C, &G.Node), 1);
  EXPECT_FALSE(C.HasChecked()); // group records are not found objects
}

TEST(Names, FullNameAndFind) {
  TAppContext C;
  TGroup G("Mail", {0});
  G.Records[0]->Name = "a.eml";
  // A file's name is its parent's name joined with '/'. A group's name is its own.
  EXPECT_EQ(C.GetFullName(G.File(0)), "Mail/a.eml");
  EXPECT_EQ(C.GetFullName(&G.Node), "Mail");
  PTreeItemInfo Found = nullptr;
  // The lookup ignores case: "MAIL" finds the group named "Mail".
  EXPECT_TRUE(C.FindTreeItem(G.List, "MAIL", Found));
  EXPECT_EQ(Found, &G.Node);
  PTreeItemInfo Untouched = &G.Node;
  // On a miss the out parameter keeps whatever it held before.
  EXPECT_FALSE(C.FindTreeItem(G.List, "Contacts", Untouched));
  EXPECT_EQ(Untouched, &G.Node);
}

// The cases pin down the rules. Matching ignores case, '*' may match nothing (".eml"), '?' takes
// exactly one character, and "*.*" needs a dot. A UTF-8 name matches by its ASCII suffix.
TEST(Names, MaskMatching) {
  struct TCase {
    const char* Name;
    const char* Mask;
    bool Match;
  } Cases[] = {
      {"REPORT.EML", "*.eml", true},
      {"a.eml", "*.eml", true},
      {"x.emlx", "*.eml", false},
      {"y.eml.bak", "*.eml", false},
      {".eml", "*.eml", true},
      {"a.b.eml", "*.eml", true},
      {"anna.contact", "*.contact", true},
      {"anna.Contact", "*.contact", true},
      {"eml", "*.eml", false},
      {"ab.eml", "?.eml", false},
      {"a.eml", "?.eml", true},
      {"anything", "*.*", false},
      {"any.thing", "*.*", true},
      {"Письмо.eml", "*.eml", true},
      {"", "*", true},
      {"x.EML", "*.eMl", true},
      {"", "*.eml", false},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(TAppContext::MatchesMask(C.Name, C.Mask), C.Match) << C.Name << " ~ " << C.Mask;
}

// '/' and NUL become '_'. "", "." and ".." become "_", while "..." and backslashes stay.
TEST(Names, NamesFromTheDiskBecomeSafeFileNames) {
  const std::string Long(300, 'a');
  // This name is 140 two-byte characters plus ".eml", 284 bytes in all, so the cut must fall
  // between characters.
  const std::string LongCyrillic = [] {
    std::string S;
    for (int I = 0; I < 140; ++I)
      S += "ж";
    return S + ".eml";
  }();
  struct TCase {
    std::string In, Out;
  } Cases[] = {
      {"a.eml", "a.eml"},
      {"../../escape.eml", ".._.._escape.eml"},
      {"/etc/passwd", "_etc_passwd"},
      {std::string("a\0b.eml", 7), "a_b.eml"},
      {"", "_"},
      {".", "_"},
      {"..", "_"},
      {"...", "..."},
      {"back\\slash.eml", "back\\slash.eml"},
      {Long + ".eml", std::string(251, 'a') + ".eml"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(TAppContext::CleanFileName(C.In), C.Out) << C.In;
  const std::string Cut = TAppContext::CleanFileName(LongCyrillic);
  EXPECT_LE(Cut.size(), 255u);
  EXPECT_EQ(Cut.substr(Cut.size() - 4), ".eml");
  EXPECT_EQ(Cut.size() % 2, 0u) << "cut inside a character"; // ж is two bytes, .eml four
}

TEST(Settings, TargetModesMaskAndSource) {
  TAppContext C;
  // With no source set, the letter is NUL.
  EXPECT_EQ(C.SourceDriveLetter(), '\0');
  EXPECT_EQ(C.Mask(), "*.*");
  // An empty mask falls back to "*.*".
  C.SetMask("");
  EXPECT_EQ(C.Mask(), "*.*");
  C.SetMask("*.eml");
  EXPECT_EQ(C.Mask(), "*.eml");
  C.SetTargetDir("/srv/out");
  // The target directory always gains one trailing '/', never two.
  EXPECT_EQ(C.GetTargetDir(), "/srv/out/");
  C.SetTargetDir("/srv/out/");
  EXPECT_EQ(C.GetTargetDir(), "/srv/out/");
  EXPECT_EQ(C.GetRestoreMode(), rmTree);
  // These are the defaults before RestoreState. After restoring from an empty file, the conflict
  // mode becomes rcmRename.
  EXPECT_EQ(C.GetResolveConflictMode(), rcmOvewrite);

  C.SetSourceDrive("c:\\");
  EXPECT_EQ(C.SourceDriveLetter(), 'c');
  EXPECT_EQ(C.SourceName(), "c:");
  // A target on the source drive is refused, whatever the case of the letter.
  EXPECT_FALSE(C.TargetDirIsValid("C:\\Out"));
  EXPECT_TRUE(C.TargetDirIsValid("d:\\x"));
  C.SetSourceDrive("/images/disk.img");
  EXPECT_EQ(C.SourceName(), "/images/disk.img");
  // An image file is never written through the target.
  EXPECT_TRUE(C.TargetDirIsValid("/tmp/out"));
  // An empty target is refused even when the source is an image file.
  EXPECT_FALSE(C.TargetDirIsValid(""));
}

TEST(Settings, FreeSpaceNeedsAMillionBytesOfMargin) {
  // A path that does not exist yet, asked for zero bytes, still counts as having room.
  EXPECT_TRUE(TAppContext::HasFreeSpace("/tmp/does/not/exist/yet", 0));
  EXPECT_FALSE(TAppContext::HasFreeSpace("/tmp", INT64_MAX / 2));
}

TEST(SavedChoices, DefaultsStoreAndBadValues) {
  // The process id keeps the directory apart from other runs.
  const std::string Dir = testing::TempDir() + "qwini-" + std::to_string(::getpid());
  std::filesystem::create_directories(Dir);
  const std::string Path = Dir + "/history.ini";
  // Removing the file first makes RestoreState see the defaults.
  std::filesystem::remove(Path);
  {
    TAppContext C;
    TIniFile Ini(Path);
    C.RestoreState(Ini);
    EXPECT_EQ(C.SourceDrive(), "c:\\");
    EXPECT_EQ(C.GetTargetDir(), "");
    EXPECT_EQ(C.GetRestoreMode(), rmTree);
    EXPECT_EQ(C.GetResolveConflictMode(), rcmRename);

    C.SetSourceDrive("/dev/sdb1");
    C.SetTargetDir("/media/backup/Out");
    C.SetRestoreMode(rmFlat);
    C.SetResolveConflictMode(rcmDontSave);
    C.StoreState(Ini);
  }
  // The bytes are read only after the scope has closed, once C and Ini no longer exist.
  const TBytes Raw = ReadFileBytes(Path);
  // The sections come out in a fixed order. Dir carries the slash SetTargetDir added, and the
  // enums are written as numbers: rmFlat is 1 and rcmDontSave is 2.
  EXPECT_EQ(
      std::string(Raw.begin(), Raw.end()),
      "[Source]\nDrive=/dev/sdb1\n\n[Target]\nDir=/media/backup/Out/\nMode=1\nResolveConflict=2\n");
  {
    TAppContext C;
    C.RestoreState(TIniFile(Path));
    EXPECT_EQ(C.SourceDrive(), "/dev/sdb1");
    EXPECT_EQ(C.GetTargetDir(), "/media/backup/Out/");
    EXPECT_EQ(C.GetRestoreMode(), rmFlat);
    EXPECT_EQ(C.GetResolveConflictMode(), rcmDontSave);
  }
  // "abc" does not parse, so Mode keeps rmTree. " 7" parses despite its leading space.
  std::ofstream(Path) << "[Target]\nMode=abc\nResolveConflict= 7\n";
  {
    TAppContext C;
    C.RestoreState(TIniFile(Path));
    EXPECT_EQ(C.GetRestoreMode(), rmTree);
    EXPECT_EQ(int(C.GetResolveConflictMode()), 7); // stored as read, without a range check
  }
  // This removes the per-process directory and everything in it.
  std::filesystem::remove_all(Dir);
}

} // namespace
