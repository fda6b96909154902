#pragma once
// The commands on the volume itself: its geometry, one record's data, the drives, the
// partitions of a disk.
#include <cstdint>
#include <string>

int RunInfo(const std::string& ASource);
// The first data stream of record ARecord, to standard output.
int RunCat(const std::string& ASource, uint64_t ARecord);
int RunDrives();
// The partitions of a whole-disk source (or container), one a line, tab-separated:
// number, start and length in bytes, type, label, whether NTFS is there.
int RunPartitions(const std::string& ASource);
