// The contact preview model: the rows of the four sheets for real-shaped
// Windows Contact documents, and what it answers for damaged or hostile input.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/uException.h"
#include "foundation/uStreamEx.h"
#include "preview/uPreviewContact.h"
#include "test_support.h"

// Readable failure output: one row per line instead of bytes.
void PrintTo(const TContactRow& ARow, std::ostream* AOut) {
  *AOut << ContactRowTypeName(ARow.Type) << "(\"" << ARow.Caption << "\", \"" << ARow.Value
        << "\")";
}

namespace {

using TRows = std::vector<TContactRow>;
// General, Address, Contact, Dates.
using TSheetRows = std::vector<TRows>;

// Each row helper fills only what its kind shows: a spacer has empty caption and value, a heading
// has a caption and empty value, a field has both.
TContactRow S() {
  return {TContactRowType::Spacer, "", ""};
}
TContactRow H(const std::string& ACaption) {
  return {TContactRowType::Heading, ACaption, ""};
}
TContactRow F(const std::string& ACaption, const std::string& AValue) {
  return {TContactRowType::Field, ACaption, AValue};
}

// The four sheets with no rows: what the model shows before any load and after a rejected one.
const TSheetRows NoRows = {{}, {}, {}, {}};

// Taken from this source file's own path, so the fixture folders are found whatever the working
// directory of the test run is.
const std::filesystem::path SourceDir = std::filesystem::path(__FILE__).parent_path();

std::string ContactPath(const std::string& AName) {
  return (SourceDir / "contacts" / AName).string();
}
std::string SamplePath(const std::string& AName) {
  return (SourceDir / "fixtures" / "sample" / "contacts" / AName).string();
}

// The size goes to the memory stream as a 32-bit count, so inputs here must stay well below 2 GiB.
IStreamExPtr StreamOf(const std::string& ABytes) {
  return StreamEx::GetMemoryStream(ABytes.data(), static_cast<int32_t>(ABytes.size()));
}
IStreamExPtr StreamOfFile(const std::string& APath) {
  const TBytes Bytes = ReadFileBytes(APath);
  return StreamEx::GetMemoryStream(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

// Asserts the count first so the loop never indexes past the sheets, then checks each sheet's name
// and order and compares its rows in full against the matching entry of AExpected.
void ExpectSheets(const TContactPreviewModel& AModel, const TSheetRows& AExpected) {
  const auto& Sheets = AModel.Sheets();
  ASSERT_EQ(Sheets.size(), 4u);
  const char* Names[] = {"General", "Address", "Contact", "Dates"};
  for (size_t I = 0; I < 4; ++I) {
    EXPECT_EQ(Sheets[I].Name, Names[I]);
    EXPECT_EQ(Sheets[I].Rows, AExpected[I]) << "sheet " << Names[I];
  }
}

// ---------------------------------------------------------------------------
// Whole documents, every row of every sheet written out.

struct TFileCase {
  // Name is both the printed case and the test-name suffix; Answer is what LoadFromStream must
  // return, and Rows stay meaningful when it is false, because rows built before a failure remain.
  const char* Name;
  std::string Path;
  bool Answer;
  TSheetRows Rows;
  // Lets gtest print only the case name when a parameter is reported, rather than the struct's
  // bytes.
  friend void PrintTo(const TFileCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

// Expected rows for the richest document. Each name entry repeats the Name heading with all five
// fields, even empty ones; an address heading is its label plus " address", so an empty label
// gives " address"; an e-mail caption is its label plus " e-mail " and its value is the address
// with the type in brackets, "()" when the type is empty. The piece-wise read test reuses these
// rows.
const TSheetRows GarciaHolmRows = {
    {
        S(),
        F("Gender", "Female"),
        H("Name"),
        F("Given Name", "Maria"),
        F("Family Name", "García-Holm"),
        F("Middle Name", "Elena"),
        F("Full Name", "Dr. Maria Elena García-Holm"),
        F("Nick Name", "Malena <3"),
        H("Name"),
        F("Given Name", "Maria"),
        F("Family Name", "García"),
        F("Middle Name", ""),
        F("Full Name", "Maria García"),
        F("Nick Name", ""),
        S(),
        H("Persons"),
        F("Spouse", "Jonas Holm"),
        F("Child", "Lucía Holm"),
        F("other", "Pedro García"),
    },
    {
        S(),
        H("Personal address"),
        F("Country", "Sweden"),
        F("Postal Code", "118 67"),
        F("Region", "Stockholms län"),
        F("City", "Stockholm"),
        F("Street", "Ringvägen 52"),
        H("wab:Business address"),
        F("Country", "Sweden"),
        F("Postal Code", "112 18"),
        F("Region", ""),
        F("City", "Stockholm"),
        F("Street", "Lindhagensgatan 76"),
        H(" address"),
        F("Country", "Spain"),
        F("Postal Code", "28014"),
        F("Region", ""),
        F("City", "Madrid"),
        F("Street", "Calle de Alcalá 21, 3º"),
    },
    {
        S(),
        H("Phones and faxes"),
        F("Voice", "+46 8 555 019 40"),
        F("Fax", "+46 8 555 019 41"),
        F("other", "+46 70 555 12 12"),
        F("wab:Pager", "+34 91 555 20 20"),
        S(),
        H("E-Mail"),
        F("Preferred e-mail ", "malena@example.es (SMTP)"),
        F("wab:Business e-mail ", "m.garcia-holm@example.se ()"),
        F(" e-mail ", "G=Maria;S=Garcia;O=Example;C=SE (X400)"),
        S(),
        H("Home page"),
        F("Personal", "https://example.se/~malena?lang=sv&tab=1"),
        F("other", "https://holm.example.org/"),
    },
    {
        S(),
        H("Dates"),
        F("Anniversary", "2009-08-22T00:00:00Z"),
        F("Birthday", "1981-02-17T00:00:00Z"),
        F("Unknown", "2015-01-01T00:00:00Z"),
    },
};

class ContactPreviewFile : public testing::TestWithParam<TFileCase> {};

// Checks the return value and every row of all four sheets, so a changed or extra row anywhere
// fails the case.
TEST_P(ContactPreviewFile, BuildsTheSheetsRowByRow) {
  const TFileCase& Case = GetParam();
  TContactPreviewModel Model;
  EXPECT_EQ(Model.LoadFromStream(StreamOfFile(Case.Path)), Case.Answer);
  ExpectSheets(Model, Case.Rows);
}

// The name lambda uses each case's Name as the test suffix, so names must be unique and fit
// gtest's rules for test names.
INSTANTIATE_TEST_SUITE_P(
    Documents, ContactPreviewFile,
    testing::Values(
        // Two names, persons, labelled and unlabelled addresses, phones and
        // e-mails, e-mails without address or type, web pages, dates.
        TFileCase{"GarciaHolm", ContactPath("garcia-holm.contact"), true, GarciaHolmRows},
        // No names, no gender; collections that exist but make no field rows
        // still bring their heading.
        TFileCase{"Bare",
                  ContactPath("bare.contact"),
                  true,
                  {{S(), F("Gender", "unknown"), S(), H("Persons")},
                   {S()},
                   {S(), S(), H("E-Mail"), S()},
                   {S()}}},
        // The root is "contact" in a default namespace: names are matched as written.
        TFileCase{"RootWithoutPrefix", ContactPath("no-prefix-root.contact"), true, NoRows},
        // The tail overwritten by another file's clusters.
        TFileCase{"Overwritten", ContactPath("overwritten.contact"), false, NoRows},
        // The second phone's number holds elements: the rows before it stay.
        TFileCase{"ValueHoldsElements",
                  ContactPath("nested-number.contact"),
                  false,
                  {{S(), F("Gender", "Male"), H("Name"), F("Given Name", "Kenji"),
                    F("Family Name", "Watanabe"), F("Middle Name", ""),
                    F("Full Name", "Kenji Watanabe"), F("Nick Name", ""), S()},
                   {S(), H("Personal address"), F("Country", "Japan"), F("Postal Code", "153-0063"),
                    F("Region", "Tokyo"), F("City", "Meguro-ku"), F("Street", "2-11-3 Meguro")},
                   {S(), H("Phones and faxes"), F("Voice", "+81 3 5555 0142")},
                   {}}},
        TFileCase{"SampleAnna",
                  SamplePath("anna-lindqvist.contact"),
                  true,
                  {{S(), F("Gender", "unknown"), H("Name"), F("Given Name", "Anna"),
                    F("Family Name", "Lindqvist"), F("Middle Name", ""),
                    F("Full Name", "Anna Lindqvist"), F("Nick Name", ""), S()},
                   {S(), H("Personal address"), F("Country", "Sweden"), F("Postal Code", "753 20"),
                    F("Region", "Uppsala län"), F("City", "Uppsala"), F("Street", "Storgatan 12")},
                   {S(), H("Phones and faxes"), F("Voice", "+46 8 555 010 20"), S(), H("E-Mail"),
                    F("Preferred e-mail ", "anna.lindqvist@example.net (SMTP)"), S()},
                   {S(), H("Dates"), F("Birthday", "1987-06-03T00:00:00Z")}}},
        TFileCase{"SampleBob",
                  SamplePath("bob-marsh.contact"),
                  true,
                  {{S(), F("Gender", "unknown"), H("Name"), F("Given Name", "Bob"),
                    F("Family Name", "Marsh"), F("Middle Name", ""), F("Full Name", "Bob Marsh"),
                    F("Nick Name", ""), S()},
                   {S(), H("Business address"), F("Country", "United Kingdom"),
                    F("Postal Code", "BS1 5TT"), F("Region", ""), F("City", "Bristol"),
                    F("Street", "4 Harbour Row")},
                   {S(), H("Phones and faxes"), F("Voice", "+44 20 7946 0321"),
                    F("Voice", "+44 7700 900123"), S(), H("E-Mail"),
                    F("Preferred e-mail ", "bob.marsh@example.net (SMTP)"),
                    F("Personal e-mail ", "bob@marsh-family.example.org (SMTP)"), S()},
                   {S()}}},
        // Starts with a byte order mark.
        TFileCase{"SampleZoeWithBom",
                  SamplePath("zoe-angstrom.contact"),
                  true,
                  {{S(), F("Gender", "unknown"), H("Name"), F("Given Name", "Zoë"),
                    F("Family Name", "Ångström"), F("Middle Name", ""),
                    F("Full Name", "Zoë Ångström"), F("Nick Name", ""), S()},
                   {S(), H("Business address"), F("Country", "Sweden"), F("Postal Code", "411 36"),
                    F("Region", ""), F("City", "Göteborg"), F("Street", "Kungsportsavenyen 3")},
                   {S(), H("Phones and faxes"), F("Voice", "+46 31 555 07 70"), S(), H("E-Mail"),
                    F("Preferred e-mail ", "zoe.angstrom@example.se (SMTP)"), S()},
                   {S()}}}),
    [](const testing::TestParamInfo<TFileCase>& AInfo) { return std::string(AInfo.param.Name); });

// The four named sheets exist from construction, so callers can read Sheets() before any load.
TEST(ContactPreview, SheetsExistAndAreEmptyBeforeTheFirstLoad) {
  TContactPreviewModel Model;
  ExpectSheets(Model, NoRows);
}

// ---------------------------------------------------------------------------
// Small documents for single rules; only the sheet that shows the rule is checked.

const std::string Head =
    R"(<?xml version="1.0" encoding="UTF-8"?><c:contact xmlns:c="http://schemas.microsoft.com/Contact">)";
// Closes the root that Head opens; each rule case's body goes between the two.
const std::string Tail = "</c:contact>";

// Sheet indexes Sheets(): 0 is General, 2 Contact and 3 Dates; only that sheet is compared.
struct TRuleCase {
  const char* Name;
  std::string Body; // between Head and Tail
  size_t Sheet;
  TRows Rows;
  friend void PrintTo(const TRuleCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class ContactPreviewRule : public testing::TestWithParam<TRuleCase> {};

// Every rule document is well-formed, so each load must answer true.
TEST_P(ContactPreviewRule, ShowsTheRows) {
  const TRuleCase& Case = GetParam();
  TContactPreviewModel Model;
  EXPECT_TRUE(Model.LoadFromStream(StreamOf(Head + Case.Body + Tail)));
  EXPECT_EQ(Model.Sheets()[Case.Sheet].Rows, Case.Rows);
}

// Worked cases: only the first Gender counts, and in the Dates case the first Value "1" with the
// first label "A" of the first LabelCollection; the second DateCollection adds nothing. CDATA text
// is taken literally, so "&amp;" stays undecoded. Labels lose everything up to the first colon, so
// "wab:x:Spouse" gives "x:Spouse" and ":Child" gives "Child"; a person without a formatted name
// has an empty value.
INSTANTIATE_TEST_SUITE_P(
    Documents, ContactPreviewRule,
    testing::Values(
        TRuleCase{"ReferencesAreDecoded",
                  "<c:Gender>&#x4D;&#97;le &amp; &lt;&gt;&apos;&quot; &#128512;&#x0041;</c:Gender>",
                  0,
                  {S(),
                   F("Gender", "Male & <>'\" \xF0\x9F\x98\x80"
                               "A"),
                   S()}},
        TRuleCase{"TextAroundCommentsAndCdataIsJoined",
                  "<c:Gender>Fe<!-- x --><![CDATA[m&amp;]]>ale</c:Gender>",
                  0,
                  {S(), F("Gender", "Fem&amp;ale"), S()}},
        TRuleCase{"FirstOfSeveralElementsCounts",
                  "<c:Gender>Male</c:Gender><c:Gender>Female</c:Gender>"
                  "<c:DateCollection><c:Date><c:Value>1</c:Value><c:Value>2</c:Value>"
                  "<c:LabelCollection><c:Label>A</c:Label><c:Label>B</c:Label></c:LabelCollection>"
                  "<c:LabelCollection><c:Label>C</c:Label></c:LabelCollection></c:Date>"
                  "</c:DateCollection><c:DateCollection><c:Date/></c:DateCollection>",
                  3,
                  {S(), H("Dates"), F("A", "1")}},
        TRuleCase{
            "LabelsAreCutAtTheFirstColonOnly",
            "<c:PersonCollection><c:Person><c:FormattedName>Ana</c:FormattedName>"
            "<c:LabelCollection><c:Label>wab:x:Spouse</c:Label></c:LabelCollection>"
            "</c:Person><c:Person><c:LabelCollection><c:Label>:Child</c:Label>"
            "</c:LabelCollection></c:Person></c:PersonCollection>",
            0,
            {S(), F("Gender", "unknown"), S(), H("Persons"), F("x:Spouse", "Ana"), F("Child", "")}},
        // The default stands for a missing label, not for an empty one.
        TRuleCase{"EmptyLabelIsNotReplacedByTheDefault",
                  "<c:PhoneNumberCollection><c:PhoneNumber><c:Number>1</c:Number>"
                  "<c:LabelCollection><c:Label/></c:LabelCollection></c:PhoneNumber>"
                  "<c:PhoneNumber><c:Number>2</c:Number><c:LabelCollection/></c:PhoneNumber>"
                  "</c:PhoneNumberCollection>",
                  2,
                  {S(), H("Phones and faxes"), F("", "1"), F("other", "2"), S(), S()}},
        // Stray text in a collection is not an entry; any element is.
        TRuleCase{"OnlyElementsAreEntries",
                  "<c:UrlCollection>junk<c:Url><c:Value>a</c:Value></c:Url>more"
                  "<c:Link><c:Value>b</c:Value></c:Link></c:UrlCollection>",
                  2,
                  {S(), S(), S(), H("Home page"), F("other", "a"), F("other", "b")}},
        // An e-mail row needs a non-empty address; its label and type are not read otherwise.
        TRuleCase{"EmailWithoutAddressIsSkippedUnread",
                  "<c:EmailAddressCollection><c:EmailAddress><c:Address/>"
                  "<c:Type><c:Bad/></c:Type></c:EmailAddress></c:EmailAddressCollection>",
                  2,
                  {S(), S(), H("E-Mail"), S()}},
        // Only a top-level c:contact is the contact.
        TRuleCase{"NestedContactIsNotTheContact",
                  "<c:Gender>Male</c:Gender><c:contact><c:Gender>Female</c:Gender></c:contact>",
                  0,
                  {S(), F("Gender", "Male"), S()}}),
    [](const testing::TestParamInfo<TRuleCase>& AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------------------
// Bytes that are not a well-formed UTF-8 XML document: false and empty sheets,
// also after a contact was shown before.

struct TRejectCase {
  // Raw bytes, not text: cases build them with an explicit length so embedded zero bytes survive.
  const char* Name;
  std::string Bytes;
  friend void PrintTo(const TRejectCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class ContactPreviewReject : public testing::TestWithParam<TRejectCase> {};

// Loads a good document first, so the case also shows that a failed load clears the earlier
// contact's rows.
TEST_P(ContactPreviewReject, AnswersFalseWithEmptySheets) {
  TContactPreviewModel Model;
  ASSERT_TRUE(Model.LoadFromStream(StreamOfFile(ContactPath("garcia-holm.contact"))));
  EXPECT_FALSE(Model.LoadFromStream(StreamOf(GetParam().Bytes)));
  ExpectSheets(Model, NoRows);
}

// Wraps one Gender value in an otherwise valid document, so only that value decides whether the
// load fails.
std::string Doc(const std::string& AGender) {
  return Head + "<c:Gender>" + AGender + "</c:Gender>" + Tail;
}

// The UTF-16 case passes its length because of the zero bytes: 2 bytes of byte order mark plus 12
// characters of two bytes each make 26.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ContactPreviewReject,
    testing::Values(
        TRejectCase{"EmptyObject", ""}, TRejectCase{"PlainText", "Dear Anna, see you Monday."},
        TRejectCase{"CutInsideAnElement", Head + "<c:NameCollection><c:Name><c:GivenName>An"},
        TRejectCase{"EndTagMismatch", Head + "<c:Gender>F</c:gender>" + Tail},
        // The bytes are UTF-8 whatever the declaration says.
        TRejectCase{"Latin1Declared",
                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                    "<c:contact xmlns:c=\"http://schemas.microsoft.com/Contact\"><c:Gender>"
                    "\xE9"
                    "</c:Gender></c:contact>"},
        TRejectCase{"Utf16", std::string("\xFF\xFE<\0c\0:\0c\0o\0n\0t\0a\0c\0t\0/\0>\0", 26)},
        TRejectCase{"NulByte", Doc(std::string("F\0M", 3))},
        TRejectCase{"ControlCharacter", Doc("F\x01M")},
        TRejectCase{"OverlongUtf8", Doc("\xC0\xAF")},
        TRejectCase{"EncodedSurrogate", Doc("\xED\xA0\x80")},
        TRejectCase{"NonCharacterFFFE", Doc("\xEF\xBF\xBE")},
        TRejectCase{"TruncatedUtf8", Doc("\xE2\x82")}, TRejectCase{"ReferenceToNul", Doc("F&#0;M")},
        TRejectCase{"ReferenceToSurrogate", Doc("&#xD800;")},
        TRejectCase{"ReferenceBeyondUnicode", Doc("&#x110000;")},
        TRejectCase{"ReferenceWithoutDigits", Doc("&#x;")},
        TRejectCase{"UndeclaredEntity", Doc("&nbsp;")}, TRejectCase{"BareAmpersand", Doc("AT&T")},
        TRejectCase{"BadReferenceInAttribute",
                    Head + "<c:Gender c:ElementID=\"&#1;\">F</c:Gender>" + Tail},
        // Entities from a DTD are never expanded, so nested ones cannot blow up.
        TRejectCase{"EntityFromDtd",
                    "<?xml version=\"1.0\"?><!DOCTYPE c:contact [<!ENTITY a \"aaaaaaaa\">"
                    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                    "<c:contact xmlns:c=\"http://schemas.microsoft.com/Contact\">"
                    "<c:Gender>&b;</c:Gender></c:contact>"}),
    [](const testing::TestParamInfo<TRejectCase>& AInfo) { return std::string(AInfo.param.Name); });

// A well-formed document whose root is not the contact answers true yet shows no rows, unlike
// bytes that are not well-formed, which answer false.
TEST(ContactPreview, DocumentWithoutContactRootAnswersTrueWithEmptySheets) {
  TContactPreviewModel Model;
  ASSERT_TRUE(Model.LoadFromStream(StreamOfFile(ContactPath("garcia-holm.contact"))));
  EXPECT_TRUE(Model.LoadFromStream(StreamOf("<?xml version=\"1.0\"?><c:group/>")));
  ExpectSheets(Model, NoRows);
}

// ---------------------------------------------------------------------------
// The object as the volume gives it back.

// A stream with a given size over some bytes, which can fail or come in pieces.
class TTestStream : public IStreamEx {
public:
  // Sentinel for ClaimedSize; the smallest int64_t is used so every real or crafted size, negative
  // ones included, stays available to the cases.
  static constexpr int64_t OwnSize = std::numeric_limits<int64_t>::min();
  std::string Bytes;
  int64_t ClaimedSize = OwnSize; // OwnSize: the size of Bytes
  // Caps the bytes one Read call returns, forcing the reader to loop until it has the whole
  // object.
  int64_t Piece = std::numeric_limits<int64_t>::max();
  // Reads starting before FailFrom are also cut short at it: with FailFrom 1000, Read(990, 50)
  // returns 10 and the next Read returns 0.
  int64_t FailFrom = std::numeric_limits<int64_t>::max(); // reads at or past answer 0
  // When set, every Read raises before copying anything, as a volume read error would.
  bool Throw = false;
  // Counted before any check, so raising and empty reads count too; cases use it to prove a bad
  // size was refused without reading.
  int Reads = 0;

  int64_t Size() override {
    return ClaimedSize == OwnSize ? static_cast<int64_t>(Bytes.size()) : ClaimedSize;
  }
  int64_t Read(int64_t APos, int64_t ASize, void* ADest) override {
    ++Reads;
    if (Throw) throw Exception("Cannot read the cluster.");
    // Negative positions and positions at or past the data's end answer 0 rather than copying.
    if (APos >= FailFrom || APos < 0 || APos >= static_cast<int64_t>(Bytes.size())) return 0;
    // The smallest of the request, the piece, the bytes left and the bytes before FailFrom: with
    // Piece 7 and 20 bytes left, a request for 100 gets 7.
    const int64_t Count =
        std::min({ASize, Piece, static_cast<int64_t>(Bytes.size()) - APos, FailFrom - APos});
    std::copy_n(Bytes.data() + APos, Count, static_cast<char*>(ADest));
    return Count;
  }
};

// Seven bytes per call means the document arrives over hundreds of reads; the rows must equal
// those of a single-read load.
TEST(ContactPreview, ObjectReadInPiecesGivesTheSameRows) {
  auto Stream = std::make_shared<TTestStream>();
  const TBytes File = ReadFileBytes(ContactPath("garcia-holm.contact"));
  Stream->Bytes.assign(File.begin(), File.end());
  Stream->Piece = 7;
  TContactPreviewModel Model;
  EXPECT_TRUE(Model.LoadFromStream(Stream));
  ExpectSheets(Model, GarciaHolmRows);
}

// Sizes that are negative, past MaxContactBytes, past 32 bits or the largest int64_t must be
// refused from Size() alone (MayRead false, so Reads stays 0); short data, a claimed size beyond
// the data and a raising read are caught during reading.
TEST(ContactPreview, ReadFailuresAnswerFalseWithEmptySheets) {
  const TBytes File = ReadFileBytes(ContactPath("garcia-holm.contact"));
  const std::string Good(File.begin(), File.end());
  struct TCase {
    const char* Name;
    int64_t ClaimedSize;
    int64_t FailFrom;
    bool Throw;
    bool MayRead;
  };
  const int64_t Max = TContactPreviewModel::MaxContactBytes;
  const TCase Cases[] = {
      {"negative size", -5, INT64_MAX, false, false},
      {"size past the limit", Max + 1, INT64_MAX, false, false},
      {"size past 32 bits", int64_t(1) << 32, INT64_MAX, false, false},
      {"largest size", INT64_MAX, INT64_MAX, false, false},
      {"data ends early", TTestStream::OwnSize, 1000, false, true},
      {"size larger than the data", static_cast<int64_t>(Good.size()) + 10, INT64_MAX, false, true},
      {"read raises", TTestStream::OwnSize, INT64_MAX, true, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Stream = std::make_shared<TTestStream>();
    Stream->Bytes = Good;
    Stream->ClaimedSize = Case.ClaimedSize;
    Stream->FailFrom = Case.FailFrom;
    Stream->Throw = Case.Throw;
    TContactPreviewModel Model;
    // A good load before each case makes the empty sheets prove that the failure cleared them.
    ASSERT_TRUE(Model.LoadFromStream(StreamOf(Good)));
    EXPECT_FALSE(Model.LoadFromStream(Stream));
    ExpectSheets(Model, NoRows);
    if (!Case.MayRead) {
      EXPECT_EQ(Stream->Reads, 0);
    }
  }
  TContactPreviewModel Model;
  // A null stream pointer answers false and leaves the four sheets empty.
  EXPECT_FALSE(Model.LoadFromStream(nullptr));
  ExpectSheets(Model, NoRows);
}

// ---------------------------------------------------------------------------
// Limits that keep a crafted document from growing the model without bound.

// K names and D dates make 6K + D + 9 rows.
std::string ManyEntries(int ANames, int ADates) {
  std::string Body = Head + "<c:NameCollection>";
  // Empty Name elements still count: each gives a heading and five empty fields.
  for (int I = 0; I < ANames; ++I)
    Body += "<c:Name/>";
  Body += "</c:NameCollection><c:DateCollection>";
  // Date values are their index, so the last date row made before the limit can be told apart from
  // the rest.
  for (int I = 0; I < ADates; ++I)
    Body += "<c:Date><c:Value>" + std::to_string(I) + "</c:Value></c:Date>";
  return Body + "</c:DateCollection>" + Tail;
}

// Sums the rows over all four sheets, the quantity MaxRows bounds.
size_t RowCount(const TContactPreviewModel& AModel) {
  size_t N = 0;
  for (const TContactSheet& Sheet : AModel.Sheets())
    N += Sheet.Rows.size();
  return N;
}

// With 1665 names and one date the document makes 6*1665 + 1 + 9 = 10000 rows, exactly the limit;
// a second date needs row 10001, so that load answers false while the 10000 rows made so far stay,
// the Dates sheet ending with the first date under the default label "Unknown".
TEST(ContactPreview, RowsStopAtTheLimit) {
  static_assert(TContactPreviewModel::MaxRows == 10000, "the entry counts below assume it");
  TContactPreviewModel Model;
  EXPECT_TRUE(Model.LoadFromStream(StreamOf(ManyEntries(1665, 1))));
  EXPECT_EQ(RowCount(Model), TContactPreviewModel::MaxRows);

  EXPECT_FALSE(Model.LoadFromStream(StreamOf(ManyEntries(1665, 2))));
  EXPECT_EQ(RowCount(Model), TContactPreviewModel::MaxRows);
  EXPECT_EQ(Model.Sheets()[TContactPreviewModel::siDates].Rows,
            (TRows{S(), H("Dates"), F("Unknown", "0")}));

  // Far past the limit the rows made so far stay, as with any error on the way.
  EXPECT_FALSE(Model.LoadFromStream(StreamOf(ManyEntries(100000, 0))));
  // 100000 names reach the limit inside the General sheet, so the later sheets never get even
  // their spacer.
  EXPECT_EQ(RowCount(Model), TContactPreviewModel::MaxRows);
  EXPECT_TRUE(Model.Sheets()[TContactPreviewModel::siAddress].Rows.empty());
}

// The photo value is padded with 'Q' so the whole document is exactly MaxContactBytes; the photo
// adds no row, so General shows only the gender. The second document is one byte longer and must
// be refused with the sheets cleared.
TEST(ContactPreview, ObjectAtTheSizeLimitLoadsAndOneByteMoreDoesNot) {
  // A large embedded photo is the realistic way to get there.
  const std::string Before = Head + "<c:Gender>Female</c:Gender><c:PhotoCollection><c:Photo>"
                                    "<c:Value>";
  const std::string After = "</c:Value></c:Photo></c:PhotoCollection>" + Tail;
  const size_t Limit = static_cast<size_t>(TContactPreviewModel::MaxContactBytes);
  // Filler length is the limit minus the fixed text before and after the value, so AtLimit.size()
  // equals the limit, which the next line asserts.
  const std::string AtLimit =
      Before + std::string(Limit - Before.size() - After.size(), 'Q') + After;
  ASSERT_EQ(AtLimit.size(), Limit);
  TContactPreviewModel Model;
  EXPECT_TRUE(Model.LoadFromStream(StreamOf(AtLimit)));
  EXPECT_EQ(Model.Sheets()[0].Rows, (TRows{S(), F("Gender", "Female"), S()}));

  const std::string Over =
      Before + std::string(Limit - Before.size() - After.size() + 1, 'Q') + After;
  EXPECT_FALSE(Model.LoadFromStream(StreamOf(Over)));
  ExpectSheets(Model, NoRows);
}

// 200000 nested unknown elements inside the root must load and be ignored: General shows only the
// default "unknown" gender between its spacers.
TEST(ContactPreview, DeepNestingIsHandled) {
  std::string Deep = Head;
  for (int I = 0; I < 200000; ++I)
    Deep += "<c:x>";
  for (int I = 0; I < 200000; ++I)
    Deep += "</c:x>";
  TContactPreviewModel Model;
  EXPECT_TRUE(Model.LoadFromStream(StreamOf(Deep + Tail)));
  EXPECT_EQ(Model.Sheets()[0].Rows, (TRows{S(), F("Gender", "unknown"), S()}));
}

} // namespace
