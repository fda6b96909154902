#pragma once
// On-disk NTFS fields are little-endian and need not be aligned: read by copying.
#include <cstdint>
#include <cstring>

template <typename T> T ReadLE(const uint8_t* P) {
  T V;
  std::memcpy(&V, P, sizeof(T));
  return V;
}
