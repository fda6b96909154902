#pragma once
// LZNT1, the compression NTFS uses for the units of a compressed attribute: a series
// of chunks, each of which decodes to at most 4096 bytes. The input is whatever the
// clusters of a unit hold, so it is treated as hostile.
#include <cstddef>
#include <cstdint>

constexpr size_t LZNT1_CHUNK_SIZE = 4096;

struct TLznt1Result {
  size_t Size = 0;      // bytes decoded before the end of the data or the damage
  bool Damaged = false; // a chunk broke the format; everything from it on is zeros
};

// Decodes AIn into AOut, which takes at most AOutSize bytes; every byte of AOut past
// the answered size is zeroed. Decoding ends at a chunk header 0, at the end of the
// input or when AOut is full. A chunk that decodes short of 4096 bytes is padded
// with zeros when another chunk follows it, so that each chunk keeps its place.
TLznt1Result Lznt1Decompress(const uint8_t* AIn, size_t AInSize, uint8_t* AOut, size_t AOutSize);
