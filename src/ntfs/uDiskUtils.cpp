#include "uDiskUtils.h"

#include <cctype>

TDriveTable& DriveTable() {
  static TDriveTable Table;
  return Table;
}

bool IsDriveName(const std::string& AName, char& ALetter) {
  if (AName.size() != 2 || AName[1] != ':') return false;
  const unsigned char C = static_cast<unsigned char>(AName[0]);
  if (!std::isalpha(C)) return false;
  ALetter = static_cast<char>(std::toupper(C));
  return true;
}

std::string DriveDevicePath(char ALetter) {
  if (ALetter < 'A' || ALetter > 'Z') return {};
  const auto& Entry = DriveTable()[static_cast<size_t>(ALetter - 'A')];
  if (Entry.DriveType == dtUnknown || Entry.DriveType == dtNoDrive) return {};
  return Entry.DevicePath;
}
