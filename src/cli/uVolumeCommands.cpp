/*
 * Implements the volume commands. info prints the opened volume's geometry, and cat copies a
 * record's first data stream to standard output. drives lists the offered drives with their names
 * and sources. partitions describes a whole-disk source's container, size, table and partition
 * rows. Each command opens its own source, and text from the disk goes through Safe before it
 * reaches the terminal.
 */
#include "uVolumeCommands.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "ntfs/uDiskUtils.h"
#include "ntfs/uNTFSAttribute.h"
#include "ntfs/uSourceDisk.h"
#include "uCliCommon.h"

int RunInfo(const std::string& ASource) {
  const TVolumeRef Volume = OpenSource(ASource);
  std::cout << "SectorSize: " << Volume->SectorSize << "\n"
            << "ClusterSize: " << Volume->ClusterSize << "\n"
            << "NumberOfClusters: " << Volume->NumberOfClusters << "\n"
            << "MFTRecordSize: " << Volume->MFTRecordSize << "\n"
            << "MFTRecordCount: " << Volume->MFTRecordCount << "\n"
            << "MFTLcn: " << Volume->MFTLcn << "\n"
            << "RootDirRef: " << static_cast<uint64_t>(Volume->RootDirRef.Value) << "\n";
  return 0;
}

int RunCat(const std::string& ASource, uint64_t ARecord) {
  // No short-source warning is given here, so only the stream's bytes reach standard output.
  const TVolumeRef Volume = OpenSource(ASource, false);
  CheckRecord(Volume, ARecord);
  TNodeRef Node(Volume.Get(), MFT_REF::Build(static_cast<int64_t>(ARecord)));
  IStreamExPtr Stream;
  {
    TAttributeSearch Search(Node.Get());
    // A record without a data attribute writes nothing and still exits 0.
    if (!NTFSAttribute::FindFirst(ATTR_DATA, 0, Search.Rec())) return 0;
    Stream = NTFSAttribute::GetDataStream(Search.Rec());
  }
  const int64_t Size = Stream->Size();
  // Copies in blocks of 1 MiB: a 2.5 MiB stream is written as 1 MiB, 1 MiB, then 0.5 MiB.
  std::vector<uint8_t> Block(1 << 20);
  for (int64_t Pos = 0; Pos < Size;) {
    const int64_t Want = std::min<int64_t>(static_cast<int64_t>(Block.size()), Size - Pos);
    // Bytes the stream does not deliver are written as zeros, so the output always has
    // Size bytes.
    std::fill(Block.begin(), Block.end(), 0);
    Stream->Read(Pos, Want, Block.data());
    WriteAll(Block.data(), static_cast<size_t>(Want));
    Pos += Want;
  }
  return 0;
}

int RunDrives() {
  RefreshDriveTable();
  for (const TVolumeInformationRecord* E : OfferedDrives())
    std::cout << E->Letter << ":\t" << Safe(DriveDisplayName(*E)) << "\t"
              << Safe(SourceDisplayName(E->DevicePath, E->Partition)) << "\n";
  return 0;
}

int RunPartitions(const std::string& ASource) {
  const TSourceDisk Disk(ASource);
  std::cout << "Container: " << ContainerKindName(Disk.Container()) << "\n"
            << "Disk size: " << Disk.Disk()->Size() << "\n"
            << "Partition table: " << TableKindName(Disk.Table().Kind) << "\n";
  // The table's warning goes to standard error and stays out of the listing.
  if (!Disk.Table().Warning.empty())
    std::cerr << "quenwick-cli: warning: " << Safe(Disk.Table().Warning) << std::endl;
  // A bare volume prints no header row and no partition rows.
  if (Disk.BareVolume()) {
    std::cout << "(no partitions: the source is read as one volume)\n";
    return 0;
  }
  std::cout << "#\tStart\tLength\tType\tLabel\tNTFS\n";
  for (const TSourcePartition& P : Disk.Partitions())
    std::cout << P.Entry.Number << "\t" << P.Entry.Offset << "\t" << P.Entry.Length << "\t"
              << Safe(P.Entry.TypeName) << "\t" << Safe(P.Label) << "\t" << (P.Ntfs ? "yes" : "no")
              << "\n";
  return 0;
}
