/*
 * Implements the stream factory and the out-of-line reads: the memory stream copying its buffer,
 * the slice's size, the serialised reader loop and the helper that repeats short reads.
 */
#include "uStreamEx.h"

#include <algorithm>
#include <cstring>

#include "uException.h"

TMemoryStreamEx::TMemoryStreamEx(const void* AData, int32_t ADataSize)
    : FData(MemoryEx::AllocMem(ADataSize)) {
  // A null AData leaves the copy zero-filled; a size of zero or less gives an empty stream.
  if (!FData.Empty() && AData) std::memcpy(FData.Ptr, AData, static_cast<size_t>(FData.Size));
}

TMemoryStreamEx::~TMemoryStreamEx() {
  MemoryEx::FreeMem(FData);
}

int64_t TMemoryStreamEx::Read(int64_t APos, int64_t ASize, void* ADest) {
  // Example: a 10-byte stream read at 4 for 100 bytes copies 6 and answers 6.
  if (APos < 0 || ASize <= 0 || APos >= FData.Size) return 0;
  // Clipped without adding APos + ASize, which overflows for "read the rest" sizes.
  const int64_t Count = std::min<int64_t>(ASize, FData.Size - APos);
  std::memcpy(ADest, FData.Ptr + APos, static_cast<size_t>(Count));
  return Count;
}

IStreamExPtr StreamEx::Null() {
  static const IStreamExPtr Instance = std::make_shared<TNullStreamEx>();
  return Instance;
}

IStreamExPtr StreamEx::GetMemoryStream(const void* AData, int32_t ADataSize) {
  return std::make_shared<TMemoryStreamEx>(AData, ADataSize);
}

int64_t StreamEx::ReadFully(IStreamEx& AStream, int64_t APos, int64_t ASize, void* ADest) {
  auto Dest = static_cast<uint8_t*>(ADest);
  int64_t Done = 0;
  while (Done < ASize) {
    const int64_t Count = AStream.Read(APos + Done, ASize - Done, Dest + Done);
    // Stops on a read that fails or delivers nothing, so a stream shorter than asked ends the loop
    // instead of spinning.
    if (Count <= 0 || Count > ASize - Done) break;
    Done += Count;
  }
  return Done;
}

IStreamExPtr StreamEx::GetProxyStream(IStreamExPtr AStream, int64_t AOffset) {
  if (!AStream) throw Exception("GetProxyStream: Source stream cannot be null.");
  // An offset equal to the size is allowed and gives an empty proxy.
  if (AOffset < 0 || AOffset > AStream->Size())
    throw Exception("GetProxyStream: Incorrect offset value.");
  return std::make_shared<TProxyStreamEx>(std::move(AStream), AOffset);
}

int64_t TSliceStreamEx::Size() {
  const int64_t Below = FStream->Size();
  // Example: 100 bytes below, offset 40, length 100 gives 60; offset 120 gives 0.
  if (Below <= FOffset) return 0;
  return std::min(FLength, Below - FOffset);
}

int64_t TSerialStreamEx::Read(int64_t APos, int64_t ASize, void* ADest) {
  if (APos < 0 || ASize <= 0 || APos >= FSize) return 0;
  const int64_t Want = std::min(ASize, FSize - APos);
  auto Dest = static_cast<uint8_t*>(ADest);
  // The lock is taken after clipping and held for the whole loop, so one call's pieces are never
  // interleaved with another thread's reads.
  std::lock_guard<std::mutex> Lock(FMutex);
  int64_t Done = 0;
  while (Done < Want) {
    const int64_t Got = FReader(APos + Done, static_cast<size_t>(Want - Done), Dest + Done);
    if (Got <= 0 || Got > Want - Done) break;
    Done += Got;
  }
  return Done;
}

IStreamExPtr StreamEx::GetSliceStream(IStreamExPtr AStream, int64_t AOffset, int64_t ALength) {
  if (!AStream) throw Exception("GetSliceStream: Source stream cannot be null.");
  int64_t End;
  // __builtin_add_overflow computes the end and reports overflow, so offset plus length must fit
  // in int64_t.
  if (AOffset < 0 || ALength < 0 || __builtin_add_overflow(AOffset, ALength, &End))
    throw Exception("GetSliceStream: Incorrect offset or length.");
  return std::make_shared<TSliceStreamEx>(std::move(AStream), AOffset, ALength);
}
