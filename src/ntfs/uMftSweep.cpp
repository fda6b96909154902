#include "uMftSweep.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <vector>

TMftSweep::TMftSweep(TVolumeRef AVolume, int64_t ABlockBytes) : FVolume(std::move(AVolume)) {
  const int64_t RecordSize = FVolume->MFTRecordSize;
  FRecordsPerBlock = RecordSize > 0 ? std::max<int64_t>(1, ABlockBytes / RecordSize) : 1;
}

bool TMftSweep::Run(const std::function<bool(int64_t, const TRecordView&)>& AVisit) {
  const PNTFSVolume V = FVolume.Get();
  const int64_t Count = V->MFTRecordCount;
  const uint32_t RecordSize = V->MFTRecordSize;
  if (Count <= 0 || RecordSize == 0 || !V->MFTDataStream) return true;
  const IStreamExPtr Mft = V->MFTDataStream;
  const size_t BlockBytes = static_cast<size_t>(FRecordsPerBlock) * RecordSize;
  std::vector<uint8_t> Blocks[2] = {std::vector<uint8_t>(BlockBytes),
                                    std::vector<uint8_t>(BlockBytes)};

  // Reads the records from AFirst into ABlock; what the MFT does not deliver (a source
  // cut short) reads as zeros, which no record is.
  auto ReadBlock = [Mft, Count, RecordSize, this](int64_t AFirst, std::vector<uint8_t>* ABlock) {
    const int64_t Records = std::min(FRecordsPerBlock, Count - AFirst);
    const int64_t Bytes = Records * RecordSize;
    const int64_t Got = std::max<int64_t>(
        Mft->ReadThrough(AFirst * static_cast<int64_t>(RecordSize), Bytes, ABlock->data()), 0);
    if (Got < Bytes) std::memset(ABlock->data() + Got, 0, static_cast<size_t>(Bytes - Got));
    return Records;
  };

  TRecordView View;
  std::future<int64_t> Next = std::async(std::launch::async, ReadBlock, 0, &Blocks[0]);
  for (int64_t First = 0, Turn = 0; First < Count; ++Turn) {
    const int64_t Records = Next.get();
    std::vector<uint8_t>& Block = Blocks[Turn % 2];
    const int64_t After = First + Records;
    if (After < Count)
      Next = std::async(std::launch::async, ReadBlock, After, &Blocks[(Turn + 1) % 2]);
    for (int64_t I = 0; I < Records; ++I) {
      uint8_t* Record = Block.data() + I * RecordSize;
      NTFSApplyUpdateSequence(V, Record);
      View.Parse(Record, RecordSize);
      if (!AVisit(First + I, View)) {
        // The read under way must end before its buffer goes.
        if (Next.valid()) Next.wait();
        return false;
      }
    }
    First = After;
  }
  return true;
}
