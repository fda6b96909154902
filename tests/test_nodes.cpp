// The node table and cache, and the reference counts of nodes and volumes.
#include <gtest/gtest.h>

#include <functional>

#include "foundation/uException.h"
#include "ntfs/uNTFSNode.h"
#include "test_support.h"

namespace {

struct TSmallVolume {
  TTempFile File;
  TVolumeRef Volume;
  static TBytes Image() {
    TImageBuilder I;
    TRecordBuilder Free(1024, 0); // in-use flag clear
    Free.AddFileName(5, u"gone.eml", 1);
    I.PutRecord(30, Free);
    return I.Bytes();
  }
  TSmallVolume() : File(Image()), Volume(NTFSVolumeInit(File.Path())) {}
  bool InTable(int64_t ARecord) { return Volume->NodeList->Exists(&ARecord); }
};

TEST(Nodes, SameRecordSameNodeWhateverTheSequenceNumber) {
  TSmallVolume V;
  const int64_t VolumeRefs = V.Volume->RefCount;
  PNTFSNode A = NTFSNodeGet(V.Volume.Get(), MFT_REF{30 | (int64_t(3) << 48)});
  PNTFSNode B = NTFSNodeGet(V.Volume.Get(), MFT_REF{30 | (int64_t(9) << 48)});
  EXPECT_EQ(A, B);
  EXPECT_EQ(A->RefCount, 2);
  EXPECT_EQ(A->MFTNumber.Number(), 3); // the reference it was first asked for
  EXPECT_EQ(V.Volume->RefCount, VolumeRefs + 2);
  EXPECT_TRUE(A->IsDeleted);
  NTFSNodeRelease(A);
  NTFSNodeRelease(B);
  EXPECT_EQ(V.Volume->RefCount, VolumeRefs);
  EXPECT_TRUE(V.InTable(30));

  TNodeRef Root(V.Volume.Get(), MFT_REF::Build(5));
  EXPECT_FALSE(Root->IsDeleted);
}

TEST(Nodes, TrimKeepsTheNewestTenThousandAndEveryReferencedNode) {
  TSmallVolume V;
  PNTFSVolume Vol = V.Volume.Get();
  TNodeRef Pinned(Vol, MFT_REF::Build(100)); // old, but held
  // Records past the MFT read as zeros; that is enough for the cache.
  for (int64_t R = 101; Vol->NodeCache->Count() < NTFS_NODE_CACHE_LIMIT + 5; ++R)
    TNodeRef(Vol, MFT_REF::Build(R));
  const int64_t Made = Vol->NodeCache->Count();
  Vol->NodeCacheAccessCount = NTFS_NODE_CACHE_LIMIT;
  NTFSNodeCacheTrim(Vol, false);
  EXPECT_EQ(Vol->NodeCache->Count(), NTFS_NODE_CACHE_LIMIT);
  EXPECT_EQ(Vol->NodeCacheAccessCount, 0);
  EXPECT_TRUE(V.InTable(100));
  EXPECT_FALSE(V.InTable(0)); // the oldest unreferenced nodes went
  EXPECT_FALSE(V.InTable(101));
  EXPECT_TRUE(V.InTable(100 + Made - 3));

  // Below the access threshold a trim only counts.
  NTFSNodeCacheTrim(Vol, false);
  EXPECT_EQ(Vol->NodeCacheAccessCount, 1);

  // A dropped node asked for again is read again.
  TNodeRef Again(Vol, MFT_REF::Build(0));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Again->MFTRecord.Ptr), 4), "FILE");
}

TEST(Nodes, CreationTrimsOnEveryTenThousandAndFirstNode) {
  TSmallVolume V;
  PNTFSVolume Vol = V.Volume.Get();
  int64_t Peak = 0;
  for (int64_t R = 100; R < 100 + 2 * NTFS_NODE_CACHE_LIMIT + 10; ++R) {
    TNodeRef(Vol, MFT_REF::Build(R));
    Peak = std::max(Peak, Vol->NodeCache->Count());
  }
  // The cache grows past the limit by at most the nodes made between two trims.
  EXPECT_LE(Peak, 2 * NTFS_NODE_CACHE_LIMIT + 1);
  EXPECT_LT(Vol->NodeCache->Count(), 2 * NTFS_NODE_CACHE_LIMIT + 12);
}

TEST(Nodes, LastReleaseFreesEveryNode) {
  TImageBuilder I;
  TTempFile File(I.Bytes());
  const int64_t Before = MemoryEx::AllocatedBytes();
  PNTFSVolume V = NTFSVolumeInit(File.Path());
  NTFSVolumeAddRef(V);
  PNTFSNode Held = NTFSNodeGet(V, MFT_REF::Build(5));
  NTFSNodeAllocAttributeList(Held, 100);
  NTFSNodeRelease(Held);
  EXPECT_GT(MemoryEx::AllocatedBytes(), Before);
  NTFSVolumeRelease(V);
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Before);
}

TEST(Nodes, MisuseRaises) {
  struct TCase {
    const char* Message;
    std::function<void()> Call;
  };
  TSmallVolume V;
  TNodeRef Node(V.Volume.Get(), MFT_REF::Build(5));
  NTFSNodeAllocAttributeList(Node.Get(), 16);
  const TCase Cases[] = {
      {"Volume is null. Call NTFSVolumeInit first!.", [] { NTFSVolumeAddRef(nullptr); }},
      {"Volume is null. Call NTFSVolumeInit first!.", [] { NTFSVolumeRelease(nullptr); }},
      {"AttributeList already allocated.", [&] { NTFSNodeAllocAttributeList(Node.Get(), 16); }},
  };
  for (const auto& C : Cases) {
    try {
      C.Call();
      ADD_FAILURE() << "no error for " << C.Message;
    } catch (const Exception& E) {
      EXPECT_STREQ(E.what(), C.Message);
    }
  }
}

} // namespace
