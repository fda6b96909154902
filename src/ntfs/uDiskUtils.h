#pragma once
#include <array>
#include <cstdint>
#include <string>

// The table of local volumes, one entry per drive letter. A name "X:" opens the
// device that the entry of X remembers.
enum TDriveType : uint8_t {
  dtUnknown = 0,
  dtNoDrive = 1,
  dtFloppy = 2,
  dtFixed = 3,
  dtNetwork = 4,
  dtCDROM = 5,
  dtRAM = 6
};

using TDriveLetter = char;

struct TVolumeInformationRecord {
  TDriveLetter Letter = 0;
  std::string RootPathName;
  std::string VolumeName;
  uint32_t SerialNumber = 0;
  uint32_t MaximumComponentLength = 0;
  uint32_t FileSystemFlags = 0;
  std::string FileSystemName;
  TDriveType DriveType = dtUnknown;
  // Where the letter leads on this platform: a block device path.
  std::string DevicePath;
};

using TDriveTable = std::array<TVolumeInformationRecord, 26>;
TDriveTable& DriveTable();

// "X:" (a letter and a colon, nothing else) names a drive; ALetter gets its capital.
bool IsDriveName(const std::string& AName, char& ALetter);
// The device of a letter in use, or empty when the letter is not available.
std::string DriveDevicePath(char ALetter);
