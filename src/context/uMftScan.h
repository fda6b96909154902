#pragma once
// The scan of one volume: the sweep of its MFT (the deleted messages and contacts and
// every record's claim on clusters), the analysis of how much of each file later
// files have taken, and the groups the explorer shows.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ntfs/uDriveMap.h"
#include "ntfs/uNTFSNode.h"
#include "ntfs/uRecordView.h"
#include "uScanItems.h"

class TMftScan {
public:
  TMftScan(TVolumeRef AVolume, TDriveMap& AMap, TScanStore& AStore);

  // Each answers false when the user canceled it.
  bool Sweep();
  bool Analyze();
  // A group of AStore's roots with the found files whose names match AMask.
  bool BuildGroup(PItemInfo AGroup, const std::string& AMask);

  // "*" and "?" wildcards, ASCII letters in either case.
  static bool MatchesMask(const std::string& AName, const std::string& AMask);

private:
  // An extension record, kept by the base record it names until that one is complete.
  struct TExtension {
    int64_t Number = 0;
    bool HasName = false;
    TNameCopy Name;
    std::vector<TAttributeCopy> Attributes; // non-resident ones, and resident $DATA
  };
  // A base record with an attribute list: complete only once the sweep has met the
  // extension records the list names.
  struct TListed {
    int64_t Number = 0;
    bool InUse = false;
    bool IsDirectory = false;
    bool HasName = false;
    TNameCopy Name;
    std::vector<TAttributeCopy> Attributes;
    std::vector<uint8_t> List;
  };

  void Visit(int64_t ANumber, const TRecordView& AView);
  void Complete(const TListed& ARecord);
  PItemInfo Keep(int64_t ANumber, bool AInUse, bool AIsDirectory, const TNameCopy& AName);
  void Claim(const TAttributeView& AAttribute, const void* AOwner, int64_t ADate);
  // Keeps the runs of a file's data for the analysis.
  void KeepRuns(PItemInfo AItem, const std::vector<TAttributeView>& AExtents);

  TVolumeRef FVolume;
  TDriveMap& FMap;
  TScanStore& FStore;
  IMFTRunListPtr FRuns;
  std::unordered_map<int64_t, std::vector<TExtension>> FExtensions;
  std::vector<TListed> FListed;
};
