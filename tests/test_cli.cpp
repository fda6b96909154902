// quenwick-cli as users run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "ntfs/uNTFSNode.h"
#include "ntfs/uNTFSVolume.h"
#include "test_support.h"

namespace {

using TResult = TCliResult;

// Runs the program with these arguments and returns its status, standard output and standard
// error.
TResult Cli(const std::string& AArgs) {
  return RunCli(AArgs);
}

// The expected text comes from the same image opened in-process: one "Key: value" line per field,
// in a fixed order, with the root reference as its raw `Value`.
TEST(Cli, InfoPrintsTheGeometry) {
  const std::string Image = FixturePath("sample.img");
  const auto R = Cli("info '" + Image + "'");
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
  TVolumeRef V(NTFSVolumeInit(Image));
  const std::string Want = "SectorSize: " + std::to_string(V->SectorSize) + "\n" +
                           "ClusterSize: " + std::to_string(V->ClusterSize) + "\n" +
                           "NumberOfClusters: " + std::to_string(V->NumberOfClusters) + "\n" +
                           "MFTRecordSize: " + std::to_string(V->MFTRecordSize) + "\n" +
                           "MFTRecordCount: " + std::to_string(V->MFTRecordCount) + "\n" +
                           "MFTLcn: " + std::to_string(V->MFTLcn) + "\n" +
                           "RootDirRef: " + std::to_string(V->RootDirRef.Value) + "\n";
  EXPECT_EQ(R.Out, Want);
  EXPECT_EQ(V->RootDirRef.Address(), 5);
}

TEST(Cli, CatWritesTheBytesIcatWrites) {
  const std::string Image = FixturePath("sample.img");
  // Every deleted file on the sample volume, the partly overwritten message included.
  const TBytes Listing = RunCommand("fls -r -p -d '" + Image + "'");
  std::istringstream In(std::string(Listing.begin(), Listing.end()));
  int Checked = 0;
  for (std::string L; std::getline(In, L);) {
    std::smatch M;
    // Keeps lines for records with attribute type 128 and captures the record number. `Checked`
    // must grow, so an empty listing cannot pass.
    if (!std::regex_search(L, M, std::regex(R"(^[-r]/r \* (\d+)-128-\d+:\t([^:]*)$)"))) continue;
    SCOPED_TRACE(L);
    const auto R = Cli("cat '" + Image + "' " + M[1].str());
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(R.Err, "");
    const TBytes Want = RunCommand("icat '" + Image + "' " + M[1].str());
    EXPECT_TRUE(R.Out == std::string(Want.begin(), Want.end()));
    ++Checked;
  }
  EXPECT_GT(Checked, 0);
  // A directory has no $DATA: nothing is written.
  const auto Root = Cli("cat '" + Image + "' 5");
  EXPECT_EQ(Root.Code, 0);
  EXPECT_EQ(Root.Out, "");
}

// Every case must give a nonzero status, empty standard output and exactly one newline on standard
// error.
TEST(Cli, ErrorsAreOneLineOnStandardError) {
  TTempFile Empty({});
  // A zero-byte file and 8192 'x' bytes must give two different messages.
  TTempFile Text(TBytes(8192, 'x'));
  const std::string Image = FixturePath("sample.img");
  struct TCase {
    std::string Args;
    std::string ErrorPart;
  } Cases[] = {
      {"info /nonexistent/disk.img", "No such file or directory"},
      {"cat /nonexistent/disk.img 0", "No such file or directory"},
      {"info Q:", "Drive is not available."},
      {"info '" + Empty.Path() + "'", "holds no NTFS volume"},
      {"info '" + Text.Path() + "'", "It is not a valid NTFS partition!"},
      {"cat '" + Image + "' 99999999", "beyond the MFT"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Args);
    const auto R = Cli(C.Args);
    EXPECT_NE(R.Code, 0);
    EXPECT_EQ(R.Out, "");
    EXPECT_NE(R.Err.find(C.ErrorPart), std::string::npos) << R.Err;
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
  }
  // Usage errors come from the argument parser and fail too.
  EXPECT_NE(Cli("cat '" + Image + "' notanumber").Code, 0);
  EXPECT_NE(Cli("").Code, 0);
}

} // namespace

namespace {

TEST(CliShow, PreviewsByExtension) {
  const std::string Image = FixturePath("sample.img");
  // A message: its three rows, a blank line, then the body.
  const auto Message = Cli("show '" + Image + "' 82");
  ASSERT_EQ(Message.Code, 0) << Message.Err;
  // `rfind(…, 0) == 0` checks that the output starts with the "From:" row.
  EXPECT_EQ(Message.Out.rfind("From: Jörg Müller <joerg.mueller@example.de>\nTo: ", 0), 0u)
      << Message.Out;
  EXPECT_NE(Message.Out.find("\nSubject: Приглашение на встречу"), std::string::npos);
  EXPECT_NE(Message.Out.find("\n\nHallo Anna"), std::string::npos);

  const auto Json = Cli("show '" + Image + "' 80 --json");
  ASSERT_EQ(Json.Code, 0) << Json.Err;
  // Keys are matched as substrings including the quote-colon-space spacing, so the output's
  // formatting is pinned too.
  for (const char* Key :
       {"\"kind\": \"message\"", "\"from\": ", "\"to\": ", "\"subject\": ", "\"body\": "})
    EXPECT_NE(Json.Out.find(Key), std::string::npos) << Key;

  const auto Contact = Cli("show '" + Image + "' 86 --json");
  ASSERT_EQ(Contact.Code, 0) << Contact.Err;
  EXPECT_NE(Contact.Out.find("\"kind\": \"contact\""), std::string::npos);
  for (const char* Sheet : {"General", "Address", "Contact", "Dates"})
    EXPECT_NE(Contact.Out.find(std::string("\"name\": \"") + Sheet + "\""), std::string::npos)
        << Sheet;
  EXPECT_NE(Contact.Out.find("\"value\": \"Carol Nguyen\""), std::string::npos);
}

// A record that cannot be previewed exits with 1, while a record beyond the MFT exits with 2.
TEST(CliShow, WhatHasNoPreviewFailsOnOneLine) {
  const std::string Image = FixturePath("sample.img");
  struct TCase {
    std::string Record;
    int Code;
    std::string ErrorPart;
  } Cases[] = {
      {"91", 1, "does not read as a message"}, // its header block was overwritten
      {"75", 1, "has no preview"},             // budget.csv
      {"99999999", 2, "beyond the MFT"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Record);
    const auto R = Cli("show '" + Image + "' " + C.Record);
    EXPECT_EQ(R.Code, C.Code);
    EXPECT_EQ(R.Out, "");
    EXPECT_NE(R.Err.find(C.ErrorPart), std::string::npos) << R.Err;
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
  }
}

} // namespace

namespace {

TEST(CliVersion, PrintsTheVersionItCarries) {
  const auto R = Cli("--version");
  EXPECT_EQ(R.Code, 0);
  // The printed version must be exactly this text, with one trailing newline.
  EXPECT_EQ(R.Out, "quenwick-cli 2.5.17.0\n");
}

} // namespace
