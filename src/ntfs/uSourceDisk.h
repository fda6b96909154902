#pragma once
// The one way from a source's name to the stream of the volume to read: the file or
// device opened read-only, a container recognised by its content and opened, the disk's
// partition table read and a partition chosen. A bare volume (NTFS at offset 0, or a
// source with no table) is read as it is.
#include <string>
#include <vector>

#include "foundation/uStreamEx.h"
#include "uDiskContainer.h"
#include "uPartitionTable.h"

// A partition of the source as it is offered: its entry and what lies in it.
struct TSourcePartition {
  TPartitionEntry Entry;
  bool Ntfs = false;
  // The GPT name, else the NTFS volume's label; text from the disk.
  std::string Label;
};

// The source does not say which volume to read, or the chosen one is not there.
class TPartitionChoiceError : public FSError {
public:
  explicit TPartitionChoiceError(const std::string& AMessage) : FSError(AMessage) {}
};

class TSourceDisk {
public:
  // Raises NoDriveException when the name does not open, TContainerError for a damaged
  // container and TPartitionTableError for a damaged table.
  explicit TSourceDisk(const std::string& AName);

  const std::string& Name() const { return FName; }
  TContainerKind Container() const { return FContainer; }
  // Kind None for a bare volume.
  const TPartitionTable& Table() const { return FTable; }
  bool BareVolume() const { return FTable.Kind == TTableKind::None; }
  // The whole disk (or volume) the source holds, past any container.
  IStreamExPtr Disk() const { return FDisk; }
  // The partitions in table order, each looked at for NTFS; extended containers left out.
  std::vector<TSourcePartition> Partitions() const;
  // A partition's bytes: reads stop at its end.
  IStreamExPtr PartitionStream(const TPartitionEntry& AEntry) const;
  // The stream of the volume to open. APartition 0: the partition a drive letter stands
  // for, the bare volume, or the disk's one NTFS partition; raises TPartitionChoiceError when there
  // are none or several, when a bare volume is given a number, or when partition N is not there or
  // holds no NTFS. AChosen, when given, gets the partition read (0 for a bare volume).
  IStreamExPtr VolumeStream(int APartition, int* AChosen = nullptr) const;
  // The NTFS partitions' numbers, in table order.
  std::vector<int> NtfsPartitions() const;

private:
  std::string FName;
  TContainerKind FContainer = TContainerKind::None;
  IStreamExPtr FDisk;
  TPartitionTable FTable;
  // The partition the drive letter AName names, 0 for a name that is no such letter.
  int FDrivePartition = 0;
};

// The boot sector check the engine makes before it reads a volume, with the OEM name
// that tells NTFS from other file systems sharing the BIOS parameter block.
bool LooksLikeNtfs(IStreamEx& AStream);
// The volume label from $Volume; empty when it cannot be read cheaply. Never raises.
std::string NtfsVolumeLabel(IStreamExPtr AVolume);
// Every file whose bytes are the source's: the source itself, and for a container its
// other files (an E01's segments, a VMDK's extents). Never raises.
std::vector<std::string> SourceFiles(const std::string& APath);
// Bytes as the user reads them: "16.0 MiB".
std::string SizeText(int64_t ABytes);
// "SOURCE" or "SOURCE, partition N": the name the source is stored and shown under.
std::string SourceDisplayName(const std::string& AName, int APartition);
