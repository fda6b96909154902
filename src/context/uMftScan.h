#pragma once
// The scan of one volume: the sweep of its MFT (the deleted messages and contacts and
// every record's claim on clusters), the analysis of how much of each file later
// files have taken, and the groups the explorer shows.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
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
  // A group in the tree for each (group object, mask), each holding the files found whose
  // names match its mask.
  bool BuildGroups(const std::vector<std::pair<PItemInfo, std::string>>& AGroups);

  // "*" and "?" wildcards, ASCII letters in either case.
  static bool MatchesMask(const std::string& AName, const std::string& AMask);

private:
  // An extension record, kept by the base record it names until that one is complete.
  struct TExtension {
    int64_t Number = 0;
    uint16_t BaseSequence = 0; // the base record's sequence number it names
    bool HasName = false;
    bool Used = false; // its base's list named it
    TNameCopy Name;
    std::vector<TAttributeCopy> Attributes; // non-resident ones, and resident $DATA
  };
  // A base record that cannot be settled while the sweep passes it: one with an
  // attribute list (its extension records may come later), or a deleted file with
  // data and no name (named after the sweep, or from its content).
  struct TPending {
    int64_t Number = 0;
    uint16_t Sequence = 0;
    bool InUse = false;
    bool IsDirectory = false;
    bool HasName = false;
    TNameCopy Name;
    TStandardTimes Times;
    std::vector<TAttributeCopy> Attributes;
    std::vector<uint8_t> List;
    std::vector<uint8_t> Head; // the first bytes of resident data
  };
  // A deleted file's data, for the extents that extension records outside its list hold.
  // One is kept for every such file, so its name (mostly none) lies in a pool.
  struct TKeptData {
    PItemInfo Item;
    uint32_t NameAt = 0; // in FKeptNames: the $DATA attribute's name, UTF-16LE
    uint32_t NameBytes = 0;
  };

  static TPending PendingOf(int64_t ANumber, const TRecordView& AView);
  void Visit(int64_t ANumber, const TRecordView& AView);
  void Complete(TPending& ARecord);
  void MergeUnlisted(const TKeptData& AKept);
  void NameNameless();
  PItemInfo Keep(int64_t ANumber, uint16_t ASequence, bool AInUse, bool AIsDirectory,
                 const TNameCopy& AName, TNameFrom AFrom, const TStandardTimes& ATimes);
  void Claim(const TAttributeView& AAttribute, const void* AOwner, int64_t ADate);
  // Keeps the runs of a file's data for the analysis and the recovery.
  void KeepRuns(PItemInfo AItem, const std::vector<TAttributeView>& AExtents);
  // The extension records that name ARecord as it was while in use (its sequence less
  // one) and that its list does not name.
  std::vector<TExtension*> Unlisted(int64_t ARecord, uint16_t ASequence);
  // AListed in VCN order, with the extents of AUnlisted of the same attribute placed
  // where AListed leaves VCNs uncovered.
  static std::vector<TAttributeView> WithUnlisted(std::vector<TAttributeView> AListed,
                                                  const std::vector<TExtension*>& AUnlisted);
  std::string MadeUpName(const TPending& ARecord, bool& AIsContact);

  TVolumeRef FVolume;
  TDriveMap& FMap;
  TScanStore& FStore;
  IMFTRunListPtr FRuns;
  std::unordered_map<int64_t, std::vector<TExtension>> FExtensions;
  std::vector<TPending> FPending;
  std::vector<TPending> FNameless;
  std::vector<TKeptData> FKeptData;
  std::string FKeptNames;
  std::vector<int64_t> FDirectories;
};
