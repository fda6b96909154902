#pragma once
#include <string>
#include <utility>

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

// A reference to a node: a copy holds one more reference, and the end of each lets
// one go, so no holder pairs them by hand. Empty when made without a node.
class TNodeRef {
public:
  TNodeRef() = default;
  TNodeRef(PNTFSVolume AVolume, MFT_REF ARef) : FNode(NTFSNodeGet(AVolume, ARef)) {}
  ~TNodeRef() { Reset(); }
  TNodeRef(const TNodeRef& AOther) : FNode(AOther.FNode) { Hold(); }
  TNodeRef& operator=(const TNodeRef& AOther) {
    if (this != &AOther) {
      TNodeRef Copy(AOther);
      std::swap(FNode, Copy.FNode);
    }
    return *this;
  }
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
  explicit operator bool() const { return FNode != nullptr; }

private:
  void Hold() {
    if (!FNode) return;
    NTFSVolumeAddRef(FNode->Volume);
    ++FNode->RefCount;
  }
  PNTFSNode FNode = nullptr;
};

// A reference to an open volume, held like a node reference: a copy adds one, its end
// lets one go, and the last one closes the volume. Empty when made without a volume.
class TVolumeRef {
public:
  TVolumeRef() = default;
  explicit TVolumeRef(PNTFSVolume AVolume) : FVolume(AVolume) { Hold(); }
  ~TVolumeRef() { Reset(); }
  TVolumeRef(const TVolumeRef& AOther) : FVolume(AOther.FVolume) { Hold(); }
  TVolumeRef& operator=(const TVolumeRef& AOther) {
    if (this != &AOther) {
      TVolumeRef Copy(AOther);
      std::swap(FVolume, Copy.FVolume);
    }
    return *this;
  }
  TVolumeRef(TVolumeRef&& AOther) noexcept : FVolume(AOther.FVolume) { AOther.FVolume = nullptr; }
  TVolumeRef& operator=(TVolumeRef&& AOther) noexcept {
    if (this != &AOther) {
      Reset();
      FVolume = AOther.FVolume;
      AOther.FVolume = nullptr;
    }
    return *this;
  }
  // Opens the volume a device or image holds; on a source that holds nothing the
  // volume is not Initialized.
  static TVolumeRef Open(IStreamExPtr ADevice);
  static TVolumeRef Open(const std::string& AName);

  void Reset() {
    if (FVolume) NTFSVolumeRelease(FVolume);
    FVolume = nullptr;
  }
  PNTFSVolume Get() const { return FVolume; }
  PNTFSVolume operator->() const { return FVolume; }
  explicit operator bool() const { return FVolume != nullptr; }

private:
  void Hold() {
    if (FVolume) NTFSVolumeAddRef(FVolume);
  }
  PNTFSVolume FVolume = nullptr;
};
