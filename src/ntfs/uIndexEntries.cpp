/*
 * Finds folder index entries that name chosen record references. ForEachIndexBlock reads a
 * non-resident $INDEX_ALLOCATION block by block through a run-list stream, applies the update
 * sequence to blocks signed "INDX" and hands each to a visitor. FindIndexEntries tries every
 * 8-byte offset of such a buffer as an entry start and keeps those whose key parses as a non-empty
 * $FILE_NAME.
 */
#include "uIndexEntries.h"

#include "uLittleEndian.h"

#include <algorithm>
#include <cstring>

namespace {
// An index entry: the file reference, the entry's length, the key's length, flags,
// then the key (a $FILE_NAME).
constexpr size_t EntryLengthAt = 0x08;
constexpr size_t KeyLengthAt = 0x0A;
constexpr size_t KeyAt = 0x10;
// No folder's index grows past this; a larger size is damage.
constexpr int64_t MaxIndexBytes = int64_t(1) << 32;
} // namespace

void FindIndexEntries(const uint8_t* AData, size_t ASize,
                      const std::unordered_set<uint64_t>& AReferences,
                      std::vector<TIndexName>& AOut) {
  if (AReferences.empty()) return;
  // Stepping by 8 also reaches entries left in the slack. The bound keeps the reference and both
  // length fields inside the buffer.
  for (size_t Offset = 0; Offset + KeyAt <= ASize; Offset += 8) {
    const uint64_t Reference = ReadLE<uint64_t>(AData + Offset);
    if (!AReferences.count(Reference)) continue;
    const size_t EntryLength = ReadLE<uint16_t>(AData + Offset + EntryLengthAt);
    const size_t KeyLength = ReadLE<uint16_t>(AData + Offset + KeyLengthAt);
    // The key must fit the entry and end inside the buffer. For example, key length 0x42 at offset
    // 0x18 needs ASize of at least 0x6A.
    if (EntryLength < KeyAt + KeyLength || Offset + KeyAt + KeyLength > ASize) continue;
    TNameView Name;
    if (!ParseFileName(AData + Offset + KeyAt, static_cast<uint32_t>(KeyLength), Name)) continue;
    if (Name.Length == 0) continue;
    AOut.push_back({Reference, TNameCopy(Name)});
  }
}

void ForEachIndexBlock(PNTFSVolume AVolume, const TAttributeView& AAllocation,
                       const std::function<void(const uint8_t*, size_t)>& AVisit) {
  const uint32_t BlockSize = AVolume->IndexRecordSize;
  if (AAllocation.Resident || BlockSize == 0) return;
  // A damaged DataSize is capped at 4 GiB, which bounds the walk.
  const int64_t Size = std::min(AAllocation.DataSize, MaxIndexBytes);
  if (Size <= 0) return;
  auto Runs = MFTRunList::New();
  AAllocation.AddExtentTo(*Runs, 0);
  TMFTRunListStream Stream(AVolume->Device, AVolume->ClusterSize, Runs, Size,
                           std::min(AAllocation.InitializedSize, Size), true);
  std::vector<uint8_t> Block(BlockSize);
  // A trailing piece shorter than a block is never read, and a short read ends the walk.
  for (int64_t Pos = 0; Pos + BlockSize <= Size; Pos += BlockSize) {
    if (Stream.Read(Pos, BlockSize, Block.data()) != BlockSize) break;
    if (std::memcmp(Block.data(), "INDX", 4) != 0) continue;
    NTFSApplyUpdateSequenceTo(Block.data(), BlockSize);
    AVisit(Block.data(), Block.size());
  }
}
