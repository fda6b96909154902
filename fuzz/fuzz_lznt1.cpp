// fuzz_lznt1: feeds arbitrary bytes to the LZNT1 decoder as the clusters of one
// compression unit. Damage may end the decoding early, but the decoder must never
// read or write outside its buffers, answer more than the room it had, leave a byte
// past its answer other than zero, or answer differently for the same input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ntfs/uLznt1.h"

namespace {

[[noreturn]] void Fail(const char* AWhat) {
  std::fprintf(stderr, "fuzz_lznt1: %s\n", AWhat);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return -1;
  // The first byte chooses the room: with its top bit a whole unit of 16 clusters of
  // 4 KiB; without, a small one that may end inside a chunk.
  const size_t Room = AData[0] & 0x80 ? 16 * 4096 : size_t(AData[0]) * 97 + 1;
  // Blocks of their exact sizes, so that AddressSanitizer sees a step past either end.
  const std::vector<uint8_t> In(AData + 1, AData + ASize);
  std::vector<uint8_t> Out(Room, 0xEE), Again(Room, 0x11);

  const TLznt1Result R = Lznt1Decompress(In.data(), In.size(), Out.data(), Out.size());
  if (R.Size > Room) Fail("answered more bytes than the room it had");
  for (size_t I = R.Size; I < Room; ++I)
    if (Out[I] != 0) Fail("a byte past the answer is not zero");
  const TLznt1Result R2 = Lznt1Decompress(In.data(), In.size(), Again.data(), Again.size());
  if (R2.Size != R.Size || R2.Damaged != R.Damaged || Again != Out)
    Fail("the same input decoded differently over another buffer");
  return 0;
}
