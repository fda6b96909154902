// Deleted messages whose way back to their name or their extents is gone (lostlist.img):
// each is still listed, named from what is left, and recovered whole.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "context/uAppContext.h"
#include "context/uContentNames.h"
#include "progress/uProgressEx.h"
#include "test_support.h"

namespace {

// Record -> content hash of the map's deleted files.
std::map<int64_t, std::string> MapHashes(const std::string& AImage) {
  // Only records whose map state is "deleted" are kept, so a record missing from the result fails
  // the later Hashes.at lookups by throwing; a record listed twice keeps its last hash.
  std::map<int64_t, std::string> Hashes;
  for (const TMapEntry& E : ReadFixtureMap(AImage))
    if (E.State == "deleted") Hashes[E.Record] = E.Hash;
  return Hashes;
}

// Turns the bytes into a string so that Fnv1a64 gets the same kind of input it gets from ReadText
// after recovery.
std::string Text(const TBytes& ABytes) {
  return std::string(ABytes.begin(), ABytes.end());
}

// Reads the whole stream in one call from offset 0 into a zero-filled buffer; a short read fails
// the expectation but still returns the buffer.
TBytes ReadAll(const IStreamExPtr& AStream) {
  TBytes Bytes(static_cast<size_t>(AStream->Size()));
  EXPECT_EQ(AStream->Read(0, AStream->Size(), Bytes.data()), AStream->Size());
  return Bytes;
}

} // namespace

TEST(LostList, EachMessageIsListedNamedFromWhatIsLeftAndReadWhole) {
  const std::string Image = FixturePath("lostlist.img");
  const auto Hashes = MapHashes(Image);
  TAppContext Context;
  Context.SetSourceDrive(Image);
  ASSERT_TRUE(Context.ProcessScan());
  // Keyed by the record address with the sequence number dropped, so the cases can look files up
  // by bare record number; only children of top-level groups named "Mail" are collected.
  std::map<int64_t, PTreeItemInfo> Mail;
  for (PTreeItemInfo Group : Context.Children(nullptr))
    if (Group->Data->Name == "Mail")
      for (PTreeItemInfo File : Group->SubItems)
        Mail[File->Data->MFTNumber.Address()] = File;

  struct TCase {
    int64_t Record;
    const char* Why;
    TNameFrom From;
    std::string Name; // a made-up one starts with it
  } Cases[] = {
      {82, "named only in its folder's index slack", nfIndex, "zz-lost.eml"},
      {83, "no name anywhere", nfContent, "Record 83 (no name) - For review"},
      {86, "name and extents in extension records, list overwritten", nfRecord, "long.eml"},
      {88, "extents in extension records, no name, list overwritten", nfContent,
       "Record 88 (no name) - "},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    // ASSERT ends the test here, so Mail.at below never throws for a record that is not listed.
    ASSERT_TRUE(Mail.count(C.Record)) << "record " << C.Record << " is not listed";
    const PItemInfo Item = Mail.at(C.Record)->Data;
    EXPECT_EQ(Item->NameFrom, C.From);
    if (C.From == nfContent) {
      // rfind with position 0 is a prefix test; case 88, for example, fixes only "Record 88 (no
      // name) - ", and the ".eml" ending is checked next.
      EXPECT_EQ(Item->Name.rfind(C.Name, 0), 0u) << Item->Name;
      EXPECT_EQ(Item->Name.substr(Item->Name.size() - 4), ".eml") << Item->Name;
    } else {
      EXPECT_EQ(Item->Name, C.Name);
    }
    // The listed stream must read back byte for byte what the fixture map hashed for that record.
    EXPECT_EQ(Fnv1a64(Text(ReadAll(Context.GetStream(Mail.at(C.Record))))), Hashes.at(C.Record));
  }

  // Recovered whole, under those names.
  TTempDir Out;
  // Every tree item is checked before recovery, so each case's file must appear under
  // Out.Path/Mail.
  Context.CheckAll(Context.TreeItems(), true);
  Context.SetTargetDir(Out.Path);
  Context.ProcessRecover();
  ProgressEx::Shutdown();
  EXPECT_EQ(Context.RecoverSummary().Failed, 0);
  for (const TCase& C : Cases) {
    // The path is built from the listed name, so a made-up name must also be the file name written
    // to disk.
    const std::string Path = Out.Path + "/Mail/" + Mail.at(C.Record)->Data->Name;
    EXPECT_EQ(Fnv1a64(ReadText(Path)), Hashes.at(C.Record)) << Path;
  }
}

// Covers every item the scan lists, not only the Mail group.
TEST(LostList, MadeUpNamesNeverTakeARealName) {
  // Every name in the group is different, and every made-up one is marked as such.
  TAppContext Context;
  Context.SetSourceDrive(FixturePath("lostlist.img"));
  ASSERT_TRUE(Context.ProcessScan());
  std::set<std::string> Names;
  for (PItemInfo Item : Context.Items()) {
    // insert returns false in .second when the name was already seen.
    EXPECT_TRUE(Names.insert(Item->Name).second) << Item->Name;
    if (Item->NameFrom == nfContent) {
      EXPECT_NE(Item->Name.find("(no name)"), std::string::npos);
    }
  }
}

// The record number passed is always 7; the cases show a subject "Lunch / plans." becoming "Lunch
// plans." (slash dropped, runs of spaces merged) and an escape byte becoming a space.
TEST(LostList, NamesMadeUpFromContent) {
  struct TCase {
    const char* Why;
    std::string Head;
    std::string Name; // empty: neither a message nor a contact
  } Cases[] = {
      {"message", "From: a@b\r\nSubject:  Lunch / plans.\r\n\r\nbody",
       "Record 7 (no name) - Lunch plans.eml"},
      {"message without a subject", "Date: Mon, 3 Jun 2024\nX-Other: 1\n\n",
       "Record 7 (no name).eml"},
      {"folded header", "Received: by x\n\tid 1\nTo: c@d\n\n", "Record 7 (no name).eml"},
      {"header fields but none known", "X-A: 1\nX-B: 2\n\n", ""},
      {"text", "Dear Anna,\nSubject: not a header\n", ""},
      {"control bytes in the subject", "Subject: a\x1b[31mb\n\n",
       "Record 7 (no name) - a [31mb.eml"},
      {"contact with a declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<c:contact x=\"1\">"
       "<c:FormattedName>Zoe Ng</c:FormattedName>",
       "Record 7 (no name) - Zoe Ng.contact"},
      {"contact, root first",
       "<c:contact><c:GivenName>Al</c:GivenName><c:FamilyName>Bo</c:FamilyName>",
       "Record 7 (no name) - Al Bo.contact"},
      {"another root", "<?xml version=\"1.0\"?><c:contactx/>", ""},
      {"zeros", std::string(64, '\0'), ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    bool IsContact = false;
    // IsContact starts false for each case and is only checked when a name is expected.
    EXPECT_EQ(MadeUpFileName(7, C.Head, IsContact), C.Name);
    if (!C.Name.empty()) {
      EXPECT_EQ(IsContact, C.Name.find(".contact") != std::string::npos);
    }
  }
}
