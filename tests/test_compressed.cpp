// Files that NTFS keeps compressed (compressed.img, compressed1k.img): every reader gets the bytes
// The Sleuth Kit's icat gets, live or deleted - cat, show, the scan and the recovery - and the scan
// measures a deleted one's overwritten share by the clusters it has on disk.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "context/uAppContext.h"
#include "ntfs/uNTFSAttribute.h"
#include "ntfs/uNTFSNode.h"
#include "preview/uPreviewContact.h"
#include "preview/uPreviewEml.h"
#include "progress/uProgressEx.h"
#include "test_support.h"

namespace {

// A compressed file from the fixture map, with the counts from its note
// "overwritten=Taken/OnDisk". Both stay 0 when the note is absent, so Intact() is true for a file
// with no such note and also for one noted "overwritten=0/N".
struct TCompressedEntry {
  TMapEntry Map;
  int64_t Taken = 0, OnDisk = 0; // overwritten=Taken/OnDisk, 0/0 when intact
  bool Intact() const { return Taken == 0; }
};

// The map's compressed files.
std::vector<TCompressedEntry> CompressedEntries(const std::string& AImage) {
  // Matches "overwritten=T/D" only as a whole comma-separated item of the notes. For example,
  // "compressed,overwritten=3/12" gives T=3 and D=12.
  static const std::regex Overwritten(R"((^|,)overwritten=(\d+)/(\d+)(,|$))");
  std::vector<TCompressedEntry> Result;
  for (const TMapEntry& E : ReadFixtureMap(AImage)) {
    // Wrapping the notes in commas lets "compressed" match as a whole item wherever it stands:
    // first, last or alone. A note like "uncompressed" does not match.
    if (("," + E.Notes + ",").find(",compressed,") == std::string::npos) continue;
    TCompressedEntry C{E};
    std::smatch M;
    if (std::regex_search(E.Notes, M, Overwritten)) {
      C.Taken = std::stoll(M[2]);
      C.OnDisk = std::stoll(M[3]);
    }
    Result.push_back(C);
  }
  return Result;
}

// Runs The Sleuth Kit's icat on the record and returns whatever it printed. A nonzero exit fails
// the test without stopping it.
std::string Icat(const std::string& AImage, int64_t ARecord) {
  int Code = 0;
  const TBytes Out = RunCommand("icat " + Quote(AImage) + " " + std::to_string(ARecord), &Code);
  EXPECT_EQ(Code, 0) << "icat " << ARecord;
  return std::string(Out.begin(), Out.end());
}

// Reads the whole stream in one call from offset 0. On a short read the failure is recorded, and
// the buffer keeps its full size with zero bytes past what was read.
std::string ReadAll(const IStreamExPtr& AStream) {
  std::string Bytes(static_cast<size_t>(AStream->Size()), '\0');
  EXPECT_EQ(AStream->Read(0, AStream->Size(), Bytes.data()), AStream->Size());
  return Bytes;
}

// Units of 64 KiB on 4 KiB clusters, and of 16 KiB on 1 KiB clusters in several runs.
const std::vector<std::string> Images = {FixturePath("compressed.img"),
                                         FixturePath("compressed1k.img")};

} // namespace

// Checks that the two images between them contain each kind of 16-cluster compression unit, so the
// other tests actually meet each kind.
TEST(Compressed, FixturesHoldEveryKindOfUnit) {
  // Units of 16 clusters: stored (all on disk), compressed (some, then a hole), a hole;
  // and units whose clusters on disk lie in more than one run.
  int Stored = 0, Packed = 0, Holes = 0, Split = 0;
  for (const std::string& Image : Images)
    for (const TCompressedEntry& E : CompressedEntries(Image)) {
      const auto Clusters = DataClusters(Image, E.Map.Record);
      // Each unit is the next 16 entries of the cluster list; the last unit may be shorter.
      for (size_t First = 0; First < Clusters.size(); First += 16) {
        const size_t End = std::min(Clusters.size(), First + 16);
        int OnDisk = 0;
        // Counts the unit's leading clusters on disk and stops at the first 0 entry. A jump from
        // the previous cluster number counts as a split. For example, [100,101,200,0,...] gives
        // OnDisk 3 and one split, and the unit is counted as packed.
        for (size_t I = First; I < End && Clusters[I] != 0; ++I, ++OnDisk)
          if (I > First && Clusters[I] != Clusters[I - 1] + 1) ++Split;
        (OnDisk == 16 ? Stored : OnDisk == 0 ? Holes : Packed)++;
      }
    }
  EXPECT_GE(Stored, 3);
  EXPECT_GE(Packed, 20);
  EXPECT_GE(Holes, 3);
  EXPECT_GE(Split, 2);
}

TEST(Compressed, CatReadsEveryFileAsIcat) {
  for (const std::string& Image : Images) {
    const auto Entries = CompressedEntries(Image);
    ASSERT_GE(Entries.size(), 4u) << Image;
    for (const TCompressedEntry& E : Entries) {
      // A file with overwritten clusters need not match icat, so only intact files are compared.
      if (!E.Intact()) continue;
      SCOPED_TRACE(Image + ": " + std::to_string(E.Map.Record) + " " + E.Map.Path);
      const std::string Expected = Icat(Image, E.Map.Record);
      // Checking icat against the map's hash first separates a fixture problem from a fault in
      // cat.
      EXPECT_EQ(Fnv1a64(Expected), E.Map.Hash);
      const auto Cat = RunCli("cat " + Quote(Image) + " " + std::to_string(E.Map.Record));
      ASSERT_EQ(Cat.Code, 0) << Cat.Err;
      EXPECT_EQ(int64_t(Cat.Out.size()), E.Map.Size);
      // Compared with EXPECT_TRUE so that a failure prints one short line instead of both
      // contents.
      EXPECT_TRUE(Cat.Out == Expected) << "differs from icat";
    }
  }
}

// Parses icat's bytes with the same preview models in the test process. The CLI's JSON must then
// agree with them field by field, for both messages and contacts.
TEST(Compressed, ShowPreviewsWhatIcatReads) {
  int Messages = 0, Contacts = 0;
  for (const std::string& Image : Images)
    for (const TCompressedEntry& E : CompressedEntries(Image)) {
      const std::string& Path = E.Map.Path;
      const bool IsMessage = Path.size() > 4 && Path.substr(Path.size() - 4) == ".eml";
      const bool IsContact = Path.size() > 8 && Path.substr(Path.size() - 8) == ".contact";
      if (!E.Intact() || (!IsMessage && !IsContact)) continue;
      SCOPED_TRACE(Image + ": " + std::to_string(E.Map.Record) + " " + Path);
      const std::string Bytes = Icat(Image, E.Map.Record);
      const IStreamExPtr Stream =
          StreamEx::GetMemoryStream(Bytes.data(), static_cast<int32_t>(Bytes.size()));
      TEmlPreviewModel Message;
      TContactPreviewModel Contact;
      const bool Parsed =
          IsMessage ? Message.LoadFromStream(Stream) : Contact.LoadFromStream(Stream);
      const auto Show = RunCli("show --json " + Quote(Image) + " " + std::to_string(E.Map.Record));
      // What does not read as a message (random bytes first) is refused alike.
      ASSERT_EQ(Show.Code == 0, Parsed) << Show.Err;
      if (!Parsed) continue;
      const auto Json = nlohmann::json::parse(Show.Out);
      if (IsMessage) {
        ++Messages;
        EXPECT_EQ(Json.at("body").get<std::string>(), Message.Body());
        for (const auto& Row : Message.Rows()) {
          // The JSON keys are the row captions in lower case, e.g. "Subject" becomes "subject".
          std::string Key = Row.Caption;
          for (char& C : Key)
            C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
          EXPECT_EQ(Json.at(Key).get<std::string>(), Row.Value) << Key;
        }
        continue;
      }
      ++Contacts;
      const auto& Sheets = Json.at("sheets");
      ASSERT_EQ(Sheets.size(), Contact.Sheets().size());
      for (size_t S = 0; S < Sheets.size(); ++S) {
        const auto& Rows = Sheets[S].at("rows");
        ASSERT_EQ(Rows.size(), Contact.Sheets()[S].Rows.size());
        for (size_t R = 0; R < Rows.size(); ++R) {
          EXPECT_EQ(Rows[R].at("caption").get<std::string>(), Contact.Sheets()[S].Rows[R].Caption);
          EXPECT_EQ(Rows[R].at("value").get<std::string>(), Contact.Sheets()[S].Rows[R].Value);
        }
      }
    }
  EXPECT_GE(Messages, 8);
  EXPECT_GE(Contacts, 2);
}

TEST(Compressed, DeletedFilesAreMeasuredReadAndRecoveredWhole) {
  int Deleted = 0, Overwritten = 0;
  for (const std::string& Image : Images) {
    SCOPED_TRACE(Image);
    TAppContext Context;
    Context.SetSourceDrive(Image);
    ASSERT_TRUE(Context.ProcessScan());
    // Scanned files keyed by their MFT record number, so that map entries can be looked up
    // directly.
    std::map<int64_t, PTreeItemInfo> Found;
    for (PTreeItemInfo Group : Context.Children(nullptr))
      for (PTreeItemInfo File : Group->SubItems)
        Found[File->Data->MFTNumber.Address()] = File;

    for (const TCompressedEntry& E : CompressedEntries(Image)) {
      if (E.Map.State != "deleted") continue;
      SCOPED_TRACE(std::to_string(E.Map.Record) + " " + E.Map.Path);
      ++Deleted;
      ASSERT_TRUE(Found.count(E.Map.Record)) << "not found by the scan";
      const PItemInfo Item = Found.at(E.Map.Record)->Data;
      EXPECT_EQ(Item->DataSize, E.Map.Size);
      // Of the clusters it has on disk, as the map counts them: its holes hold nothing
      // that could be lost.
      const double Share = E.Intact() ? 0.0 : 100.0 * double(E.Taken) / double(E.OnDisk);
      EXPECT_DOUBLE_EQ(Item->OverwritePercent, Share);
      if (!E.Intact()) {
        ++Overwritten;
        // Overwritten files are only measured here. They are neither read back nor checked after
        // recovery.
        continue;
      }
      EXPECT_TRUE(ReadAll(Context.GetStream(Found.at(E.Map.Record))) == Icat(Image, E.Map.Record))
          << "differs from icat";
    }

    TTempDir Out;
    // Every scanned item is checked and recovered into a fresh folder. No recovery may fail, and
    // each intact deleted file must then match the map's hash.
    Context.CheckAll(Context.TreeItems(), true);
    Context.SetTargetDir(Out.Path);
    Context.ProcessRecover();
    ProgressEx::Shutdown();
    EXPECT_EQ(Context.RecoverSummary().Failed, 0);
    for (const TCompressedEntry& E : CompressedEntries(Image)) {
      if (E.Map.State != "deleted" || !E.Intact()) continue;
      const PTreeItemInfo Node = Found.at(E.Map.Record);
      // A recovered file lands at target/group name/file name, taken from the scan's tree.
      const std::string Path = Out.Path + "/" + Node->Parent->Data->Name + "/" + Node->Data->Name;
      EXPECT_EQ(Fnv1a64(ReadText(Path)), E.Map.Hash) << Path;
    }
  }
  EXPECT_GE(Deleted, 7);
  EXPECT_GE(Overwritten, 1);
}

TEST(Compressed, TheAttributeHeaderSaysWhetherAndInWhatUnits) {
  // One cluster on disk and a hole of 15: compressed data, if the header says so. The
  // cluster holds one chunk: "abc" and a reference that makes it "abcabcabcabc".
  const TBytes Cluster = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20};
  const TBytes Decoded = {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'};
  constexpr int64_t Size = 5000;
  struct TCase {
    const char* Why;
    uint16_t Flags;
    uint8_t Exponent;
    TBytes Want; // then zeros up to Size
  } Cases[] = {
      {"LZNT1 in units of 16 clusters", 0x0001, 4, Decoded},
      {"and sparse", 0x8001, 4, Decoded},
      {"not compressed: the cluster as it is", 0x0000, 4, Cluster},
      {"a method NTFS does not have", 0x0002, 4, Cluster},
      {"units of 512 clusters (2 MiB): refused", 0x0001, 9, {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TImageBuilder Image;
    TRecordBuilder Record;
    Record.AddFileName(5, u"packed.eml", 1, 1);
    const uint32_t At = Record.AddNonResident(0x80, {0x11, 1, 50, 0x01, 15, 0x00}, 0, 15, Size, 2);
    // Writes the flags word at offset 0x0C of the non-resident attribute header; each case sets
    // its own value.
    PutLE<uint16_t>(Record.Bytes(), At + 0x0C, C.Flags);
    // Offset 0x22 holds the compression unit's size as a power of two in clusters: 4 gives 16
    // clusters, and 9 gives 512.
    Record.Bytes()[At + 0x22] = C.Exponent;
    Image.PutRecord(40, Record);
    Image.PutCluster(50, Cluster);
    TTempFile File(Image.Bytes());
    // Opens the synthetic image as a volume and reads record 40's unnamed data attribute through
    // the library's own stream.
    TVolumeRef Volume(NTFSVolumeInit(File.Path()));
    TNodeRef Node(Volume.Get(), MFT_REF::Build(40));
    TAttributeSearch S(Node.Get());
    ASSERT_TRUE(NTFSAttribute::FindFirst(0x80, 0, S.Rec()));
    const IStreamExPtr Stream = NTFSAttribute::GetDataStream(S.Rec());
    std::string Want(C.Want.begin(), C.Want.end());
    // Every expected result is padded with zeros to Size. In the refused case Want is 5000 zeros,
    // so the stream must still report 5000 bytes and yield only zeros.
    Want.resize(Size, '\0');
    EXPECT_TRUE(ReadAll(Stream) == Want);
  }
}
