#pragma once
// The commands on the volume itself: its geometry, one record's data, the drives.
#include <cstdint>
#include <string>

int RunInfo(const std::string& ASource);
// The first data stream of record ARecord, to standard output.
int RunCat(const std::string& ASource, uint64_t ARecord);
int RunDrives();
