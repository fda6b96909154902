/*
 * Reads a disk's MBR or GPT partition table into a TPartitionTable of numbered entries with byte
 * offsets and lengths. ReadPartitionTable checks sector 0 for the boot signature and plausible
 * boot flags. A protective slot sends it to ReadGpt; otherwise ReadMbr lists the four primary
 * slots and walks each extended partition's EBR chain through ReadLogicals. ReadGpt tries the
 * primary header at sector 1 with its entry array, then falls back to the backup in the last
 * sector. Damage that leaves no usable table throws TPartitionTableError, recoverable trouble sets
 * Warning, and a disk without a table yields a default table.
 */
#include "uPartitionTable.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <zlib.h>

#include "uLittleEndian.h"
#include "uNTFSAttribute.h"

namespace {
// MBR and EBR sectors are always read and counted in 512-byte units, whatever the device's sector
// size.
constexpr int64_t MbrSectorSize = 512;
// Byte offset of the first of the four 16-byte slots in an MBR or EBR sector.
constexpr size_t MbrEntries = 446;
// Linux stops an extended chain at a few hundred logicals too; a chain longer than
// this is a loop the visited set did not catch or garbage.
constexpr int MaxLogicals = 256;
// GPT entry arrays in the wild hold 128 entries of 128 bytes; the cap leaves room for
// odd tools while keeping a crafted header from asking for gigabytes.
constexpr uint32_t MaxGptEntries = 16384;
constexpr uint32_t MaxGptEntrySize = 4096;
// Bounds count times size together: 16384 entries of 128 bytes (2 MiB) pass, but 4096-byte entries
// are held to 1024.
constexpr int64_t MaxGptArrayBytes = int64_t(4) << 20;

// These slot types hold a chain of logical partitions; ReadMbr lists the slot itself and then
// walks the chain inside it.
bool IsExtendedType(uint8_t AType) {
  return AType == 0x05 || AType == 0x0F || AType == 0x85;
}

std::string MbrTypeName(uint8_t AType) {
  struct TName {
    uint8_t Type;
    const char* Name;
  };
  // The result always starts with the type in hex: 0x07 gives "0x07 HPFS/NTFS/exFAT", and an
  // unlisted type gives the hex alone.
  static const TName Names[] = {{0x01, "FAT12"},
                                {0x04, "FAT16 <32M"},
                                {0x05, "Extended"},
                                {0x06, "FAT16"},
                                {0x07, "HPFS/NTFS/exFAT"},
                                {0x0B, "W95 FAT32"},
                                {0x0C, "W95 FAT32 (LBA)"},
                                {0x0E, "W95 FAT16 (LBA)"},
                                {0x0F, "W95 Ext'd (LBA)"},
                                {0x17, "Hidden HPFS/NTFS"},
                                {0x27, "Hidden NTFS WinRE"},
                                {0x42, "SFS / LDM"},
                                {0x82, "Linux swap"},
                                {0x83, "Linux"},
                                {0x85, "Linux extended"},
                                {0x8E, "Linux LVM"},
                                {0xEE, "GPT"},
                                {0xEF, "EFI (FAT-12/16/32)"},
                                {0xFD, "Linux raid autodetect"}};
  // "0x" plus two hex digits and the terminator fit in 5 of the 8 bytes.
  char Hex[8];
  std::snprintf(Hex, sizeof Hex, "0x%02x", AType);
  for (const TName& N : Names)
    if (N.Type == AType) return std::string(Hex) + " " + N.Name;
  return Hex;
}

std::string GptTypeName(const std::array<uint8_t, 16>& AGuid) {
  struct TName {
    const char* Guid;
    const char* Name;
  };
  static const TName Names[] = {
      {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
      {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
      {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery environment"},
      {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", "Microsoft LDM metadata"},
      {"AF9B60A0-1431-4F62-BC68-3311714A69AD", "Microsoft LDM data"},
      {"E75CAF8F-F680-4CEE-AFA3-B001E56EFC2D", "Microsoft Storage Spaces"},
      {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI System"},
      {"21686148-6449-6E6F-744E-656564454649", "BIOS boot"},
      {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
      {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
      {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
      {"48465300-0000-11AA-AA11-00306543ECAC", "Apple HFS/HFS+"},
      {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple APFS"}};
  // Matching is on GuidText's uppercase form, so the table's strings must be uppercase; an unknown
  // type returns the GUID text itself.
  const std::string Text = GuidText(AGuid);
  for (const TName& N : Names)
    if (Text == N.Guid) return N.Name;
  return Text;
}

// True only when the whole buffer was filled; a short read at the disk's end counts as a failure.
bool ReadBlock(IStreamEx& ADisk, int64_t APos, std::vector<uint8_t>& ABuffer) {
  return StreamEx::ReadFully(ADisk, APos, static_cast<int64_t>(ABuffer.size()), ABuffer.data()) ==
         static_cast<int64_t>(ABuffer.size());
}

// Sector numbers times the sector size, or -1 past 2^63.
int64_t Bytes(uint64_t ASector, int64_t ASectorSize) {
  int64_t R;
  // Values above INT64_MAX are rejected before the cast so they cannot turn negative.
  if (ASector > static_cast<uint64_t>(INT64_MAX) ||
      __builtin_mul_overflow(static_cast<int64_t>(ASector), ASectorSize, &R))
    return -1;
  return R;
}

std::string LbaText(uint64_t ALba) {
  return "sector " + std::to_string(ALba);
}

// ---- MBR ----

struct TMbrSlot {
  uint8_t Boot, Type;
  uint32_t Start, Count;
};

TMbrSlot Slot(const uint8_t* ASector, int AIndex) {
  // Slot AIndex (0 to 3) begins at 446 + 16 * AIndex. It holds the boot flag at byte 0, the type
  // at byte 4, and the little-endian start and sector count at bytes 8 and 12.
  const uint8_t* E = ASector + MbrEntries + 16 * AIndex;
  return {E[0], E[4], ReadLE<uint32_t>(E + 8), ReadLE<uint32_t>(E + 12)};
}

bool HasBootSignature(const std::vector<uint8_t>& ASector) {
  return ASector.size() >= 512 && ASector[510] == 0x55 && ASector[511] == 0xAA;
}

TPartitionEntry MbrEntry(int ANumber, uint64_t AStart, uint32_t ACount, uint8_t AType) {
  TPartitionEntry E;
  E.Number = ANumber;
  // Offsets are in bytes at 512 per sector: a start of 2048 gives 1048576.
  E.Offset = Bytes(AStart, MbrSectorSize);
  E.Length = Bytes(ACount, MbrSectorSize);
  E.MbrType = AType;
  E.Extended = IsExtendedType(AType);
  E.TypeName = MbrTypeName(AType);
  return E;
}

void ReadLogicals(IStreamEx& ADisk, uint32_t AExtStart, uint32_t AExtCount, int64_t ADiskSectors,
                  TPartitionTable& ATable, int& ANext) {
  // Every EBR sector visited so far; a repeat means the chain loops.
  std::set<uint64_t> Visited;
  std::vector<uint8_t> Ebr(MbrSectorSize);
  uint64_t Current = AExtStart;
  // Computed in 64 bits, so start plus count cannot wrap.
  const uint64_t ExtEnd = uint64_t(AExtStart) + AExtCount;
  // Each link is checked in this order: the link cap, the loop check, the disk bound, then the
  // read.
  for (int Count = 0;; ++Count) {
    if (Count >= MaxLogicals) {
      ATable.Warning = "the extended partition's chain is longer than " +
                       std::to_string(MaxLogicals) + " links; the rest is not read.";
      return;
    }
    if (!Visited.insert(Current).second) {
      ATable.Warning = "the extended partition's chain loops back to " + LbaText(Current) +
                       "; it is read up to there.";
      return;
    }
    if (static_cast<int64_t>(Current) >= ADiskSectors)
      throw TPartitionTableError("the extended partition's chain leads to " + LbaText(Current) +
                                 ", past the disk's end (" + std::to_string(ADiskSectors) +
                                 " sectors).");
    // Current is below the disk's sector count here, so Bytes cannot return -1.
    if (!ReadBlock(ADisk, Bytes(Current, MbrSectorSize), Ebr) || !HasBootSignature(Ebr)) {
      // The first link is the extended partition itself: without a signature there it is
      // empty; further on, the chain is broken.
      if (Count > 0)
        ATable.Warning = "a link of the extended partition's chain at " + LbaText(Current) +
                         " has no signature; the chain ends there.";
      return;
    }
    // The first slot describes a logical partition relative to this EBR; the second links to the
    // next EBR, relative to the extended partition's start.
    const TMbrSlot Data = Slot(Ebr.data(), 0);
    const TMbrSlot Link = Slot(Ebr.data(), 1);
    if (Data.Type != 0 && Data.Count != 0 && !IsExtendedType(Data.Type)) {
      // An EBR at 10000 with Data.Start 63 gives a logical partition at sector 10063.
      const uint64_t Start = Current + Data.Start;
      if (Data.Start == 0 || Start + Data.Count > ExtEnd)
        throw TPartitionTableError("logical partition " + std::to_string(ANext) + " (" +
                                   LbaText(Start) + ", " + std::to_string(Data.Count) +
                                   " sectors) does not lie inside its extended partition.");
      ATable.Entries.push_back(MbrEntry(ANext++, Start, Data.Count, Data.Type));
    }
    // The chain ends on an empty or non-extended link, or a zero offset, which would point back at
    // the first EBR.
    if (Link.Type == 0 || !IsExtendedType(Link.Type) || Link.Start == 0) return;
    // With the extended partition at 2048 and Link.Start 40960, the next EBR lies at 43008.
    Current = uint64_t(AExtStart) + Link.Start;
  }
}

TPartitionTable ReadMbr(IStreamEx& ADisk, const std::vector<uint8_t>& ASector,
                        int64_t ADiskSectors) {
  TPartitionTable Table;
  Table.Kind = TTableKind::Mbr;
  Table.SectorSize = MbrSectorSize;
  // Logicals are numbered from 5, after the four primary slots, and Next carries on across every
  // extended partition.
  int Next = 5;
  for (int I = 0; I < 4; ++I) {
    const TMbrSlot S = Slot(ASector.data(), I);
    // Skipped slots keep their number, so primary numbers always match slot positions 1 to 4.
    if (S.Type == 0 || S.Count == 0) continue;
    if (S.Start == 0)
      throw TPartitionTableError("partition " + std::to_string(I + 1) +
                                 " starts at sector 0, over the partition table itself.");
    if (static_cast<int64_t>(S.Start) >= ADiskSectors)
      throw TPartitionTableError("partition " + std::to_string(I + 1) + " starts at " +
                                 LbaText(S.Start) + ", past the disk's end (" +
                                 std::to_string(ADiskSectors) + " sectors).");
    Table.Entries.push_back(MbrEntry(I + 1, S.Start, S.Count, S.Type));
    // The extended slot is listed too, with Extended set, ahead of its logicals.
    if (IsExtendedType(S.Type)) ReadLogicals(ADisk, S.Start, S.Count, ADiskSectors, Table, Next);
  }
  return Table;
}

// ---- GPT ----

struct TGptHeader {
  uint64_t MyLba = 0, AlternateLba = 0, FirstUsable = 0, LastUsable = 0, EntriesLba = 0;
  uint32_t EntryCount = 0, EntrySize = 0, EntriesCrc = 0;
};

// Empty when the header at ALba is sound, else what is wrong with it.
std::string ReadGptHeader(IStreamEx& ADisk, int64_t ASectorSize, uint64_t ALba,
                          TGptHeader& AHeader) {
  std::vector<uint8_t> S(static_cast<size_t>(ASectorSize));
  const int64_t Pos = Bytes(ALba, ASectorSize);
  if (Pos < 0 || !ReadBlock(ADisk, Pos, S)) return "it cannot be read";
  if (std::memcmp(S.data(), "EFI PART", 8) != 0) return "it has no signature";
  const uint32_t HeaderSize = ReadLE<uint32_t>(S.data() + 12);
  // At least the 92 bytes the fields below need, and no more than one sector, since only one
  // sector is checksummed.
  if (HeaderSize < 92 || HeaderSize > ASectorSize)
    return "its size " + std::to_string(HeaderSize) + " is out of range";
  const uint32_t Stored = ReadLE<uint32_t>(S.data() + 16);
  // The checksum covers HeaderSize bytes with its own field zeroed, so it is cleared in the buffer
  // first.
  std::memset(S.data() + 16, 0, 4);
  if (Crc32(S.data(), HeaderSize) != Stored) return "its checksum (CRC32) does not match";
  AHeader.MyLba = ReadLE<uint64_t>(S.data() + 24);
  AHeader.AlternateLba = ReadLE<uint64_t>(S.data() + 32);
  AHeader.FirstUsable = ReadLE<uint64_t>(S.data() + 40);
  AHeader.LastUsable = ReadLE<uint64_t>(S.data() + 48);
  AHeader.EntriesLba = ReadLE<uint64_t>(S.data() + 72);
  AHeader.EntryCount = ReadLE<uint32_t>(S.data() + 80);
  AHeader.EntrySize = ReadLE<uint32_t>(S.data() + 84);
  AHeader.EntriesCrc = ReadLE<uint32_t>(S.data() + 88);
  // A header that names a different sector as its own is rejected, so a header read at the wrong
  // place cannot stand in.
  if (AHeader.MyLba != ALba) return "it names another sector as its own";
  // Entries must be 8-byte aligned and at least 128 bytes, the size the fields read below need.
  if (AHeader.EntrySize < 128 || AHeader.EntrySize > MaxGptEntrySize || AHeader.EntrySize % 8)
    return "its entry size " + std::to_string(AHeader.EntrySize) + " is out of range";
  // The product is taken in 64 bits so a huge count cannot wrap past the array cap.
  if (AHeader.EntryCount > MaxGptEntries ||
      int64_t(AHeader.EntryCount) * AHeader.EntrySize > MaxGptArrayBytes)
    return "its entry count " + std::to_string(AHeader.EntryCount) + " is out of range";
  if (AHeader.FirstUsable > AHeader.LastUsable) return "its usable range is empty";
  return {};
}

std::string ReadGptEntries(IStreamEx& ADisk, int64_t ASectorSize, const TGptHeader& AHeader,
                           int64_t ADiskSectors, TPartitionTable& ATable) {
  // The earlier checks keep this at or below MaxGptArrayBytes.
  std::vector<uint8_t> Array(size_t(AHeader.EntryCount) * AHeader.EntrySize);
  const int64_t Pos = Bytes(AHeader.EntriesLba, ASectorSize);
  if (Pos < 0 || !ReadBlock(ADisk, Pos, Array)) return "its entries cannot be read";
  // The checksum covers the whole array, unused entries included.
  if (Crc32(Array.data(), Array.size()) != AHeader.EntriesCrc)
    return "its entries' checksum (CRC32) does not match";
  // A primary array that failed partway may have pushed entries already, so the backup's reading
  // starts from an empty list.
  ATable.Entries.clear();
  for (uint32_t I = 0; I < AHeader.EntryCount; ++I) {
    const uint8_t* E = Array.data() + size_t(I) * AHeader.EntrySize;
    TPartitionEntry P;
    std::memcpy(P.TypeGuid.data(), E, 16);
    // An all-zero type GUID marks an unused slot; later entries still take their index plus one as
    // their number.
    if (std::all_of(P.TypeGuid.begin(), P.TypeGuid.end(), [](uint8_t B) { return B == 0; }))
      continue;
    const uint64_t First = ReadLE<uint64_t>(E + 32), Last = ReadLE<uint64_t>(E + 40);
    const std::string Which = "entry " + std::to_string(I + 1);
    // Last is inclusive, so First == Last is a one-sector partition.
    if (Last < First) return Which + " ends before it starts";
    // Only the start is checked against the disk; an entry may run past the disk's end.
    if (First < AHeader.FirstUsable || static_cast<int64_t>(First) >= ADiskSectors)
      return Which + " starts outside the disk's usable sectors";
    P.Number = static_cast<int>(I + 1);
    P.Offset = Bytes(First, ASectorSize);
    // First 2048 and Last 4095 give 2048 sectors.
    P.Length = Bytes(Last - First + 1, ASectorSize);
    if (P.Offset < 0 || P.Length < 0) return Which + " lies past any disk";
    P.TypeName = GptTypeName(P.TypeGuid);
    // 36 UTF-16 units, cut at the first NUL.
    size_t Units = 0;
    // The name takes 72 bytes from offset 56 of the entry.
    while (Units < 36 && ReadLE<uint16_t>(E + 56 + 2 * Units) != 0)
      ++Units;
    P.Name = UTF16ToUTF8(E + 56, Units);
    ATable.Entries.push_back(std::move(P));
  }
  return {};
}

TPartitionTable ReadGpt(IStreamEx& ADisk, int64_t ASectorSize, int64_t ADiskSize) {
  TPartitionTable Table;
  Table.Kind = TTableKind::Gpt;
  Table.SectorSize = static_cast<uint32_t>(ASectorSize);
  // A trailing partial sector is dropped from the count.
  const int64_t DiskSectors = ADiskSize / ASectorSize;
  TGptHeader Header;
  std::string Primary = ReadGptHeader(ADisk, ASectorSize, 1, Header);
  // Entries are read only when the header is sound.
  if (Primary.empty()) Primary = ReadGptEntries(ADisk, ASectorSize, Header, DiskSectors, Table);
  if (Primary.empty()) return Table;
  // The backup lies in the disk's last sector; a header that names another place for
  // it is not trusted once the primary is known to be bad.
  std::string Backup = "the disk is too small to hold it";
  // A disk of two sectors or fewer cannot hold the primary header, its entries and a backup as
  // well.
  if (DiskSectors > 2) {
    // The backup's fields overwrite the primary's in Header.
    Backup = ReadGptHeader(ADisk, ASectorSize, uint64_t(DiskSectors - 1), Header);
    if (Backup.empty()) Backup = ReadGptEntries(ADisk, ASectorSize, Header, DiskSectors, Table);
  }
  if (!Backup.empty())
    throw TPartitionTableError("the GPT is damaged: the primary header cannot be used (" + Primary +
                               ") and neither can the backup (" + Backup + ").");
  // The entries returned here come from the backup's array.
  Table.Warning = "the primary GPT header cannot be used (" + Primary + "); the backup is read.";
  return Table;
}
} // namespace

// Returns the first entry with that number, or nullptr when none has it.
const TPartitionEntry* TPartitionTable::Find(int ANumber) const {
  for (const TPartitionEntry& E : Entries)
    if (E.Number == ANumber) return &E;
  return nullptr;
}

// The first three fields print as little-endian numbers and the last eight bytes print as stored;
// 36 characters fit in B.
std::string GuidText(const std::array<uint8_t, 16>& AGuid) {
  char B[40];
  std::snprintf(B, sizeof B, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                ReadLE<uint32_t>(AGuid.data()), ReadLE<uint16_t>(AGuid.data() + 4),
                ReadLE<uint16_t>(AGuid.data() + 6), AGuid[8], AGuid[9], AGuid[10], AGuid[11],
                AGuid[12], AGuid[13], AGuid[14], AGuid[15]);
  return B;
}

// ACrc lets a checksum continue across calls; each piece is at most 1 GiB, so it fits zlib's uInt.
uint32_t Crc32(const uint8_t* AData, size_t ASize, uint32_t ACrc) {
  // zlib's, which takes at most a uInt of bytes a call.
  uLong Crc = ACrc;
  for (size_t Done = 0; Done < ASize;) {
    const size_t Piece = std::min<size_t>(ASize - Done, size_t(1) << 30);
    Crc = ::crc32(Crc, AData + Done, static_cast<uInt>(Piece));
    Done += Piece;
  }
  return static_cast<uint32_t>(Crc);
}

std::string TableKindName(TTableKind AKind) {
  switch (AKind) {
  case TTableKind::Mbr:
    return "MBR";
  case TTableKind::Gpt:
    return "GPT";
  case TTableKind::None:
    break;
  }
  return "none";
}

TPartitionTable ReadPartitionTable(IStreamEx& ADisk) {
  const int64_t DiskSize = ADisk.Size();
  std::vector<uint8_t> Mbr(MbrSectorSize);
  // A disk smaller than a sector, unreadable, or without the signature gives a default table.
  if (DiskSize < MbrSectorSize || !ReadBlock(ADisk, 0, Mbr) || !HasBootSignature(Mbr)) return {};
  // A boot sector of a file system ends with the same signature; the slots' boot flags
  // tell a table from boot code, as libblkid tells them.
  bool Any = false, Protective = false;
  for (int I = 0; I < 4; ++I) {
    const TMbrSlot S = Slot(Mbr.data(), I);
    // Any flag other than 0 or 0x80 marks boot code, not a partition table, so no table is
    // reported.
    if (S.Boot != 0 && S.Boot != 0x80) return {};
    if (S.Type == 0 || S.Count == 0) continue;
    Any = true;
    Protective |= S.Type == 0xEE;
  }
  // A sector with the signature but no used slot holds no table.
  if (!Any) return {};
  if (Protective) {
    // 4 KiB-sector disks put the GPT header in their second 4 KiB sector.
    std::vector<uint8_t> Sig(8);
    // Looks for the header signature at sector 1 with 512- and then 4096-byte sectors; the size
    // that matches becomes the sector size.
    for (const int64_t Size : {int64_t(512), int64_t(4096)})
      if (ReadBlock(ADisk, Size, Sig) && std::memcmp(Sig.data(), "EFI PART", 8) == 0)
        return ReadGpt(ADisk, Size, DiskSize);
    // With no signature found, 512 is assumed, and ReadGpt reports why neither header can be used.
    return ReadGpt(ADisk, 512, DiskSize);
  }
  // The disk size is counted in 512-byte sectors, matching the MBR's units.
  return ReadMbr(ADisk, Mbr, DiskSize / MbrSectorSize);
}
