#pragma once
#include <cstdint>
#include <functional>
#include <string>

using TMemPtr = uint8_t*;

// A plain block handle: copying it does not copy or free the block; whoever
// holds the copy passed to FreeMem releases it.
struct TMem {
  TMemPtr Ptr = nullptr;
  int32_t Size = 0;
  bool Empty() const { return Ptr == nullptr || Size <= 0; }
};

// Counted memory blocks. Every block the engine holds goes through here so that
// a leak shows up as a non-zero count at program end.
class MemoryEx {
public:
  using TMessageHook = std::function<void(const std::string& ACaption, const std::string& AText)>;

  static TMem AllocMem(int32_t ASize);
  static void FreeMem(TMem& AData);
  static void ResizeMem(TMem& AData, int32_t ASize);
  // Shows "Memory leak: N" when blocks are still held.
  static void CheckMemoryLeak();
  static int64_t AllocatedBytes();
  // The GUI routes the warning box through this; without a hook it goes to stderr.
  static void SetMessageHook(TMessageHook AHook);
};

// Owns one block for a scope, so early returns and exceptions free it too.
class TMemHolder {
public:
  TMemHolder() = default;
  explicit TMemHolder(int32_t ASize) : FMem(MemoryEx::AllocMem(ASize)) {}
  ~TMemHolder() { MemoryEx::FreeMem(FMem); }
  TMemHolder(const TMemHolder&) = delete;
  TMemHolder& operator=(const TMemHolder&) = delete;
  TMemHolder(TMemHolder&& AOther) noexcept : FMem(AOther.FMem) { AOther.FMem = TMem{}; }
  TMemHolder& operator=(TMemHolder&& AOther) noexcept {
    if (this != &AOther) {
      MemoryEx::FreeMem(FMem);
      FMem = AOther.FMem;
      AOther.FMem = TMem{};
    }
    return *this;
  }
  TMemPtr Ptr() const { return FMem.Ptr; }
  int32_t Size() const { return FMem.Size; }
  TMem& Mem() { return FMem; }

private:
  TMem FMem;
};
