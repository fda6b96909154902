#include "uOriginalPath.h"

#include <algorithm>
#include <unordered_set>

void TOriginalPath::Build(const std::vector<PItemInfo>& AItems, int64_t ARootRecord) {
  Clear();
  FRoot = ARootRecord;
  for (PItemInfo Item : AItems)
    if (Item->IsDirectory) FFolders.emplace(Item->MFTNumber.Address(), Item);
}

void TOriginalPath::Clear() {
  FFolders = std::unordered_map<int64_t, PItemInfo>();
  FRoot = -1;
  std::lock_guard<std::mutex> Guard(FKeptLock);
  FKept = std::unordered_map<uint64_t, std::string>();
  FKeptBytes = 0;
}

bool TOriginalPath::ParentMatches(uint16_t ARecordSequence, bool AInUse, uint16_t ARefSequence) {
  if (AInUse) return ARecordSequence == ARefSequence;
  const uint16_t Raised = ARefSequence == 0        ? 0
                          : ARefSequence == 0xFFFF ? 1
                                                   : static_cast<uint16_t>(ARefSequence + 1);
  return ARecordSequence == Raised;
}

std::string TOriginalPath::LostFolder(int64_t ARecord) {
  return "$Lost folder (record " + std::to_string(ARecord) + ")";
}

const std::string& TOriginalPath::UnknownFolder() {
  static const std::string Unknown = "$Lost folder (unknown)";
  return Unknown;
}

std::vector<std::string> TOriginalPath::Folders(const TItemInfo& AItem) const {
  if (AItem.NameFrom == nfContent) return {UnknownFolder()};
  std::vector<std::string> Up; // from the file's folder upwards
  std::unordered_set<int64_t> Visited{AItem.MFTNumber.Address()};
  MFT_REF Parent = AItem.DirREF;
  for (;;) {
    const int64_t Record = Parent.Address();
    if (Record == FRoot) break;
    const auto Found = FFolders.find(Record);
    // A record that is no folder now, was taken by another folder, or that the scan
    // could not read: the chain ends there.
    if (Found == FFolders.end() || Up.size() >= MaxDepth || !Visited.insert(Record).second ||
        !ParentMatches(Found->second->Sequence, !Found->second->IsDeleted, Parent.Number())) {
      Up.push_back(LostFolder(Record));
      break;
    }
    Up.push_back(Found->second->Name);
    Parent = Found->second->DirREF;
  }
  std::reverse(Up.begin(), Up.end());
  return Up;
}

std::string TOriginalPath::Join(const std::vector<std::string>& AFolders) {
  if (AFolders.empty()) return "/";
  std::string Path;
  for (const std::string& F : AFolders)
    Path += '/' + F;
  return Path;
}

std::string TOriginalPath::Path(const TItemInfo& AItem) const {
  // The walk starts with the item's own record visited, which ends a loop through it;
  // for a record that is no folder that cannot happen, so files with the same parent
  // reference share one path.
  if (AItem.NameFrom == nfContent || AItem.IsDirectory ||
      FFolders.count(AItem.MFTNumber.Address()) != 0)
    return Join(Folders(AItem));
  const auto Parent = static_cast<uint64_t>(AItem.DirREF.Value);
  {
    std::lock_guard<std::mutex> Guard(FKeptLock);
    const auto Kept = FKept.find(Parent);
    if (Kept != FKept.end()) return Kept->second;
  }
  std::string Made = Join(Folders(AItem));
  std::lock_guard<std::mutex> Guard(FKeptLock);
  if (FKeptBytes + Made.size() <= MaxKeptBytes && FKept.emplace(Parent, Made).second)
    FKeptBytes += Made.size();
  return Made;
}
