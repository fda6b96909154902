#pragma once
// What a program learns about itself and its surroundings: version strings,
// the user-interface language and the operating system's name.
#include <cstdint>
#include <string>

#include "uSysPath.h"

// The name of the ELF section that holds a program's "FileVersion" text,
// written into each program at build time (cmake/QwVersion.cmake).
inline constexpr const char* VersionSectionName = ".qw_version";

// The "FileVersion" text of an executable, read without running it; empty for
// a missing file, a file that is not ELF, or an ELF without the version
// section. A version section that can't be read leaves a silent log line.
std::string GetApplicationVersion(const std::string& AFileName);
std::string GetSelfApplicationVersion();

// The Windows language ID of the user's message locale (LC_ALL, LC_MESSAGES,
// LANG, the first that is set); 0 for "C", "POSIX", unset or unknown locales.
uint16_t GetUILanguage(const TEnvironment& AEnv = ProcessEnvironment);
// The same for one locale name such as "ar_SA.UTF-8".
uint16_t LanguageIdOfLocale(const std::string& ALocale);

// Arabic (Saudi Arabia), the one language that lays windows out right to left.
inline constexpr int32_t RightToLeftLanguage = 1025;

// Whether a TMultiForm window is laid out right to left: the "LCID" setting,
// or the UI language when that is 0. The GUI asks each time it creates one.
bool MultiFormIsRightToLeft(const TEnvironment& AEnv = ProcessEnvironment);

// PRETTY_NAME of /etc/os-release (or /usr/lib/os-release); "Linux" without one.
std::string GetOSDisplayName();
// PRETTY_NAME of an os-release text; "Linux" when it has none.
std::string OSDisplayNameOf(const std::string& AOsRelease);
