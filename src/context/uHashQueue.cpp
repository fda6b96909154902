#include "uHashQueue.h"

#include <algorithm>
#include <utility>

#include "uRecoveryReport.h"

namespace {
// Parts handed over at once: large files go in pieces of this size.
constexpr size_t PartBytes = 1 << 20;
// Waiting beyond this much keeps the memory of a recovery small whatever it copies.
constexpr size_t MaxQueuedBytes = 4 << 20;
// The thread is woken for a batch of small files rather than for each of them.
constexpr size_t WakeJobs = 64;
// The room of small files' jobs is used again; a few, so that it costs little memory.
constexpr size_t SpareBytes = 64 << 10;
constexpr size_t Spares = 16;
} // namespace

THashQueue::THashQueue() : FThread([this] { Work(); }) {}

THashQueue::~THashQueue() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FStop = true;
  }
  FChanged.notify_all();
  FThread.join();
}

void THashQueue::Push(TJob&& AJob) {
  std::unique_lock<std::mutex> Guard(FLock);
  const auto Room = [this] { return FQueuedBytes < MaxQueuedBytes || FFailure; };
  if (!Room()) {
    FChanged.notify_all();
    FChanged.wait(Guard, Room);
  }
  FQueuedBytes += AJob.Bytes.size();
  FQueue.push_back(std::move(AJob));
  const bool Wake = FQueue.size() >= WakeJobs || FQueuedBytes >= PartBytes;
  if (FFilling.Bytes.capacity() == 0 && !FSpare.empty()) {
    FFilling.Bytes = std::move(FSpare.back());
    FSpare.pop_back();
  }
  Guard.unlock();
  if (Wake) FChanged.notify_all();
}

void THashQueue::Update(const void* AData, size_t ASize) {
  auto P = static_cast<const uint8_t*>(AData);
  while (ASize > 0) {
    const size_t Take = std::min(ASize, PartBytes - std::min(PartBytes, FFilling.Bytes.size()));
    FFilling.Bytes.insert(FFilling.Bytes.end(), P, P + Take);
    P += Take;
    ASize -= Take;
    if (FFilling.Bytes.size() >= PartBytes) {
      TJob Part;
      Part.Bytes = std::move(FFilling.Bytes);
      FFilling.Bytes.clear();
      Push(std::move(Part));
      FPartsGone = true;
    }
  }
}

void THashQueue::End(TDone ADone) {
  TJob Job;
  Job.Bytes = std::move(FFilling.Bytes);
  FFilling.Bytes.clear();
  Job.Last = true;
  Job.Done = std::move(ADone);
  FPartsGone = false;
  Push(std::move(Job));
}

void THashQueue::Drop() {
  FFilling.Bytes.clear();
  if (!FPartsGone) return;
  FPartsGone = false;
  TJob Job;
  Job.Last = true;
  Job.Dropped = true;
  Push(std::move(Job));
}

void THashQueue::Wait() {
  std::unique_lock<std::mutex> Guard(FLock);
  FChanged.notify_all();
  FChanged.wait(Guard, [this] { return FQueue.empty() && !FBusy; });
  if (FFailure) std::rethrow_exception(std::exchange(FFailure, nullptr));
}

void THashQueue::Work() {
  TSha256 Hash;
  std::unique_lock<std::mutex> Guard(FLock);
  for (;;) {
    // Woken for a batch, or when somebody waits for the queue to empty.
    FChanged.wait(Guard, [this] { return !FQueue.empty() || FStop; });
    if (FQueue.empty()) return;
    TJob Job = std::move(FQueue.front());
    FQueue.pop_front();
    FBusy = true;
    Guard.unlock();
    try {
      if (Job.Dropped) {
        Hash.Restart();
      } else {
        Hash.Update(Job.Bytes.data(), Job.Bytes.size());
        if (Job.Last) {
          const std::string Digest = Hash.HexDigest();
          Hash.Restart();
          if (Job.Done) Job.Done(Digest);
        }
      }
    } catch (...) {
      Hash.Restart();
      Guard.lock();
      if (!FFailure) FFailure = std::current_exception();
      Guard.unlock();
    }
    Guard.lock();
    FQueuedBytes -= Job.Bytes.size();
    if (Job.Bytes.capacity() > 0 && Job.Bytes.capacity() <= SpareBytes && FSpare.size() < Spares) {
      Job.Bytes.clear();
      FSpare.push_back(std::move(Job.Bytes));
    }
    FBusy = false;
    // Those who wait for room or for the end hear of it.
    FChanged.notify_all();
  }
}
