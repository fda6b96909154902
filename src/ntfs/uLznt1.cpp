#include "uLznt1.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint16_t ChunkCompressed = 0x8000;
constexpr uint16_t ChunkSizeMask = 0x0FFF;

// One compressed chunk's data into AOut (at most AOutSize bytes, itself at most a
// chunk). Answers the bytes produced, or -1 for a token that breaks the format.
int64_t DecodeChunk(const uint8_t* AIn, size_t AInSize, uint8_t* AOut, size_t AOutSize) {
  size_t In = 0, Out = 0;
  while (In < AInSize) {
    const uint8_t Flags = AIn[In++];
    for (int Bit = 0; Bit < 8 && In < AInSize; ++Bit) {
      if (!(Flags & (1u << Bit))) {
        // A literal past the room there is: the chunk claims more than a chunk holds.
        if (Out >= AOutSize) return -1;
        AOut[Out++] = AIn[In++];
        continue;
      }
      if (AInSize - In < 2) return -1;
      const uint16_t Token = static_cast<uint16_t>(AIn[In] | (AIn[In + 1] << 8));
      In += 2;
      // The further into the chunk, the more bits the offset takes from the length:
      // 4 bits of offset for the first 16 bytes, 12 at the end of a 4096-byte chunk.
      unsigned LengthBits = 12;
      for (size_t P = Out - 1; Out > 0 && P >= 0x10; P >>= 1)
        --LengthBits;
      const size_t Back = (Token >> LengthBits) + 1u;
      const size_t Length = (Token & ((1u << LengthBits) - 1)) + 3u;
      if (Back > Out || Length > AOutSize - Out) return -1;
      // Byte by byte: a reference may overlap the bytes it makes (a run of one byte).
      for (size_t K = 0; K < Length; ++K, ++Out)
        AOut[Out] = AOut[Out - Back];
    }
  }
  return static_cast<int64_t>(Out);
}
} // namespace

TLznt1Result Lznt1Decompress(const uint8_t* AIn, size_t AInSize, uint8_t* AOut, size_t AOutSize) {
  TLznt1Result Result;
  if (!AOut) return Result;
  if (!AIn) AInSize = 0;
  size_t In = 0, Out = 0;
  while (Out < AOutSize) {
    // A header cut off by the end of the input is the end of the data, as a 0 is.
    if (AInSize - In < 2) break;
    const uint16_t Header = static_cast<uint16_t>(AIn[In] | (AIn[In + 1] << 8));
    if (Header == 0) break;
    const size_t DataSize = (Header & ChunkSizeMask) + 1u;
    In += 2;
    if (DataSize > AInSize - In) {
      Result.Damaged = true;
      break;
    }
    // The chunk before this one ended short: its slot is filled up with zeros.
    const size_t Slot = std::min(LZNT1_CHUNK_SIZE, AOutSize - Out);
    const bool Compressed = (Header & ChunkCompressed) != 0;
    int64_t Made;
    if (Compressed && Slot < LZNT1_CHUNK_SIZE) {
      // The output ends inside this chunk: decoded whole, then cut, so that a chunk is
      // judged by the format alone.
      uint8_t Whole[LZNT1_CHUNK_SIZE];
      Made = DecodeChunk(AIn + In, DataSize, Whole, LZNT1_CHUNK_SIZE);
      if (Made > 0) {
        Made = std::min<int64_t>(Made, static_cast<int64_t>(Slot));
        std::memcpy(AOut + Out, Whole, static_cast<size_t>(Made));
      }
    } else if (Compressed) {
      Made = DecodeChunk(AIn + In, DataSize, AOut + Out, Slot);
    } else {
      // Stored as it is; more bytes than the room left mean the output is full.
      Made = static_cast<int64_t>(std::min(DataSize, Slot));
      std::memcpy(AOut + Out, AIn + In, static_cast<size_t>(Made));
    }
    if (Made < 0) {
      Result.Damaged = true;
      break;
    }
    In += DataSize;
    Result.Size = Out + static_cast<size_t>(Made);
    std::memset(AOut + Result.Size, 0, Slot - static_cast<size_t>(Made));
    Out += Slot;
  }
  std::memset(AOut + Result.Size, 0, AOutSize - Result.Size);
  return Result;
}
