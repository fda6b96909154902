#include "uMftSweep.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// Blocks in turn: while the records of one are visited, the others are read and parsed.
// Four let both threads read ahead while the visit is at the first; each costs a block.
constexpr int SlotCount = 4;

// One block of records and their views. Whichever thread is free reads and parses it;
// the visit takes the blocks in order.
struct TSlot {
  std::vector<uint8_t> Bytes;
  // Their vectors keep their room from block to block.
  std::vector<TRecordView> Views;
  int64_t Block = -1; // the block it holds, or is being filled with
  int64_t Records = 0;
  enum class TState { Free, Filling, Ready } State = TState::Free;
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
  const int64_t Blocks = (Count + Block - 1) / Block;
  const auto PerBlock = static_cast<size_t>(Block);

  TSlot Slots[SlotCount];
  for (TSlot& S : Slots) {
    S.Bytes.resize(PerBlock * RecordSize);
    S.Views.resize(PerBlock);
  }
  std::mutex Lock;
  std::condition_variable Changed;
  int64_t NextFill = 0; // the first block no thread has taken yet
  bool Stop = false;
  std::exception_ptr ReadFailure;

  // Under the lock: takes the next block to fill when its slot is free, else -1.
  auto Take = [&]() -> int64_t {
    if (NextFill >= Blocks) return -1;
    TSlot& Slot = Slots[NextFill % SlotCount];
    if (Slot.State != TSlot::TState::Free) return -1;
    Slot.State = TSlot::TState::Filling;
    Slot.Block = NextFill;
    return NextFill++;
  };
  // Reads the block's records and parses them; what the MFT does not deliver (a source
  // cut short) reads as zeros, which no record is.
  auto Fill = [&](int64_t ABlock) {
    TSlot& Slot = Slots[ABlock % SlotCount];
    const int64_t First = ABlock * Block;
    const int64_t Records = std::min(Block, Count - First);
    const int64_t Bytes = Records * RecordSize;
    const int64_t Got = std::max<int64_t>(
        Mft->ReadThrough(First * static_cast<int64_t>(RecordSize), Bytes, Slot.Bytes.data()), 0);
    if (Got < Bytes) std::memset(Slot.Bytes.data() + Got, 0, static_cast<size_t>(Bytes - Got));
    for (int64_t I = 0; I < Records; ++I) {
      uint8_t* Record = Slot.Bytes.data() + I * RecordSize;
      NTFSApplyUpdateSequence(V, Record);
      Slot.Views[static_cast<size_t>(I)].Parse(Record, RecordSize);
    }
    Slot.Records = Records;
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Slot.State = TSlot::TState::Ready;
    }
    Changed.notify_all();
  };

  std::thread Reader([&] {
    try {
      for (;;) {
        int64_t Mine = -1;
        {
          std::unique_lock<std::mutex> Guard(Lock);
          Changed.wait(Guard, [&] { return Stop || NextFill >= Blocks || (Mine = Take()) >= 0; });
          if (Mine < 0) return;
        }
        Fill(Mine);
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

  try {
    for (int64_t B = 0; B < Blocks; ++B) {
      TSlot& Slot = Slots[B % SlotCount];
      // While the reader is still at this block, this thread reads ahead itself: reading
      // is the larger half of the work.
      bool Ready = false;
      for (;;) {
        int64_t Mine = -1;
        {
          std::unique_lock<std::mutex> Guard(Lock);
          auto Here = [&] { return Slot.Block == B && Slot.State == TSlot::TState::Ready; };
          Changed.wait(Guard, [&] { return Stop || Here() || (Mine = Take()) >= 0; });
          Ready = Here();
        }
        if (Mine < 0) break;
        Fill(Mine);
      }
      if (!Ready) break; // the reader failed
      for (int64_t I = 0; I < Slot.Records; ++I)
        if (!AVisit(B * Block + I, Slot.Views[static_cast<size_t>(I)])) {
          Finish();
          return false;
        }
      {
        std::lock_guard<std::mutex> Guard(Lock);
        Slot.State = TSlot::TState::Free;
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
