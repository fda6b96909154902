#pragma once
// SHA-256 of the files a recovery writes, taken on a thread of its own: the copy of the
// next file need not wait for the hash (and what is done with it) of the one before.
// Files are hashed in the order they are handed over, and what each one's digest is
// for runs in that order too, on the queue's thread.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class THashQueue {
public:
  using TDone = std::function<void(const std::string& ASha256)>;

  THashQueue();
  // Everything handed over is hashed and done first.
  ~THashQueue();
  THashQueue(const THashQueue&) = delete;
  THashQueue& operator=(const THashQueue&) = delete;

  // The next bytes of the file being written; waits while much is still to be hashed.
  void Update(const void* AData, size_t ASize);
  // The file is whole: ADone gets the digest of every byte handed over since the last
  // End or Drop.
  void End(TDone ADone);
  // The bytes handed over since the last End or Drop are no file after all.
  void Drop();
  // Returns once every ADone handed over has run; raises what one of them raised first.
  void Wait();

private:
  // Bytes of one file: a part (more follow), or its end.
  struct TJob {
    std::vector<uint8_t> Bytes;
    bool Last = false;
    bool Dropped = false;
    TDone Done;
  };
  void Push(TJob&& AJob);
  void Work();

  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TJob> FQueue;
  size_t FQueuedBytes = 0;
  bool FBusy = false; // the thread is at a job taken off the queue
  bool FStop = false;
  std::exception_ptr FFailure;
  std::vector<std::vector<uint8_t>> FSpare; // room of jobs done, for the next ones
  TJob FFilling;                            // the bytes of the current file not yet handed over
  bool FPartsGone = false;                  // some of the current file's bytes are already queued
  std::thread FThread;
};
