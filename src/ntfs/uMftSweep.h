#pragma once
// Every record of the MFT, read once and in order: the MFT is read in large blocks,
// the next block on a second thread while the records of this one are parsed in place.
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
  bool Run(const std::function<bool(int64_t ANumber, const TRecordView& AView)>& AVisit);

private:
  TVolumeRef FVolume;
  int64_t FRecordsPerBlock;
};
