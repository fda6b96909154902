#include "uMftSweep.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// The share of each block's records (in percent) that the reader parses too: reading a
// block costs about as much as parsing its records, and visiting them about as much
// again, so this keeps both threads about equally busy.
constexpr int64_t ReaderShare = 40;
// Blocks in turn: the reader fills one while the records of the other are visited.
// More let the reader run further ahead, which measured no faster and costs a MiB each.
constexpr int SlotCount = 2;

// One block of records and their views; the reader fills it while the visitor is at
// the other one.
struct TSlot {
  std::vector<uint8_t> Bytes;
  // The views of the records the reader parses; their vectors keep their room from
  // block to block.
  std::vector<TRecordView> Views;
  int64_t First = 0;
  int64_t Records = 0;
  int64_t Parsed = 0; // the first ones, parsed by the reader
  bool Ready = false;
};
} // namespace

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
  // A small MFT needs no room beyond its own size.
  const int64_t Block = std::min(FRecordsPerBlock, Count);
  const auto PerBlock = static_cast<size_t>(Block);

  TSlot Slots[SlotCount];
  for (TSlot& S : Slots) {
    S.Bytes.resize(PerBlock * RecordSize);
    S.Views.resize(static_cast<size_t>(Block * ReaderShare / 100));
  }
  std::mutex Lock;
  std::condition_variable Changed;
  bool Stop = false;
  std::exception_ptr ReadFailure;

  auto Prepare = [V, RecordSize](TSlot& ASlot, int64_t AIndex, TRecordView& AView) {
    uint8_t* Record = ASlot.Bytes.data() + AIndex * RecordSize;
    NTFSApplyUpdateSequence(V, Record);
    AView.Parse(Record, RecordSize);
  };
  // Reads the records from AFirst into ASlot and parses the reader's share; what the MFT does not
  // deliver (a source cut short) reads as zeros, which no record is.
  auto Fill = [&](TSlot& ASlot, int64_t AFirst) {
    const int64_t Records = std::min(Block, Count - AFirst);
    const int64_t Bytes = Records * RecordSize;
    const int64_t Got = std::max<int64_t>(
        Mft->ReadThrough(AFirst * static_cast<int64_t>(RecordSize), Bytes, ASlot.Bytes.data()), 0);
    if (Got < Bytes) std::memset(ASlot.Bytes.data() + Got, 0, static_cast<size_t>(Bytes - Got));
    const int64_t Parsed = Records * ReaderShare / 100;
    for (int64_t I = 0; I < Parsed; ++I)
      Prepare(ASlot, I, ASlot.Views[static_cast<size_t>(I)]);
    ASlot.First = AFirst;
    ASlot.Records = Records;
    ASlot.Parsed = Parsed;
  };

  std::thread Reader([&] {
    try {
      for (int64_t First = 0, Turn = 0; First < Count; First += Block, ++Turn) {
        TSlot& Slot = Slots[Turn % SlotCount];
        {
          std::unique_lock<std::mutex> Guard(Lock);
          Changed.wait(Guard, [&] { return Stop || !Slot.Ready; });
          if (Stop) return;
        }
        Fill(Slot, First);
        {
          std::lock_guard<std::mutex> Guard(Lock);
          Slot.Ready = true;
        }
        Changed.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> Guard(Lock);
      ReadFailure = std::current_exception();
      Stop = true;
      Changed.notify_all();
    }
  });
  // The reader must be done with the slots before they go, however the visit ends.
  auto Finish = [&] {
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Stop = true;
    }
    Changed.notify_all();
    Reader.join();
  };

  TRecordView Own; // the view of the records this thread parses itself
  try {
    for (int64_t First = 0, Turn = 0; First < Count; First += Block, ++Turn) {
      TSlot& Slot = Slots[Turn % SlotCount];
      {
        std::unique_lock<std::mutex> Guard(Lock);
        Changed.wait(Guard, [&] { return Stop || Slot.Ready; });
        if (!Slot.Ready) break; // the reader failed
      }
      for (int64_t I = 0; I < Slot.Records; ++I) {
        const bool Parsed = I < Slot.Parsed;
        if (!Parsed) Prepare(Slot, I, Own);
        if (!AVisit(Slot.First + I, Parsed ? Slot.Views[static_cast<size_t>(I)] : Own)) {
          Finish();
          return false;
        }
      }
      {
        std::lock_guard<std::mutex> Guard(Lock);
        Slot.Ready = false;
      }
      Changed.notify_all();
    }
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
  if (ReadFailure) std::rethrow_exception(ReadFailure);
  return true;
}
