/*
 * Allocates, resizes and frees the counted blocks, keeping a running byte total that
 * CheckMemoryLeak reports when it is non-zero.
 */
#include "uMemoryEx.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

namespace {
// Rises in AllocMem and ResizeMem, falls in FreeMem and ResizeMem.
int64_t GAllocatedBytes = 0;
MemoryEx::TMessageHook& MessageHook() {
  // A function-local static, so it is constructed on first use, whatever order other statics start
  // in.
  static MemoryEx::TMessageHook Hook;
  return Hook;
}
} // namespace

TMem MemoryEx::AllocMem(int32_t ASize) {
  TMem Result;
  if (ASize <= 0) return Result;
  // calloc zero-fills the block; a size of zero or less has already answered an empty handle
  // without touching the count.
  Result.Ptr = static_cast<TMemPtr>(std::calloc(static_cast<size_t>(ASize), 1));
  if (!Result.Ptr) throw std::bad_alloc();
  Result.Size = ASize;
  GAllocatedBytes += ASize;
  return Result;
}

void MemoryEx::FreeMem(TMem& AData) {
  if (AData.Empty()) return;
  GAllocatedBytes -= AData.Size;
  std::free(AData.Ptr);
  AData = TMem{};
}

void MemoryEx::ResizeMem(TMem& AData, int32_t ASize) {
  if (ASize <= 0) {
    FreeMem(AData);
    return;
  }
  if (AData.Empty()) {
    AData = AllocMem(ASize);
    return;
  }
  // Content is kept up to the smaller size; bytes added at the end are not cleared.
  auto P = static_cast<TMemPtr>(std::realloc(AData.Ptr, static_cast<size_t>(ASize)));
  if (!P) throw std::bad_alloc();
  // The count changes only after realloc succeeds, so a failure leaves the old block and the total
  // as they were.
  GAllocatedBytes -= AData.Size;
  AData.Ptr = P;
  AData.Size = ASize;
  GAllocatedBytes += ASize;
}

void MemoryEx::CheckMemoryLeak() {
  if (GAllocatedBytes == 0) return;
  const std::string Text = "Memory leak: " + std::to_string(GAllocatedBytes);
  if (MessageHook())
    MessageHook()("Warning", Text);
  else
    std::cerr << "Warning: " << Text << std::endl;
}

int64_t MemoryEx::AllocatedBytes() {
  return GAllocatedBytes;
}

void MemoryEx::SetMessageHook(TMessageHook AHook) {
  MessageHook() = std::move(AHook);
}
