#pragma once
#include "uNTFSVolume.h"

// One MFT record the volume has loaded. The volume owns its nodes; holders of
// references never free them.
struct TNTFSNodeRecord {
  MFT_REF MFTNumber;
  PNTFSVolume Volume = nullptr;
  TMem MFTRecord;
  PMFTRecord MFTRecordHeader = nullptr;
  int32_t RefCount = 0;
  TMem AttributeList;
  int64_t CreationTime = 0;
  int64_t ChangeTime = 0;
  int64_t LastWriteTime = 0;
  int64_t LastAccessTime = 0;
  int64_t AllocatedSize = 0;
  int64_t DataSize = 0;
  uint32_t FileAttributes = 0;
  bool IsDeleted = false;
};
using PNTFSNode = TNTFSNodeRecord*;

constexpr int64_t NTFS_NODE_CACHE_LIMIT = 10000;

void NTFSVolumeAddRef(PNTFSVolume AVolume);
void NTFSVolumeRelease(PNTFSVolume AVolume);
// Frees every node, the streams, the node table and the record itself.
void NTFSVolumeDispose(PNTFSVolume AVolume);
PNTFSNode NTFSNodeGet(PNTFSVolume AVolume, MFT_REF ARef);
void NTFSNodeRelease(PNTFSNode ANode);
void NTFSNodeCacheTrim(PNTFSVolume AVolume, bool AAll);
TMemPtr NTFSNodeAllocAttributeList(PNTFSNode ANode, int32_t ASize);

// Holds one node reference for a scope.
class TNodeRef {
public:
  TNodeRef() = default;
  TNodeRef(PNTFSVolume AVolume, MFT_REF ARef) : FNode(NTFSNodeGet(AVolume, ARef)) {}
  ~TNodeRef() { Reset(); }
  TNodeRef(const TNodeRef&) = delete;
  TNodeRef& operator=(const TNodeRef&) = delete;
  TNodeRef(TNodeRef&& AOther) noexcept : FNode(AOther.FNode) { AOther.FNode = nullptr; }
  TNodeRef& operator=(TNodeRef&& AOther) noexcept {
    if (this != &AOther) {
      Reset();
      FNode = AOther.FNode;
      AOther.FNode = nullptr;
    }
    return *this;
  }
  void Reset() {
    if (FNode) NTFSNodeRelease(FNode);
    FNode = nullptr;
  }
  PNTFSNode Get() const { return FNode; }
  PNTFSNode operator->() const { return FNode; }

private:
  PNTFSNode FNode = nullptr;
};

// Holds one volume reference for a scope.
class TVolumeRef {
public:
  explicit TVolumeRef(PNTFSVolume AVolume) : FVolume(AVolume) { NTFSVolumeAddRef(FVolume); }
  ~TVolumeRef() {
    if (FVolume) NTFSVolumeRelease(FVolume);
  }
  TVolumeRef(const TVolumeRef&) = delete;
  TVolumeRef& operator=(const TVolumeRef&) = delete;
  PNTFSVolume Get() const { return FVolume; }
  PNTFSVolume operator->() const { return FVolume; }

private:
  PNTFSVolume FVolume;
};
