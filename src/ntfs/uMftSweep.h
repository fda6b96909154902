#pragma once
// Every record of the MFT, read once and in order: the MFT is read in large blocks on a
// second thread, which also applies each record's update sequence and parses it in
// place, while the records of the block before are visited.
#include <cstdint>
#include <functional>

#include "uNTFSNode.h"
#include "uRecordView.h"

class TMftSweep {
public:
  static constexpr int64_t DefaultBlockBytes = 1 << 20;

  explicit TMftSweep(TVolumeRef AVolume, int64_t ABlockBytes = DefaultBlockBytes);

  // Hands each record, its update sequence applied, to AVisit with its number, from
  // record 0 to the last; records that are not records come too (with that status).
  // Stops early when AVisit answers false; answers whether every record was visited.
  // An exception from AVisit ends the sweep and is raised again here.
  bool Run(const std::function<bool(int64_t ANumber, const TRecordView& AView)>& AVisit);

private:
  TVolumeRef FVolume;
  int64_t FRecordsPerBlock;
};
