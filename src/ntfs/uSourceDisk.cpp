/*
 * Opens a named source read-only and works out which stream holds the NTFS volume to read. The
 * constructor does the work in order: it opens the file or device, goes past any container it
 * recognises, and reads a partition table unless offset 0 already holds NTFS. FDisk, FTable and
 * FDrivePartition are set only there, and every later method reads them. Partitions and
 * NtfsPartitions test each partition's boot sector. VolumeStream either picks a partition or
 * raises TPartitionChoiceError with a message naming the candidates.
 */
#include "uSourceDisk.h"

#include <cstdio>

#include "uDiskUtils.h"
#include "uLittleEndian.h"
#include "uNTFSAttribute.h"
#include "uNTFSNode.h"
#include "uPhysicalFile.h"
#include "uRecordView.h"

namespace {
constexpr uint32_t AttrVolumeName = 0x60;
constexpr int64_t VolumeRecord = 3;

// V & (V - 1) clears the lowest set bit, so 512 & 511 is 0 but 768 & 767 is 512; zero is refused
// on its own because it would pass that test.
bool IsPowerOfTwo(uint32_t V) {
  return V != 0 && (V & (V - 1)) == 0;
}

// A partition 2 of 16777216 bytes labelled Data gives 2 (16.0 MiB, "Data"); with no label the
// quoted part is left out.
std::string Describe(const TSourcePartition& APart) {
  std::string Text = std::to_string(APart.Entry.Number) + " (" + SizeText(APart.Entry.Length);
  if (!APart.Label.empty()) Text += ", \"" + APart.Label + "\"";
  return Text + ")";
}
} // namespace

// A read shorter than 512 bytes, a different OEM name at offset 3, bytes per sector outside 256 to
// 4096 or not a power of two, or a byte at 0x0D that is zero or not a power of two all answer
// false.
bool LooksLikeNtfs(IStreamEx& AStream) {
  uint8_t B[512] = {};
  if (StreamEx::ReadFully(AStream, 0, sizeof B, B) != sizeof B) return false;
  if (std::memcmp(B + 3, "NTFS    ", 8) != 0) return false;
  const uint16_t BytesPerSector = ReadLE<uint16_t>(B + 0x0B);
  return IsPowerOfTwo(BytesPerSector) && BytesPerSector >= 256 && BytesPerSector <= 4096 &&
         IsPowerOfTwo(B[0x0D]);
}

// Any exception, including one from opening or reading the record, ends in an empty label, as does
// a volume that did not initialize.
std::string NtfsVolumeLabel(IStreamExPtr AVolume) {
  try {
    const TVolumeRef Volume = TVolumeRef::Open(std::move(AVolume));
    if (!Volume->Initialized) return {};
    std::vector<uint8_t> Record(Volume->MFTRecordSize);
    NTFSReadRecord(Volume.Get(), MFT_REF::Build(VolumeRecord), Record.data());
    TRecordView View;
    View.Parse(Record.data(), Volume->MFTRecordSize);
    const TAttributeView* Name = View.Find(AttrVolumeName);
    if (!Name || !Name->Resident || !Name->Content) return {};
    // ContentLength counts bytes, and each UTF-16 unit takes two of them, so an odd trailing byte
    // is dropped.
    return UTF16ToUTF8(Name->Content, Name->ContentLength / 2);
  } catch (const std::exception&) {
    return {};
  }
}

// A path that does not open, or that holds no container, stands for itself alone.
std::vector<std::string> SourceFiles(const std::string& APath) {
  try {
    TPhysicalFile File(APath);
    const TContainerKind Kind = DetectContainer(File);
    if (Kind != TContainerKind::None) return ContainerFiles(APath, Kind);
  } catch (const std::exception&) {
    // A source that does not open is no container.
  }
  return {APath};
}

// The value is divided by 1024 until it drops below 1024 or reaches EiB: 16777216 gives 16384,
// then 16, so "16.0 MiB". 1536 gives "1.5 KiB", and 1023 stays "1023 bytes" as an exact integer.
std::string SizeText(int64_t ABytes) {
  static const char* const Units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double Value = static_cast<double>(ABytes);
  int Unit = 0;
  while (Value >= 1024 && Unit < 6) {
    Value /= 1024;
    ++Unit;
  }
  if (Unit == 0) return std::to_string(ABytes) + " bytes";
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.1f %s", Value, Units[Unit]);
  return Text;
}

std::string SourceDisplayName(const std::string& AName, int APartition) {
  // A partition of 0 or less leaves the name bare.
  return APartition > 0 ? AName + ", partition " + std::to_string(APartition) : AName;
}

TSourceDisk::TSourceDisk(const std::string& AName) : FName(AName) {
  auto File = std::make_shared<TPhysicalFile>(AName);
  FDisk = File;
  // Opens now, so that a name that does not open says so before anything else.
  File->Size();
  char Letter = 0;
  const bool Drive = IsDriveName(AName, Letter);
  // The letter's partition is kept so that VolumeStream, when asked for partition 0, reads the
  // partition this drive stands for.
  if (Drive) FDrivePartition = DriveTable()[static_cast<size_t>(Letter - 'A')].Partition;
  FContainer = DetectContainer(*File);
  // For a drive letter the container is reopened through its device path. FDisk is then replaced,
  // so every later read goes past the container.
  if (FContainer != TContainerKind::None)
    FDisk = OpenContainer(Drive ? DriveDevicePath(Letter) : AName, FContainer);
  // A volume's boot sector ends with the same signature as a table; NTFS at offset 0
  // is a bare volume whatever its boot code looks like.
  if (LooksLikeNtfs(*FDisk)) return;
  // This is reached only when offset 0 is not NTFS. The early return above leaves FTable at its
  // default, and BareVolume reads that default as a disk with no table.
  FTable = ReadPartitionTable(*FDisk);
}

std::vector<TSourcePartition> TSourceDisk::Partitions() const {
  std::vector<TSourcePartition> Result;
  for (const TPartitionEntry& E : FTable.Entries) {
    if (E.Extended) continue;
    TSourcePartition P;
    P.Entry = E;
    const IStreamExPtr Stream = PartitionStream(E);
    P.Ntfs = LooksLikeNtfs(*Stream);
    // A GPT name wins. Otherwise only an NTFS partition gets a label, and reading it opens that
    // volume.
    P.Label = !E.Name.empty() ? E.Name : P.Ntfs ? NtfsVolumeLabel(Stream) : std::string();
    Result.push_back(std::move(P));
  }
  return Result;
}

IStreamExPtr TSourceDisk::PartitionStream(const TPartitionEntry& AEntry) const {
  // When Offset plus Length would overflow int64, the slice is clipped to end at INT64_MAX. For
  // Offset 2^62 and Length 2^63-1, the length becomes 2^63-1-2^62.
  if (AEntry.Offset < 0 || AEntry.Length < 0) return StreamEx::Null();
  int64_t End;
  const int64_t Length = __builtin_add_overflow(AEntry.Offset, AEntry.Length, &End)
                             ? INT64_MAX - AEntry.Offset
                             : AEntry.Length;
  return StreamEx::GetSliceStream(FDisk, AEntry.Offset, Length);
}

std::vector<int> TSourceDisk::NtfsPartitions() const {
  std::vector<int> Numbers;
  for (const TPartitionEntry& E : FTable.Entries)
    if (!E.Extended && LooksLikeNtfs(*PartitionStream(E))) Numbers.push_back(E.Number);
  return Numbers;
}

IStreamExPtr TSourceDisk::VolumeStream(int APartition, int* AChosen) const {
  // AChosen is reset first, so it still reads 0 after a throw or for a bare volume.
  if (AChosen) *AChosen = 0;
  if (APartition == 0) APartition = FDrivePartition;
  if (BareVolume()) {
    if (APartition != 0)
      throw TPartitionChoiceError(FName + " has no partition table (it holds one volume); " +
                                  "partition " + std::to_string(APartition) + " cannot be chosen.");
    return FDisk;
  }
  const std::string Table = TableKindName(FTable.Kind);
  if (APartition == 0) {
    // With no number given, exactly one NTFS partition must exist: none or several raise an error.
    // Only the error path for several calls Partitions, to list their sizes and labels.
    const std::vector<int> Ntfs = NtfsPartitions();
    if (Ntfs.empty())
      throw TPartitionChoiceError(FName + ": none of the " + std::to_string(FTable.Entries.size()) +
                                  " partitions of its " + Table + " holds an NTFS volume.");
    if (Ntfs.size() > 1) {
      // Only the message needs the labels, which open each volume.
      std::string List;
      for (const TSourcePartition& P : Partitions())
        if (P.Ntfs) List += (List.empty() ? "" : ", ") + Describe(P);
      throw TPartitionChoiceError(FName + " holds " + std::to_string(Ntfs.size()) +
                                  " NTFS partitions: " + List + "; choose one of them.");
    }
    APartition = Ntfs.front();
  }
  // A number that is not in the table, or that names an extended container, is refused in the same
  // way as a partition that is missing.
  const TPartitionEntry* E = FTable.Find(APartition);
  if (!E || E->Extended)
    throw TPartitionChoiceError(FName + ": the " + Table + " has no partition " +
                                std::to_string(APartition) + ".");
  IStreamExPtr Stream = PartitionStream(*E);
  if (!LooksLikeNtfs(*Stream))
    throw TPartitionChoiceError(FName + ": partition " + std::to_string(APartition) + " (" +
                                E->TypeName + ") holds no NTFS volume.");
  if (AChosen) *AChosen = APartition;
  return Stream;
}
