#pragma once
// The product's two per-user settings. Linux has no registry: a key is a section
// of the per-user file APPDATA/Quenwick/settings.ini, named by the key's path
// without a leading backslash ("Software\Quenwick"). Reads never fail to the
// caller; failures beyond a missing key or value go silently to the error log.
#include <cstdint>
#include <string>

enum TRegistryRoot : uint8_t { rrCurrentUser };

class RegistryUtils {
public:
  static std::string GetStrValueDef(const std::string& AKey, const std::string& AName,
                                    const std::string& ADefault,
                                    TRegistryRoot ARoot = rrCurrentUser);
  // The file that holds the keys of ARoot; empty when the user has no settings folder.
  static std::string SettingsFileName(TRegistryRoot ARoot = rrCurrentUser);
};

// 0 when nothing could be read.
int32_t GetIntegerValue(const std::string& AKey, const std::string& AName,
                        TRegistryRoot ARoot = rrCurrentUser);
