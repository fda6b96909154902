#pragma once
// Every record of the MFT, read once and in order: the MFT is read in large blocks, each
// block's records given their update sequence and parsed in place, by a second thread
// and, whenever it is ahead of the visit, by the visiting thread too.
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
