// Attribute search within records and through attribute lists, extents, names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "foundation/uException.h"
#include "ntfs/uNTFSAttribute.h"
#include "ntfs/uNTFSNode.h"
#include "test_support.h"

namespace {

// Attribute type codes used both to build records and to compare against `TypeCode`.
constexpr uint32_t SI = 0x10, FN = 0x30, DATA = 0x80, LIST = 0x20;

TBytes Pattern(size_t ASize, uint8_t ASeed) {
  TBytes B(ASize);
  for (size_t I = 0; I < ASize; ++I)
    B[I] = uint8_t(ASeed + I * 7 + I / 4096);
  return B;
}

// Sizes the buffer from `Size()` and expects a single `Read` to return all of it.
TBytes ReadAll(const IStreamExPtr& AStream) {
  TBytes B(size_t(AStream->Size()));
  EXPECT_EQ(AStream->Read(0, int64_t(B.size()), B.data()), int64_t(B.size()));
  return B;
}

TBytes Join(std::initializer_list<TBytes> AParts) {
  TBytes Out;
  for (const auto& P : AParts)
    Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

// An image, opened, with a node at hand.
struct TOpened {
  // `File` is declared before `Volume`, so the image exists on disk when `NTFSVolumeInit` opens
  // its path.
  TTempFile File;
  TVolumeRef Volume;
  explicit TOpened(TImageBuilder& AImage)
      : File(AImage.Bytes()), Volume(NTFSVolumeInit(File.Path())) {}
  TNodeRef Node(int64_t ARecord) { return TNodeRef(Volume.Get(), MFT_REF::Build(ARecord)); }
};

// Type 0 and id 0 match any attribute. `FindNext` then continues until it fails, collecting each
// match's type code in walk order.
std::vector<uint32_t> WalkTypes(PNTFSNode ANode) {
  std::vector<uint32_t> Types;
  TAttributeSearch S(ANode);
  for (bool Found = NTFSAttribute::FindFirst(0, 0, S.Rec()); Found;
       Found = NTFSAttribute::FindNext(S.Rec()))
    Types.push_back(S.Rec().AttributeRecord->TypeCode);
  return Types;
}

TEST(AttributeSearch, WithinOneRecord) {
  TImageBuilder Image;
  TRecordBuilder R;
  R.AddResident(SI, TBytes(48, 0), 0);
  R.AddFileName(5, u"a.eml", 1, 2);
  R.AddResident(DATA, {'h', 'i'}, 3);
  Image.PutRecord(20, R);
  TOpened Vol(Image);
  auto Node = Vol.Node(20);

  TAttributeSearch S(Node.Get());
  ASSERT_TRUE(NTFSAttribute::FindFirst(DATA, 0, S.Rec()));
  EXPECT_EQ(S.Rec().AttributeRecord->TypeCode, DATA);
  EXPECT_EQ(NTFSAttribute::GetDataSize(S.Rec()), 2);
  // After the record's last match, a failed `FindNext` leaves `SearchMode` at `asmAttributeList`.
  EXPECT_FALSE(NTFSAttribute::FindNext(S.Rec()));
  EXPECT_EQ(S.Rec().SearchMode, asmAttributeList);

  EXPECT_EQ(WalkTypes(Node.Get()), (std::vector<uint32_t>{SI, FN, DATA}));

  // The id narrows the search; 0 means any.
  TAttributeSearch ById(Node.Get());
  // Id 2 was given to the `$FILE_NAME`, so type 0 with id 2 finds it. No attribute is both DATA
  // and id 2, so the next search fails.
  EXPECT_TRUE(NTFSAttribute::FindFirst(0, 2, ById.Rec()));
  EXPECT_EQ(ById.Rec().AttributeRecord->TypeCode, FN);
  EXPECT_FALSE(NTFSAttribute::FindFirst(DATA, 2, ById.Rec()));
}

// A default `TAttributeSearchRec` is bound to no node. Unary + turns each capture-less lambda into
// a function pointer, so the braced list has one element type.
TEST(AttributeSearch, UnpreparedCursorRaises) {
  TAttributeSearchRec S;
  for (auto Call : {+[](TAttributeSearchRec& R) { NTFSAttribute::FindNext(R); },
                    +[](TAttributeSearchRec& R) { NTFSAttribute::FindFirst(DATA, 0, R); },
                    +[](TAttributeSearchRec& R) { NTFSAttribute::FindInAttributeList(true, R); }}) {
    try {
      Call(S);
      // Reached only if `Call` returned instead of throwing.
      ADD_FAILURE() << "no error";
    } catch (const Exception& E) {
      EXPECT_STREQ(E.what(), "Attribute search must be initialized first.");
    }
  }
}

// Record walks over damaged chains end as not found and never leave the buffer.
TEST(AttributeSearch, DamagedChainsEndTheWalk) {
  // Each case damages either the DATA attribute, at its offset `DataAt`, or the record header.
  // `FindInternal` must then return false and leave `A` null.
  struct TCase {
    const char* Name;
    std::function<void(TBytes& Record, uint32_t DataAt)> Damage;
  } Cases[] = {
      {"length runs past the record",
       [](TBytes& R, uint32_t A) { PutLE<uint32_t>(R, A + 4, 2000); }},
      {"length 0", [](TBytes& R, uint32_t A) { PutLE<uint32_t>(R, A + 4, 0); }},
      {"length shorter than a header", [](TBytes& R, uint32_t A) { PutLE<uint32_t>(R, A + 4, 8); }},
      {"content past the attribute",
       [](TBytes& R, uint32_t A) { PutLE<uint32_t>(R, A + 0x10, 500); }},
      {"content offset past the attribute",
       [](TBytes& R, uint32_t A) { PutLE<uint16_t>(R, A + 0x14, 0xFFF0); }},
      {"name past the attribute", [](TBytes& R, uint32_t A) { R[A + 9] = 200; }},
      {"first attribute offset past the record",
       [](TBytes& R, uint32_t) { PutLE<uint16_t>(R, 0x14, 0xFFF8); }},
      {"attribute header straddling the record end",
       [](TBytes& R, uint32_t) { PutLE<uint16_t>(R, 0x14, 1020); }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRecordBuilder R;
    R.AddResident(SI, TBytes(48, 0), 0);
    const uint32_t DataAt = R.AddResident(DATA, {'x'}, 1);
    TBytes Bytes = R.Plain();
    C.Damage(Bytes, DataAt);
    PMFTAttributeRecord A = nullptr;
    EXPECT_FALSE(
        NTFSAttribute::FindInternal(true, Bytes.data(), uint32_t(Bytes.size()), DATA, 0, A));
    EXPECT_EQ(A, nullptr);
  }
}

TEST(AttributeSearch, NonResidentHeaderMustHoldItsFields) {
  TRecordBuilder R;
  const uint32_t At = R.AddNonResident(DATA, {0x11, 1, 9}, 0, 0, 10, 1);
  TBytes Bytes = R.Plain();
  // The mapping-pairs offset at 0x20 now points past the attribute's end, so the header cannot
  // hold its run list.
  PutLE<uint16_t>(Bytes, At + 0x20, 0x200); // mapping pairs beyond the attribute
  PMFTAttributeRecord A = nullptr;
  EXPECT_FALSE(NTFSAttribute::FindInternal(true, Bytes.data(), uint32_t(Bytes.size()), DATA, 0, A));
}

// Name types are passed in the pair's second field, and 1 is the type asked for. The cases show
// type 1 beating 2, type 3 also taken as preferred, a lone type 2 used when nothing better exists,
// and the last of several type 0 names winning.
TEST(FileName, PrefersTheGivenNameType) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::u16string, uint8_t>> Names;
    const char* Expected;
  } Cases[] = {
      {"DOS then Win32 gives Win32",
       {{u"LONGNA~1.EML", 2}, {u"long name.eml", 1}},
       "long name.eml"},
      {"a single DOS name", {{u"SHORT.EML", 2}}, "SHORT.EML"},
      {"Win32 and DOS in one", {{u"both.eml", 3}, {u"later.eml", 1}}, "both.eml"},
      {"POSIX names only: the last", {{u"first", 0}, {u"second", 0}}, "second"},
      {"no name", {}, nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRecordBuilder R;
    // Ids count up from 1 so every `$FILE_NAME` is distinct.
    uint16_t Id = 1;
    for (const auto& [Name, Type] : C.Names)
      R.AddFileName(5, Name, Type, Id++);
    TBytes B = R.Plain();
    auto F = NTFSAttribute::GetFileNameAttribute(B.data(), uint32_t(B.size()), 1);
    if (!C.Expected) {
      EXPECT_EQ(F, nullptr);
      continue;
    }
    ASSERT_NE(F, nullptr);
    EXPECT_EQ(NTFSFileNameToString(F), C.Expected);
  }
}

// The bad name has the preferred type 1, yet it is skipped, and the type 2 name is returned in its
// place.
TEST(FileName, NameLongerThanItsAttributeIsPassedOver) {
  TRecordBuilder R;
  R.AddFileName(5, u"good.eml", 2, 1);
  const uint32_t Bad = R.AddFileName(5, u"bad.eml", 1, 2);
  TBytes B = R.Plain();
  B[Bad + 0x18 + 0x40] = 250; // NameLength far past the content
  auto F = NTFSAttribute::GetFileNameAttribute(B.data(), uint32_t(B.size()), 1);
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(NTFSFileNameToString(F), "good.eml");
}

// A surrogate pair becomes one 4-byte UTF-8 sequence, and each unpaired surrogate becomes one EF
// BF BD. An embedded NUL is kept, so the last result has length 2; the length passed is in UTF-16
// units.
TEST(FileName, Utf16DecodesOnceWithReplacement) {
  struct TCase {
    std::u16string In;
    std::string Out;
  } Cases[] = {
      {u"plain.eml", "plain.eml"},
      {u"Письмо.eml", "Письмо.eml"},
      {u"メール.contact", "メール.contact"},
      {u"\U0001F4E7.eml", "\xF0\x9F\x93\xA7.eml"},
      {std::u16string{0xD83D, u'a'}, "\xEF\xBF\xBD"
                                     "a"},             // lone high surrogate
      {std::u16string{u'a', 0xDC00}, "a\xEF\xBF\xBD"}, // lone low surrogate
      {std::u16string{0xD83D}, "\xEF\xBF\xBD"},        // high surrogate at the end
      {std::u16string{u'x', 0}, std::string("x\0", 2)},
  };
  for (const auto& C : Cases) {
    const TBytes B = Utf16(C.In);
    EXPECT_EQ(UTF16ToUTF8(B.data(), C.In.size()), C.Out);
  }
}

// A base record 30 whose attribute list puts its $DATA in an extension record.
struct TListImage {
  TImageBuilder Image;
  // 3·4096+100 = 12388 bytes: three full clusters plus 100 bytes, matching end VCN 3 of the
  // extent.
  TBytes Content = Pattern(3 * 4096 + 100, 3);

  // `AExtensionBase` is written into record 31's base reference, so any value other than 30 makes
  // the extension claim another base. `AZeroLengthEntry` sets the DATA entry's length field, at
  // offset 4, to 0.
  explicit TListImage(int64_t AExtensionBase = 30, bool AZeroLengthEntry = false) {
    TBytes List = Join({AttributeListEntry(SI, 0, 30, 0), AttributeListEntry(FN, 0, 30, 1)});
    if (AZeroLengthEntry) {
      TBytes Broken = AttributeListEntry(DATA, 0, 31, 0);
      PutLE<uint16_t>(Broken, 4, 0);
      List = Join({List, Broken});
    } else {
      List = Join({List, AttributeListEntry(DATA, 0, 31, 0)});
    }
    TRecordBuilder Base;
    Base.AddResident(SI, TBytes(48, 0), 0);
    Base.AddResident(LIST, List, 3);
    Base.AddFileName(5, u"listed.eml", 1, 1);
    Image.PutRecord(30, Base);
    // The base reference is the record number with 1 set in the bits from 48 up.
    TRecordBuilder Ext(1024, MFT_RECORD_IN_USE, AExtensionBase | (int64_t(1) << 48));
    // The list's entry (DATA, 0, 31, 0) leads here: start VCN 0, end VCN 3, id 0.
    Ext.AddNonResident(DATA, {0x11, 4, 50}, 0, 3, int64_t(Content.size()), 0);
    Image.PutRecord(31, Ext);
    Image.PutCluster(50, Content);
  }
};

// The search holds the extension node, so its count is 1 while the search is open and drops to 0
// when the search's scope ends.
TEST(AttributeList, FindsTheFirstExtentInAnExtensionRecord) {
  TListImage L;
  TOpened Vol(L.Image);
  auto Node = Vol.Node(30);
  PNTFSNode Ext = nullptr;
  {
    TAttributeSearch S(Node.Get());
    ASSERT_TRUE(NTFSAttribute::FindFirst(DATA, 0, S.Rec()));
    EXPECT_EQ(S.Rec().SearchMode, asmAttributeList);
    Ext = S.Rec().ExternalNode;
    ASSERT_NE(Ext, nullptr);
    EXPECT_EQ(Ext->MFTNumber.Address(), 31);
    EXPECT_EQ(Ext->RefCount, 1);
    EXPECT_EQ(ReadAll(NTFSAttribute::GetDataStream(S.Rec())), L.Content);
  }
  EXPECT_EQ(Ext->RefCount, 0); // closing the search released it
  // Attributes of any type come from the base record only.
  EXPECT_EQ(WalkTypes(Node.Get()), (std::vector<uint32_t>{SI, LIST, FN}));
}

// In both cases `FindFirst` and `FindNext` find nothing: the DATA entry leads to no usable
// extension.
TEST(AttributeList, EntriesThatDoNotLeadToAnExtensionAreNotFound) {
  struct TCase {
    const char* Name;
    int64_t ExtensionBase;
    bool ZeroLength;
  } Cases[] = {{"extension names another base", 44, false}, {"entry of length 0", 30, true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TListImage L(C.ExtensionBase, C.ZeroLength);
    TOpened Vol(L.Image);
    auto Node = Vol.Node(30);
    TAttributeSearch S(Node.Get());
    EXPECT_FALSE(NTFSAttribute::FindFirst(DATA, 0, S.Rec()));
    EXPECT_FALSE(NTFSAttribute::FindNext(S.Rec()));
  }
}

// A fragmented file as libntfs-3g and Windows lay it out: the first extent in the
// base record with one id, later extents in extension records with ids of their
// own records, plus a named stream whose extents must not be mixed in.
struct TExtentsImage {
  TImageBuilder Image;
  // 5·4096−10 = 20470 bytes over VCNs 0 to 4: VCNs 0–1 in the base at cluster 50, VCNs 2–3 in
  // record 41 at cluster 53, and VCN 4 in record 42 at cluster 57. The named stream's 8192 bytes
  // sit at cluster 70.
  TBytes Content = Pattern(5 * 4096 - 10, 9);
  TBytes Stream = Pattern(2 * 4096, 77);

  enum TVariant { Whole, MissingMiddle, ForeignExtension, Loop, ListNonResident };
  explicit TExtentsImage(TVariant AVariant = Whole) {
    // Each entry gives type, first VCN, record and attribute id (plus a name), matching the
    // extents built below.
    std::vector<TBytes> Entries = {
        AttributeListEntry(SI, 0, 40, 0),
        AttributeListEntry(FN, 0, 40, 1),
        AttributeListEntry(DATA, 0, 40, 2),
        AttributeListEntry(DATA, 0, 41, 1, u"ads"),
        AttributeListEntry(DATA, 2, AVariant == ForeignExtension ? 43 : 41, 0),
        AttributeListEntry(DATA, 4, 42, 0)};
    // Index 4 is the entry for VCN 2, so the middle extent is no longer listed.
    if (AVariant == MissingMiddle) Entries.erase(Entries.begin() + 4);
    if (AVariant == Loop) {
      // The same extents named again, and an entry naming the base record itself.
      Entries.push_back(AttributeListEntry(DATA, 2, 41, 0));
      Entries.push_back(AttributeListEntry(DATA, 0, 40, 2));
      Entries.push_back(AttributeListEntry(DATA, 4, 42, 0));
    }
    TBytes List;
    for (const auto& E : Entries)
      List = Join({List, E});

    TRecordBuilder Base;
    Base.AddResident(SI, TBytes(48, 0), 0);
    Base.AddFileName(5, u"fragmented.eml", 1, 1);
    // In this variant the list is kept non-resident in cluster 60 rather than inside the base
    // record.
    if (AVariant == ListNonResident) {
      Base.AddNonResident(LIST, {0x11, 1, 60}, 0, 0, int64_t(List.size()), 3);
      Image.PutCluster(60, List);
    } else {
      Base.AddResident(LIST, List, 3);
    }
    Base.AddNonResident(DATA, {0x11, 2, 50}, 0, 1, int64_t(Content.size()), 2);
    Image.PutRecord(40, Base);

    const int64_t Ref40 = 40 | (int64_t(1) << 48);
    TRecordBuilder Ext1(1024, MFT_RECORD_IN_USE, Ref40);
    Ext1.AddNonResident(DATA, {0x11, 2, 70}, 0, 1, int64_t(Stream.size()), 1, u"ads");
    Ext1.AddNonResident(DATA, {0x11, 2, 53}, 2, 3, 0, 0);
    Image.PutRecord(41, Ext1);
    TRecordBuilder Ext2(1024, MFT_RECORD_IN_USE, Ref40);
    Ext2.AddNonResident(DATA, {0x11, 1, 57}, 4, 4, 0, 0);
    Image.PutRecord(42, Ext2);
    // Record 43's base reference is 99, not 40. Its clusters hold 0xEE, so wrongly accepting this
    // extent would show 0xEE instead of zeros.
    TRecordBuilder Foreign(1024, MFT_RECORD_IN_USE, 99);
    Foreign.AddNonResident(DATA, {0x11, 2, 80}, 2, 3, 0, 0);
    Image.PutRecord(43, Foreign);

    // Bytes 0–8191 go to clusters 50–51, 8192–16383 to 53–54, and the last 4086 bytes to 57.
    Image.PutCluster(50, TBytes(Content.begin(), Content.begin() + 2 * 4096));
    Image.PutCluster(53, TBytes(Content.begin() + 2 * 4096, Content.begin() + 4 * 4096));
    Image.PutCluster(57, TBytes(Content.begin() + 4 * 4096, Content.end()));
    Image.PutCluster(70, Stream);
    Image.PutCluster(80, TBytes(2 * 4096, 0xEE));
  }
};

TEST(Extents, GatheredByTypeAndNameInVcnOrder) {
  for (auto Variant : {TExtentsImage::Whole, TExtentsImage::Loop, TExtentsImage::ListNonResident}) {
    SCOPED_TRACE(int(Variant));
    TExtentsImage X(Variant);
    TOpened Vol(X.Image);
    auto Node = Vol.Node(40);
    TAttributeSearch S(Node.Get());
    ASSERT_TRUE(NTFSAttribute::FindFirst(DATA, 0, S.Rec()));
    // The first extent sits in the base record itself, so the search stays `asmInternal` even
    // though the other extents come from the list.
    EXPECT_EQ(S.Rec().SearchMode, asmInternal);
    EXPECT_EQ(ReadAll(NTFSAttribute::GetDataStream(S.Rec())), X.Content);

    auto Runs = MFTRunList::New();
    NTFSAttribute::RunListBuild(S.Rec(), Runs);
    ASSERT_EQ(Runs->ItemCount(), 3);
    EXPECT_EQ(Runs->VCNCount(), 5);
    EXPECT_EQ(Runs->VCN2LCN(0), 50);
    // VCN 3 is the second cluster of the extent that starts at VCN 2 on cluster 53, so it maps to
    // 54.
    EXPECT_EQ(Runs->VCN2LCN(3), 54);
    EXPECT_EQ(Runs->VCN2LCN(4), 57);

    // The named stream keeps its own extent.
    ASSERT_TRUE(NTFSAttribute::FindNext(S.Rec()));
    // `FindNext` skips the extents already merged and reaches the named stream with its own single
    // extent.
    EXPECT_EQ(ReadAll(NTFSAttribute::GetDataStream(S.Rec())), X.Stream);
  }
}

// Only the first extent's initialized size counts: libntfs-3g writes 0 into the
// later extents' size fields, and Windows leaves them alone.
TEST(Extents, BytesPastTheFirstExtentsInitializedSizeReadAsZeros) {
  // `Size` is 16374. Init -1 and 0 clamp to 0, so every byte reads zero; 100 zeroes from byte 100
  // on; Size+50 clamps to `Size`, so nothing is zeroed.
  const TBytes Content = Pattern(4 * 4096 - 10, 31);
  const int64_t Size = int64_t(Content.size());
  for (const int64_t Init : {int64_t(-1), int64_t(0), int64_t(100), int64_t(4096),
                             int64_t(2 * 4096 + 5), Size, Size + 50}) {
    SCOPED_TRACE(Init);
    TImageBuilder Image;
    TRecordBuilder Base;
    Base.AddResident(SI, TBytes(48, 0), 0);
    Base.AddFileName(5, u"preallocated.eml", 1, 1);
    Base.AddResident(LIST,
                     Join({AttributeListEntry(SI, 0, 40, 0), AttributeListEntry(FN, 0, 40, 1),
                           AttributeListEntry(DATA, 0, 40, 2), AttributeListEntry(DATA, 2, 41, 0)}),
                     3);
    const uint32_t At = Base.AddNonResident(DATA, {0x11, 2, 50}, 0, 1, Size, 2);
    // Offset 0x38 of the first extent gets `Init`, while the later extent's own size argument
    // stays `Size`.
    PutLE<int64_t>(Base.Bytes(), At + 0x38, Init);
    Image.PutRecord(40, Base);
    // The later extent claims everything is initialized; it has no say.
    TRecordBuilder Ext(1024, MFT_RECORD_IN_USE, 40 | (int64_t(1) << 48));
    Ext.AddNonResident(DATA, {0x11, 2, 53}, 2, 3, Size, 0);
    Image.PutRecord(41, Ext);
    Image.PutCluster(50, TBytes(Content.begin(), Content.begin() + 2 * 4096));
    Image.PutCluster(53, TBytes(Content.begin() + 2 * 4096, Content.end()));

    TOpened Vol(Image);
    auto Node = Vol.Node(40);
    TAttributeSearch S(Node.Get());
    ASSERT_TRUE(NTFSAttribute::FindFirst(DATA, 0, S.Rec()));
    TBytes Want = Content;
    std::fill(Want.begin() + std::clamp<int64_t>(Init, 0, Size), Want.end(), 0);
    EXPECT_EQ(ReadAll(NTFSAttribute::GetDataStream(S.Rec())), Want);
  }
}

// Without the VCN 2 extent, bytes 8192–16383 read as zeros, and VCN 4's bytes stay at offset 16384
// instead of moving down.
TEST(Extents, AMissingOrForeignExtentLeavesAHoleNotAShift) {
  for (auto Variant : {TExtentsImage::MissingMiddle, TExtentsImage::ForeignExtension}) {
    SCOPED_TRACE(int(Variant));
    TExtentsImage X(Variant);
    TOpened Vol(X.Image);
    auto Node = Vol.Node(40);
    TAttributeSearch S(Node.Get());
    ASSERT_TRUE(NTFSAttribute::FindFirst(DATA, 0, S.Rec()));
    TBytes Want = X.Content;
    std::fill(Want.begin() + 2 * 4096, Want.begin() + 4 * 4096, 0);
    EXPECT_EQ(ReadAll(NTFSAttribute::GetDataStream(S.Rec())), Want);
  }
}

TEST(Extents, ExtensionNodesAreReleased) {
  TExtentsImage X;
  TOpened Vol(X.Image);
  auto Node = Vol.Node(40);
  {
    TAttributeSearch S(Node.Get());
    ASSERT_TRUE(NTFSAttribute::FindFirst(DATA, 0, S.Rec()));
    NTFSAttribute::GetDataStream(S.Rec());
  }
  // `Vol.Node(41)` takes a fresh reference, so a count of 1 shows the closed search left none
  // behind.
  auto Ext = Vol.Node(41);
  EXPECT_EQ(Ext->RefCount, 1);
  EXPECT_EQ(Vol.Volume->RefCount, 3); // ours, record 40's and record 41's
}

TEST(Extents, ResidentDataIsACopy) {
  TImageBuilder Image;
  TRecordBuilder R;
  R.AddResident(DATA, {1, 2, 3, 4, 5}, 1);
  Image.PutRecord(20, R);
  TOpened Vol(Image);
  auto Node = Vol.Node(20);
  IStreamExPtr Stream;
  {
    TAttributeSearch S(Node.Get());
    ASSERT_TRUE(NTFSAttribute::FindFirst(DATA, 0, S.Rec()));
    Stream = NTFSAttribute::GetDataStream(S.Rec());
    auto Runs = MFTRunList::New();
    NTFSAttribute::RunListBuild(S.Rec(), Runs);
    EXPECT_EQ(Runs->ItemCount(), 0);
  }
  // The record buffer is zeroed after the search closes, yet the stream still reads 1–5, so it
  // holds its own bytes; resident data also builds no runs.
  std::memset(Node->MFTRecord.Ptr, 0, Node->MFTRecord.Size);
  EXPECT_EQ(ReadAll(Stream), (TBytes{1, 2, 3, 4, 5}));
}

TEST(Extents, DataStreamOutlivesTheVolume) {
  TExtentsImage X;
  IStreamExPtr Stream;
  {
    TOpened Vol(X.Image);
    auto Node = Vol.Node(40);
    TAttributeSearch S(Node.Get());
    ASSERT_TRUE(NTFSAttribute::FindFirst(DATA, 0, S.Rec()));
    Stream = NTFSAttribute::GetDataStream(S.Rec());
  }
  // The volume, node and search are all gone before this read.
  EXPECT_EQ(ReadAll(Stream), X.Content);
}

} // namespace
