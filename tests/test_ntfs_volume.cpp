// Boot sector geometry, record reading with the update sequence, and opening a volume.
#include <gtest/gtest.h>

#include "foundation/uException.h"
#include "ntfs/uFSError.h"
#include "ntfs/uNTFSAttribute.h"
#include "ntfs/uNTFSNode.h"
#include "ntfs/uNTFSVolume.h"
#include "test_support.h"

namespace {

// A 4096-byte zero sector with only the geometry fields set little-endian: bytes per sector at
// 0x0B, sectors per cluster at 0x0D, total sectors at 0x28, MFT cluster at 0x30, clusters per
// record at 0x40.
TBytes BootSector(uint16_t ABytesPerSector, uint8_t ASectorsPerCluster, uint32_t AClustersPerRecord,
                  uint64_t ATotalSectors = 1000, int64_t AMftLcn = 0) {
  TBytes B(4096, 0);
  PutLE<uint16_t>(B, 0x0B, ABytesPerSector);
  B[0x0D] = ASectorsPerCluster;
  PutLE<uint64_t>(B, 0x28, ATotalSectors);
  PutLE<int64_t>(B, 0x30, AMftLcn);
  PutLE<uint32_t>(B, 0x40, AClustersPerRecord);
  return B;
}

struct TVolumeOverBytes {
  TNTFSVolumeRecord Volume;
  explicit TVolumeOverBytes(const TBytes& ABytes) {
    Volume.Device = StreamEx::GetMemoryStream(ABytes.data(), int32_t(ABytes.size()));
  }
};

// A clusters-per-record byte of 0xF6 is the signed value -10 and gives 2^10 = 1024-byte records
// (0xF4 gives 4096); a positive value counts clusters, so 2 × 4096 = 8192.
TEST(BootSector, Geometry) {
  struct TCase {
    const char* Name;
    uint16_t Bps;
    uint8_t Spc;
    uint32_t PerRecord;
    uint64_t TotalSectors;
    uint32_t ClusterSize, ClusterBits, RecordSize, RecordBits;
    int64_t Clusters;
  } Cases[] = {
      {"usual 4 KiB clusters", 512, 8, 0xF6, 1000007, 4096, 12, 1024, 10, 125000},
      {"records of two clusters", 512, 8, 2, 800, 4096, 12, 8192, 13, 100},
      {"one-sector clusters", 512, 1, 0xF6, 4096, 512, 9, 1024, 10, 4096},
      {"4 KiB sectors and records", 4096, 1, 0xF4, 100, 4096, 12, 4096, 12, 100},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TVolumeOverBytes V(BootSector(C.Bps, C.Spc, C.PerRecord, C.TotalSectors));
    ASSERT_TRUE(NTFSReadBootSector(&V.Volume));
    EXPECT_EQ(V.Volume.SectorSize, C.Bps);
    EXPECT_EQ(V.Volume.ClusterSize, C.ClusterSize);
    EXPECT_EQ(V.Volume.ClusterSizeBits, C.ClusterBits);
    EXPECT_EQ(V.Volume.MFTRecordSize, C.RecordSize);
    EXPECT_EQ(V.Volume.MFTRecordSizeBits, C.RecordBits);
    // Clusters are total sectors over sectors per cluster, truncated: 1000007 / 8 = 125000.
    EXPECT_EQ(V.Volume.NumberOfClusters, C.Clusters);
    EXPECT_EQ(V.Volume.ClustersPerMFTRecord, C.PerRecord);
  }
}

// Each bad field must make NTFSReadBootSector throw an FSError carrying the common prefix; e.g. 17
// × 4096 = 69632 and 100 × 128 × 512 = 6553600 are both above the 64 KiB limit.
TEST(BootSector, DegenerateGeometryIsRefused) {
  const std::string Prefix = "Error: It is not a valid NTFS partition! ";
  struct TCase {
    uint16_t Bps;
    uint8_t Spc;
    uint32_t PerRecord;
    std::string Message;
  } Cases[] = {
      {512, 3, 0xF6, Prefix + "sectors_per_cluster is not a power of 2."},
      {512, 0, 0xF6, Prefix + "sectors_per_cluster is 0."},
      {0, 8, 0xF6, Prefix + "bytes_per_sector is 0."},
      {384, 8, 0xF6, Prefix + "bytes_per_sector is not a power of 2."},
      {512, 8, 0, Prefix + "MFT record size 0 is out of range."},
      {512, 8, 0x80, Prefix + "MFT record size 1 is out of range."},       // 2^0
      {512, 8, 0xFB, Prefix + "MFT record size 32 is out of range."},      // below the header
      {512, 8, 17, Prefix + "MFT record size 69632 is out of range."},     // above 64 KiB
      {512, 128, 100, Prefix + "MFT record size 6553600 is out of range."} // absurd
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    TVolumeOverBytes V(BootSector(C.Bps, C.Spc, C.PerRecord));
    try {
      NTFSReadBootSector(&V.Volume);
      ADD_FAILURE() << "no error";
    } catch (const FSError& E) {
      // what() is compared with a std::string, so EXPECT_EQ compares text rather than pointers.
      EXPECT_EQ(E.what(), C.Message);
    }
  }
}

// An empty device is answered with false rather than an exception, and none of the geometry or the
// MFT stream is set.
TEST(BootSector, EmptyDeviceAnswersFalseAndLeavesGeometryZero) {
  TNTFSVolumeRecord V;
  V.Device = StreamEx::Null();
  EXPECT_FALSE(NTFSReadBootSector(&V));
  EXPECT_EQ(V.ClusterSize, 0u);
  EXPECT_EQ(V.MFTRecordSize, 0u);
  EXPECT_FALSE(V.MFTDataStream);
}

// With 8 sectors the device is 4096 bytes, so MFT clusters 2, -1 and INT64_MAX / 2 all fall
// outside it; the error comes from the proxy stream and is caught as the base Exception.
TEST(BootSector, MftBeyondTheDeviceIsRefused) {
  for (int64_t Lcn : {int64_t(2), int64_t(-1), INT64_MAX / 2}) {
    SCOPED_TRACE(Lcn);
    TVolumeOverBytes V(BootSector(512, 8, 0xF6, 8, Lcn));
    try {
      NTFSReadBootSector(&V.Volume);
      ADD_FAILURE() << "no error";
    } catch (const Exception& E) {
      EXPECT_STREQ(E.what(), "GetProxyStream: Incorrect offset value.");
    }
  }
}

// A record whose sector ends hold the sequence number and whose array holds the originals.
TBytes ProtectedRecord(uint32_t ASize, uint16_t AUsaCount, uint16_t AUsaOffset = 0x30) {
  // The array offset is stored at 0x04 and its count at 0x06; entry 0 is the sequence number
  // 0x0707 and entries 1 onward hold the originals 0xA000 + I, while each stretch end I * 512 - 2
  // gets 0x0707 only when it lies inside the record.
  TBytes R(ASize, 0);
  PutLE<uint16_t>(R, 0x04, AUsaOffset);
  PutLE<uint16_t>(R, 0x06, AUsaCount);
  PutLE<uint16_t>(R, AUsaOffset, 0x0707);
  for (uint32_t I = 1; I < AUsaCount; ++I) {
    PutLE<uint16_t>(R, AUsaOffset + 2 * I, uint16_t(0xA000 + I));
    if (I * 512 <= ASize) PutLE<uint16_t>(R, I * 512 - 2, 0x0707);
  }
  return R;
}

// Entries restored are the lesser of count - 1 and record size / 512: 3 in 1024 gives 2, 9 in 4096
// gives 8, 40 in 1024 gives 2, 3 in 4096 gives 2, and 0 gives none, whatever the sector size.
TEST(UpdateSequence, RestoresEvery512ByteStretch) {
  struct TCase {
    const char* Name;
    uint32_t RecordSize;
    uint16_t SectorSize;
    uint16_t UsaCount;
    int Expected; // entries put back
  } Cases[] = {
      {"1 KiB records, 512-byte sectors", 1024, 512, 3, 2},
      // mkntfs -s 4096 writes nine entries: the stride stays 512 bytes.
      {"4 KiB records, 4 KiB sectors", 4096, 4096, 9, 8},
      {"count larger than the record", 1024, 512, 40, 2},
      {"count smaller than the record", 4096, 512, 3, 2},
      {"no array", 1024, 512, 0, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TNTFSVolumeRecord V;
    V.MFTRecordSize = C.RecordSize;
    V.SectorSize = C.SectorSize;
    TBytes R = ProtectedRecord(C.RecordSize, C.UsaCount);
    NTFSApplyUpdateSequence(&V, R.data());
    for (uint32_t I = 1; I * 512 <= C.RecordSize; ++I) {
      // A stretch past the restored ones keeps what a fresh ProtectedRecord wrote there, 0x0707 if
      // the count reached it and zero otherwise; a new copy is built because R itself was changed.
      const uint16_t Want =
          int(I) <= C.Expected
              ? uint16_t(0xA000 + I)
              : GetLE<uint16_t>(ProtectedRecord(C.RecordSize, C.UsaCount), I * 512 - 2);
      EXPECT_EQ(GetLE<uint16_t>(R, I * 512 - 2), Want) << "stretch " << I;
    }
  }
}

// No value is checked; a case passes when the call returns without reading outside the 1024 bytes.
TEST(UpdateSequence, ArrayAtTheRecordEndStaysInside) {
  TNTFSVolumeRecord V;
  V.MFTRecordSize = 1024;
  for (uint16_t Offset : {uint16_t(1020), uint16_t(1022), uint16_t(1023), uint16_t(0xFFFF)}) {
    SCOPED_TRACE(Offset);
    TBytes R(1024, 0x55);
    PutLE<uint16_t>(R, 0x04, Offset);
    PutLE<uint16_t>(R, 0x06, 3);
    // ASan proves the absence of a read past the buffer; the words that fit are moved.
    std::vector<uint8_t> Exact(R.begin(), R.end());
    NTFSApplyUpdateSequence(&V, Exact.data());
  }
}

TEST(ReadRecord, FirstRecordComesFromTheMftClusterWithUpdateSequenceApplied) {
  TImageBuilder Image;
  TRecordBuilder R;
  R.AddFileName(5, u"note.eml", 1);
  // The 700 content bytes cross the first 512-byte boundary, so the result is only right if the
  // update sequence word there was put back.
  R.AddResident(0x80, TBytes(700, 0x61), 2); // content across the first sector end
  Image.PutRecord(12, R);
  TVolumeOverBytes V(Image.Bytes());
  ASSERT_TRUE(NTFSReadBootSector(&V.Volume));
  TBytes Buffer(1024);
  EXPECT_EQ(NTFSReadRecord(&V.Volume, MFT_REF::Build(12), Buffer.data()), 1024u);
  TBytes Want = R.Plain();
  PutLE<uint16_t>(Want, 0x30, 0x0101); // the sequence number stays in the array
  // Entries 1 and 2 of the array are taken from the buffer, so the comparison ignores them.
  PutLE<uint16_t>(Want, 0x32, GetLE<uint16_t>(Buffer, 0x32));
  PutLE<uint16_t>(Want, 0x34, GetLE<uint16_t>(Buffer, 0x34));
  EXPECT_EQ(Buffer, Want);

  // The sequence number in a reference plays no part.
  TBytes Again(1024);
  // The sequence number 77 sits in the reference's top 16 bits.
  NTFSReadRecord(&V.Volume, MFT_REF{12 | (int64_t(77) << 48)}, Again.data());
  EXPECT_EQ(Again, Buffer);

  // A record past the end of the device leaves the buffer as it was.
  TBytes Untouched(1024, 0xEE);
  // Record 100000 and the largest 48-bit address both lie far past the device; only the buffer is
  // checked, not the returned size.
  NTFSReadRecord(&V.Volume, MFT_REF::Build(100000), Untouched.data());
  EXPECT_EQ(Untouched, TBytes(1024, 0xEE));
  NTFSReadRecord(&V.Volume, MFT_REF::Build(0xFFFFFFFFFFFF), Untouched.data());
  EXPECT_EQ(Untouched, TBytes(1024, 0xEE));
}

TEST(MftRef, AddressAndNumber) {
  // The low 48 bits are the address and the top 16 bits the number; -1 sets every bit of both.
  const MFT_REF R{int64_t(0x0005000000001234)};
  EXPECT_EQ(R.Address(), 0x1234);
  EXPECT_EQ(R.Number(), 5);
  EXPECT_EQ(MFT_REF::Build(42).Number(), 0);
  EXPECT_EQ(MFT_REF::Build(42).Address(), 42);
  EXPECT_EQ(MFT_REF{-1}.Address(), 0xFFFFFFFFFFFF);
  EXPECT_EQ(MFT_REF{-1}.Number(), 0xFFFF);
}

// ---- opening ----

TEST(VolumeInit, CountsRecordsAndFindsTheRoot) {
  TImageBuilder Image(128);
  // An MFT of 262,144 bytes: 64 clusters from cluster 4.
  TRecordBuilder Mft;
  Mft.AddFileName(5 | (int64_t(5) << 48), u"$MFT", 3);
  // Run bytes 0x11, 64, 4 are one length byte and one offset byte: 64 clusters from cluster 4, and
  // 262144 / 1024 gives the 256 records expected.
  Mft.AddNonResident(0x80, {0x11, 64, 4}, 0, 63, 262144, 0);
  Image.PutRecord(0, Mft);
  TTempFile File(Image.Bytes());
  TVolumeRef V(NTFSVolumeInit(File.Path()));
  EXPECT_TRUE(V->Initialized);
  EXPECT_EQ(V->MFTRecordCount, 256);
  // The root reference keeps the sequence number 5 written into the file name's parent reference.
  EXPECT_EQ(int64_t{V->RootDirRef.Value}, 5 | (int64_t(5) << 48));
  EXPECT_EQ(V->RootDirRef.Address(), 5);
  ASSERT_TRUE(V->BitmapDataStream);
  EXPECT_EQ(V->BitmapDataStream->Size(), 16);
}

TEST(VolumeInit, RecordCountNeverExceedsWhatTheDeviceHolds) {
  TImageBuilder Image(128);
  TRecordBuilder Mft;
  Mft.AddFileName(5, u"$MFT", 3);
  // A damaged size: a terabyte of MFT in a 512 KiB image.
  Mft.AddNonResident(0x80, {0x11, 16, 4}, 0, 15, int64_t(1) << 40, 0);
  Image.PutRecord(0, Mft);
  TTempFile File(Image.Bytes());
  TVolumeRef V(NTFSVolumeInit(File.Path()));
  // The count is capped by the device: 128 clusters × 4096 / 1024 = 512 records, not 2^40 / 1024.
  EXPECT_EQ(V->MFTRecordCount, 128 * 4096 / 1024);
}

TEST(VolumeInit, RecordsInTheSecondMftExtentComeFromTheirOwnClusters) {
  TImageBuilder Image(128);
  // Records 0-7 at clusters 4-5, records 8-15 at clusters 40-41.
  TRecordBuilder Mft;
  Mft.AddFileName(5, u"$MFT", 3);
  // The second run's offset 36 is relative to the first run's cluster 4, putting it at cluster 40;
  // record 9 is the second record of that extent, at 40 × 4096 + 1024.
  Mft.AddNonResident(0x80, {0x11, 2, 4, 0x11, 2, 36}, 0, 3, 16 * 1024, 0);
  Image.PutRecord(0, Mft);
  TRecordBuilder Decoy;
  Decoy.AddFileName(5, u"decoy.txt", 1);
  Image.PutRecord(9, Decoy); // where a contiguous MFT would have record 9
  TRecordBuilder Real;
  Real.AddFileName(5, u"real.eml", 1);
  Image.PutBytes(40 * 4096 + 1 * 1024, Real.OnDisk());

  TTempFile File(Image.Bytes());
  TVolumeRef V(NTFSVolumeInit(File.Path()));
  EXPECT_EQ(V->MFTRecordCount, 16);
  TNodeRef Node(V.Get(), MFT_REF::Build(9));
  auto Name = NTFSAttribute::GetFileNameAttribute(Node->MFTRecord.Ptr, V->MFTRecordSize, 1);
  ASSERT_TRUE(Name);
  EXPECT_EQ(NTFSFileNameToString(Name), "real.eml");
}

// An empty file does not throw; one AddRef and one Release must give back every counted byte the
// open took.
TEST(VolumeInit, EmptyDeviceGivesAnUninitialisedVolumeThatStillCloses) {
  TTempFile File({});
  const int64_t Before = MemoryEx::AllocatedBytes();
  PNTFSVolume V = NTFSVolumeInit(File.Path());
  EXPECT_FALSE(V->Initialized);
  EXPECT_EQ(V->MFTRecordCount, 0);
  EXPECT_EQ(V->ClusterSize, 0u);
  NTFSVolumeAddRef(V);
  NTFSVolumeRelease(V);
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Before);
}

// Each failure must throw and leave the counted total as it was before the call, so nothing built
// before the error stays allocated.
TEST(VolumeInit, FailuresTakeThePartialVolumeApart) {
  TImageBuilder NoData;
  TRecordBuilder Mft;
  Mft.AddFileName(5, u"$MFT", 3);
  NoData.PutRecord(0, Mft);

  TImageBuilder BadGeometry;
  BadGeometry.Bytes()[0x0D] = 3;

  TImageBuilder Short;
  Short.Bytes().resize(4096); // the MFT would start past the end

  // Every byte is 'x', so the bytes-per-sector word reads 0x7878, which is not a power of 2.
  TBytes Text(8192, 'x'); // not NTFS at all

  struct TCase {
    const char* Name;
    TBytes Bytes;
    std::string Message;
  } Cases[] = {
      {"record 0 without $DATA", NoData.Bytes(),
       "Error: It is not a valid NTFS partition! $MFT has no data attribute."},
      {"sectors per cluster 3", BadGeometry.Bytes(),
       "Error: It is not a valid NTFS partition! sectors_per_cluster is not a power of 2."},
      {"device shorter than the MFT offset", Short.Bytes(),
       "GetProxyStream: Incorrect offset value."},
      {"text file", Text,
       "Error: It is not a valid NTFS partition! bytes_per_sector is not a power of 2."},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempFile File(C.Bytes);
    const int64_t Before = MemoryEx::AllocatedBytes();
    try {
      NTFSVolumeInit(File.Path());
      ADD_FAILURE() << "no error";
    } catch (const Exception& E) {
      EXPECT_EQ(E.what(), C.Message);
    }
    EXPECT_EQ(MemoryEx::AllocatedBytes(), Before);
  }
}

// A missing file path and a bare drive letter both raise NoDriveException.
TEST(VolumeInit, MissingDevice) {
  for (const char* Name : {"/nonexistent/volume.img", "Q:"}) {
    SCOPED_TRACE(Name);
    try {
      NTFSVolumeInit(Name);
      ADD_FAILURE() << "no error";
    } catch (const NoDriveException& E) {
      EXPECT_STREQ(E.what(), "Drive is not available.");
    }
  }
}

} // namespace
