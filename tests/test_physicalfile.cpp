// Raw reads of a volume through the 64 KiB window, over an image file in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/uMemoryEx.h"
#include "ntfs/uDiskUtils.h"
#include "ntfs/uFSError.h"
#include "ntfs/uPhysicalFile.h"
#include "test_support.h"

namespace {

constexpr int64_t Window = TPhysicalFile::CacheSize;

std::string MessageOfRead(TPhysicalFile& AFile) {
  uint8_t B = 0;
  try {
    AFile.Read(0, 1, &B);
  } catch (const NoDriveException& E) {
    return E.Message();
  }
  return "(nothing raised)";
}

class PhysicalFileTest : public testing::Test {
protected:
  // Three full windows and a partial one, so reads can cross window ends and the file's end.
  static constexpr int64_t ImageSize = 3 * Window + 5000;
  std::string Path;
  std::vector<uint8_t> Image;

  void SetUp() override {
    Image.resize(ImageSize);
    for (size_t I = 0; I < Image.size(); ++I)
      Image[I] = static_cast<uint8_t>(I * 31 + I / 251 + I / Window);
    std::string Template = testing::TempDir() + "qw_physicalXXXXXX";
    const int Fd = ::mkstemp(Template.data());
    ASSERT_GE(Fd, 0);
    Path = Template;
    ASSERT_EQ(::write(Fd, Image.data(), Image.size()), static_cast<ssize_t>(Image.size()));
    ::close(Fd);
  }
  void TearDown() override {
    if (!Path.empty()) ::unlink(Path.c_str());
  }

  // Reads and checks the bytes against the image; answers the count.
  int64_t ReadAndCheck(TPhysicalFile& AFile, int64_t AOffset, int64_t ASize) {
    std::vector<uint8_t> Dest(static_cast<size_t>(ASize) + 1, 0xEE);
    const int64_t Got = AFile.Read(AOffset, ASize, Dest.data());
    EXPECT_GE(Got, 0);
    EXPECT_LE(Got, ASize);
    if (Got > 0) {
      EXPECT_EQ(0, std::memcmp(Dest.data(), Image.data() + AOffset, static_cast<size_t>(Got)));
    }
    EXPECT_EQ(Dest[static_cast<size_t>(std::max<int64_t>(Got, 0))], 0xEE)
        << "written past the answer";
    return Got;
  }
};

TEST_F(PhysicalFileTest, CreatingDoesNotOpenTheFirstUseDoes) {
  const int64_t Base = MemoryEx::AllocatedBytes();
  {
    TPhysicalFile F(Path);
    EXPECT_EQ(F.Name(), Path);
    EXPECT_FALSE(F.Opened());
    EXPECT_EQ(MemoryEx::AllocatedBytes(), Base + Window) << "the window is a counted block";
    EXPECT_EQ(F.Size(), ImageSize);
    EXPECT_TRUE(F.Opened());
    EXPECT_EQ(F.DeviceReads(), 0);
  }
  {
    // A read of nothing still opens, but touches no data.
    TPhysicalFile F(Path);
    uint8_t B = 0xEE;
    EXPECT_EQ(F.Read(100, 0, &B), 0);
    EXPECT_EQ(B, 0xEE);
    EXPECT_TRUE(F.Opened());
    EXPECT_EQ(F.DeviceReads(), 0);
  }
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base);
}

TEST_F(PhysicalFileTest, ReadsInsideTheWindowDoNotTouchTheDevice) {
  TPhysicalFile F(Path);
  EXPECT_EQ(ReadAndCheck(F, 1000, 10), 10);
  EXPECT_EQ(F.DeviceReads(), 1);

  // The window starts exactly where the first read asked, not at a rounded offset.
  struct TCase {
    int64_t Offset, Size, DeviceReads;
  };
  for (const auto& C : std::vector<TCase>{{1000, 10, 1},
                                          {1005, 500, 1},
                                          {1000 + Window - 1, 1, 1},
                                          {1000, Window, 1},
                                          {999, 1, 2},
                                          {999 + 4096, 1024, 2}}) {
    SCOPED_TRACE(testing::Message() << "Read(" << C.Offset << ", " << C.Size << ")");
    EXPECT_EQ(ReadAndCheck(F, C.Offset, C.Size), C.Size);
    EXPECT_EQ(F.DeviceReads(), C.DeviceReads);
  }
}

TEST_F(PhysicalFileTest, ARunAcrossTheWindowEndContinuesWithANewWindowThere) {
  TPhysicalFile F(Path);
  ASSERT_EQ(ReadAndCheck(F, 0, Window), Window);
  ASSERT_EQ(F.DeviceReads(), 1);
  EXPECT_EQ(ReadAndCheck(F, Window - 2048, 4096), 4096);
  EXPECT_EQ(F.DeviceReads(), 2);
  // The second window began at the first byte the old one lacked.
  EXPECT_EQ(ReadAndCheck(F, Window, Window), Window);
  EXPECT_EQ(F.DeviceReads(), 2);
  EXPECT_EQ(ReadAndCheck(F, Window - 1, 1), 1);
  EXPECT_EQ(F.DeviceReads(), 3);
}

TEST_F(PhysicalFileTest, ReadsAtAndAcrossTheEndOfTheDevice) {
  TPhysicalFile F(Path);
  EXPECT_EQ(ReadAndCheck(F, 0, ImageSize + 1000), ImageSize);
  EXPECT_EQ(F.DeviceReads(), 4);

  struct TCase {
    int64_t Offset, Size, Expected;
  };
  for (const auto& C : std::vector<TCase>{{ImageSize - 10, 100, 10},
                                          {ImageSize - 5000 - 100, 200, 200},
                                          {ImageSize, 1, 0},
                                          {ImageSize + 12345, 10, 0},
                                          {ImageSize - 1, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << "Read(" << C.Offset << ", " << C.Size << ")");
    EXPECT_EQ(ReadAndCheck(F, C.Offset, C.Size), C.Expected);
  }

  // A refill that finds nothing keeps the last window.
  const int64_t Reads = F.DeviceReads();
  EXPECT_EQ(ReadAndCheck(F, ImageSize, 1), 0);
  EXPECT_EQ(ReadAndCheck(F, ImageSize - 100, 100), 100);
  EXPECT_EQ(F.DeviceReads(), Reads);
}

TEST_F(PhysicalFileTest, AMissingDeviceRaisesAndCanBeTriedAgain) {
  const std::string Missing = Path + ".missing";
  EXPECT_FALSE(TPhysicalFile::Exists(Missing));
  TPhysicalFile F(Missing);
  EXPECT_EQ(MessageOfRead(F), "Drive is not available.");
  EXPECT_FALSE(F.Opened());
  EXPECT_THROW(F.Size(), NoDriveException);
  try {
    F.Size();
  } catch (const FSError& E) { // the device errors are errors of the file-system engine
    EXPECT_STREQ(E.what(), "Drive is not available.");
  }
  EXPECT_FALSE(F.Opened());

  // Nothing of the failure sticks: once the device is there, the same object reads it.
  ASSERT_EQ(::rename(Path.c_str(), Missing.c_str()), 0);
  Path = Missing;
  EXPECT_TRUE(TPhysicalFile::Exists(Missing));
  EXPECT_EQ(ReadAndCheck(F, 10, 20), 20);
  EXPECT_TRUE(F.Opened());
}

TEST_F(PhysicalFileTest, DriveNamesWithoutADriveAreNotAvailable) {
  ASSERT_EQ(DriveTable()['Q' - 'A'].DriveType, dtUnknown);
  for (const std::string Name : {"Q:", "q:", "C:"}) {
    SCOPED_TRACE(Name);
    EXPECT_FALSE(TPhysicalFile::Exists(Name));
    TPhysicalFile F(Name);
    EXPECT_EQ(MessageOfRead(F), "Drive is not available.");
    EXPECT_FALSE(F.Opened());
  }
}

TEST_F(PhysicalFileTest, DescriptorsAreClosed) {
  const int Before = OpenDescriptors();
  EXPECT_TRUE(TPhysicalFile::Exists(Path));
  EXPECT_EQ(OpenDescriptors(), Before) << "Exists must close what it opened";
  {
    TPhysicalFile F(Path);
    EXPECT_EQ(ReadAndCheck(F, 0, 16), 16);
    EXPECT_EQ(OpenDescriptors(), Before + 1);
  }
  EXPECT_EQ(OpenDescriptors(), Before);
  {
    TPhysicalFile Unopened(Path); // ends without ever being opened
  }
  EXPECT_EQ(OpenDescriptors(), Before);
}

} // namespace
