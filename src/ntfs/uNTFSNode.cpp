/*
 * Caches a volume's loaded MFT records and ties their reference counts to the volume's.
 * NTFSNodeGet looks a record up by number in NodeList. On a miss it allocates a node, registers it
 * in NodeList and NodeCache, then reads the record into it. Each get adds one reference to the
 * node and one to the volume, and each NodeRelease takes both back. Unreferenced nodes stay cached
 * until NTFSNodeCacheTrim frees them, and NTFSVolumeDispose trims all of them before freeing the
 * volume.
 */
#include "uNTFSNode.h"

#include <cstring>

#include "foundation/uException.h"

namespace {
const char* const NullVolume = "Volume is null. Call NTFSVolumeInit first!.";

// Callers remove the node from NodeList and NodeCache first, so no list keeps a pointer to freed
// memory.
void FreeNode(PNTFSNode ANode) {
  MemoryEx::FreeMem(ANode->MFTRecord);
  MemoryEx::FreeMem(ANode->AttributeList);
  delete ANode;
}
} // namespace

void NTFSVolumeAddRef(PNTFSVolume AVolume) {
  if (!AVolume) throw Exception(NullVolume);
  ++AVolume->RefCount;
}

void NTFSVolumeDispose(PNTFSVolume AVolume) {
  // With AAll set, every cached node is freed whatever its count; volumes whose lists were never
  // made skip this.
  if (AVolume->NodeCache && AVolume->NodeList) NTFSNodeCacheTrim(AVolume, true);
  AVolume->Device.reset();
  AVolume->MFTDataStream.reset();
  AVolume->BitmapDataStream.reset();
  AVolume->NodeCache.reset();
  AVolume->NodeList.reset();
  delete AVolume;
}

void NTFSVolumeRelease(PNTFSVolume AVolume) {
  if (!AVolume) throw Exception(NullVolume);
  --AVolume->RefCount;
  // A volume whose device held nothing is never marked initialised; it is closed
  // like any other once its last holder lets go, or its blocks would leak.
  if (AVolume->RefCount <= 0 && !AVolume->Opening) NTFSVolumeDispose(AVolume);
}

PNTFSNode NTFSNodeGet(PNTFSVolume AVolume, MFT_REF ARef) {
  // Only the 48-bit record number is the key, so references differing only in sequence number
  // share one node.
  const int64_t Key = ARef.Address();
  PNTFSNode Node = nullptr;
  if (!AVolume->NodeList->ReadItem(&Key, &Node)) {
    // Trims before the new node is added, so the node being built can never be freed here.
    NTFSNodeCacheTrim(AVolume, false);
    Node = new TNTFSNodeRecord;
    Node->MFTNumber = ARef;
    Node->Volume = AVolume;
    try {
      Node->MFTRecord = MemoryEx::AllocMem(static_cast<int32_t>(AVolume->MFTRecordSize));
    } catch (...) {
      delete Node;
      throw;
    }
    Node->MFTRecordHeader = reinterpret_cast<PMFTRecord>(Node->MFTRecord.Ptr);
    try {
      AVolume->NodeList->Add(&Key, &Node);
    } catch (...) {
      FreeNode(Node);
      throw;
    }
    // From here on the volume owns the node and frees it when it closes.
    AVolume->NodeCache->Add(&Node);
    // The node is already registered, so a throw from this read leaves it to the volume to free.
    NTFSReadRecord(AVolume, ARef, Node->MFTRecord.Ptr);
    Node->IsDeleted = (Node->MFTRecordHeader->Flags & MFT_RECORD_IN_USE) == 0;
  }
  NTFSVolumeAddRef(AVolume);
  ++Node->RefCount;
  return Node;
}

void NTFSNodeRelease(PNTFSNode ANode) {
  --ANode->RefCount;
  NTFSVolumeRelease(ANode->Volume);
}

void NTFSNodeCacheTrim(PNTFSVolume AVolume, bool AAll) {
  ++AVolume->NodeCacheAccessCount;
  // Counts calls: after a reset, calls 1 to 10000 return at once and the 10001st walks the cache;
  // AAll always walks.
  if (!AAll && AVolume->NodeCacheAccessCount <= NTFS_NODE_CACHE_LIMIT) return;
  AVolume->NodeCacheAccessCount = 0;
  auto Items = AVolume->NodeCache->GetItems();
  while (Items->MoveNext()) {
    // Stops as soon as the cache is down to the limit; nodes still referenced are passed over.
    if (!AAll && AVolume->NodeCache->Count() <= NTFS_NODE_CACHE_LIMIT) break;
    PNTFSNode Node = nullptr;
    Items->ReadData(&Node);
    if (AAll || Node->RefCount <= 0) {
      const int64_t Key = Node->MFTNumber.Address();
      AVolume->NodeList->Delete(&Key);
      AVolume->NodeCache->Delete(Items->GetBookmark());
      FreeNode(Node);
    }
  }
}

TMemPtr NTFSNodeAllocAttributeList(PNTFSNode ANode, int32_t ASize) {
  if (!ANode->AttributeList.Empty()) throw Exception("AttributeList already allocated.");
  ANode->AttributeList = MemoryEx::AllocMem(ASize);
  return ANode->AttributeList.Ptr;
}

TVolumeRef TVolumeRef::Open(IStreamExPtr ADevice) {
  PNTFSVolume Volume = NTFSVolumeOpen(std::move(ADevice));
  try {
    return TVolumeRef(Volume);
  } catch (...) {
    NTFSVolumeDispose(Volume);
    throw;
  }
}

TVolumeRef TVolumeRef::Open(const std::string& AName) {
  PNTFSVolume Volume = NTFSVolumeInit(AName);
  try {
    return TVolumeRef(Volume);
  } catch (...) {
    NTFSVolumeDispose(Volume);
    throw;
  }
}
