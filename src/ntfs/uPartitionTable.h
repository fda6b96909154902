#pragma once
// The partition table of a whole disk (MBR with its extended chain, or GPT behind its
// protective MBR), read from any stream: a device, an image file or a container's disk.
// Every field is outside input and checked before it is used.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/uStreamEx.h"
#include "uFSError.h"

enum class TTableKind { None, Mbr, Gpt };

struct TPartitionEntry {
  // As Linux numbers them: MBR primaries 1-4 by slot, logicals from 5 in chain order;
  // GPT entries by slot from 1.
  int Number = 0;
  int64_t Offset = 0; // bytes from the disk's start
  int64_t Length = 0; // bytes
  uint8_t MbrType = 0;
  std::array<uint8_t, 16> TypeGuid{};
  // An MBR extended partition: a container of logicals, never a volume.
  bool Extended = false;
  std::string TypeName;
  // The GPT partition name (UTF-8); empty for MBR.
  std::string Name;
};

struct TPartitionTable {
  TTableKind Kind = TTableKind::None;
  uint32_t SectorSize = 512;
  std::vector<TPartitionEntry> Entries;
  // Something read around, said once: the backup GPT used, an extended chain cut off.
  std::string Warning;
  const TPartitionEntry* Find(int ANumber) const;
};

// A table that is there but cannot be read as one.
class TPartitionTableError : public FSError {
public:
  explicit TPartitionTableError(const std::string& AMessage) : FSError(AMessage) {}
};

// Kind None when the disk holds no table; raises TPartitionTableError for a damaged one.
TPartitionTable ReadPartitionTable(IStreamEx& ADisk);

// The GUID as text (the mixed-endian form everyone prints), upper case.
std::string GuidText(const std::array<uint8_t, 16>& AGuid);
uint32_t Crc32(const uint8_t* AData, size_t ASize, uint32_t ACrc = 0);
std::string TableKindName(TTableKind AKind);
