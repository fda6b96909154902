#pragma once
// Where a found file lived: its folders rebuilt, when asked, from the parent references
// of the names the scan kept. A parent is followed only while its record is still the
// folder the reference names; where the chain breaks, the path starts with a marked
// folder that says so.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "uScanItems.h"

class TOriginalPath {
public:
  // Deeper chains than NTFS paths can be are damage (or a loop the visited set missed).
  static constexpr size_t MaxDepth = 16384;

  // AItems: what a scan found, folders in use and deleted ones among them; ARootRecord:
  // the root folder's record, where every whole path ends.
  void Build(const std::vector<PItemInfo>& AItems, int64_t ARootRecord);
  void Clear();

  // The folders from the root down to the file's own; the first one is
  // "$Lost folder (record N)" when the chain breaks at record N, and
  // "$Lost folder (unknown)" for a file named from its content.
  std::vector<std::string> Folders(const TItemInfo& AItem) const;
  // The same as one path: "/" for the root, else "/A/B"; names as the disk gives them.
  // A file's path is its folder's: kept once made, for the next file in that folder
  // (any thread may ask).
  std::string Path(const TItemInfo& AItem) const;
  static std::string Join(const std::vector<std::string>& AFolders);

  // Whether a record with ARecordSequence (in use or not) is the folder a reference
  // with ARefSequence names: an in-use record must carry that sequence; a deleted one
  // had it raised once on deletion (0xFFFF wraps round to 1, 0 stays 0).
  static bool ParentMatches(uint16_t ARecordSequence, bool AInUse, uint16_t ARefSequence);
  static std::string LostFolder(int64_t ARecord);
  static const std::string& UnknownFolder();

private:
  // What the kept paths may take together: a crafted volume's chains of thousands of
  // folders would make paths of megabytes each.
  static constexpr size_t MaxKeptBytes = size_t(8) << 20;

  std::unordered_map<int64_t, PItemInfo> FFolders;
  int64_t FRoot = -1;
  mutable std::mutex FKeptLock;
  mutable std::unordered_map<uint64_t, std::string> FKept; // by the parent reference
  mutable size_t FKeptBytes = 0;
};
