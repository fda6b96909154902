/*
 * Reads the program's version string from a named section of its own ELF file, maps locale names
 * to language IDs for the UI language and its right-to-left check, and reads the system's display
 * name from os-release. GetApplicationVersion opens the file through TFileReader, lets
 * FindVersionSection walk the section headers, and copies at most MaxVersionLength bytes up to the
 * first NUL. Offsets read from the file are checked against its size, and bad input yields an
 * empty string, 0 or "Linux".
 */
#include "uAppInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "uQuenwickErrorMessage.h"
#include "uWorkWithRegistry.h"

namespace {

// An executable is untrusted input: every read is checked against its size.
class TFileReader {
public:
  explicit TFileReader(const std::string& AFileName) {
    // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are read.
    FFd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat St {};
    // A failed open, a failed fstat or anything other than a regular file leaves the reader closed
    // with FSize 0, so IsOpen is false and every Read fails.
    if (FFd >= 0 && ::fstat(FFd, &St) == 0 && S_ISREG(St.st_mode))
      FSize = static_cast<uint64_t>(St.st_size);
    else
      Close();
  }
  ~TFileReader() { Close(); }
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;

  bool IsOpen() const { return FFd >= 0; }
  bool Inside(uint64_t AOffset, uint64_t ASize) const {
    // Written as a subtraction so the sum cannot overflow: with FSize 100, offset 90 and size 20,
    // 20 > 10 gives false, and offset 101 fails the first test.
    return AOffset <= FSize && ASize <= FSize - AOffset;
  }
  bool Read(uint64_t AOffset, void* ABuffer, size_t ASize) const {
    if (!Inside(AOffset, ASize)) return false;
    auto* P = static_cast<uint8_t*>(ABuffer);
    size_t Done = 0;
    while (Done < ASize) {
      const ssize_t N = ::pread(FFd, P + Done, ASize - Done, static_cast<off_t>(AOffset + Done));
      if (N < 0 && errno == EINTR) continue;
      // A return of 0 means end of file before ASize bytes, as when the file shrank after fstat;
      // the read then fails instead of looping.
      if (N <= 0) return false;
      Done += static_cast<size_t>(N);
    }
    return true;
  }

private:
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }
  int FFd = -1;
  uint64_t FSize = 0;
};

// Assembles ASize bytes little-endian: bytes 0x34, 0x12 give 0x1234.
uint64_t LE(const uint8_t* P, size_t ASize) {
  uint64_t V = 0;
  for (size_t I = 0; I < ASize; ++I)
    V |= uint64_t(P[I]) << (8 * I);
  return V;
}

struct TSection {
  uint32_t Name = 0;
  uint32_t Type = 0;
  uint64_t Offset = 0;
  uint64_t Size = 0;
  uint32_t Link = 0;
};

// The 32-bit and 64-bit little-endian layouts: where the section header table
// lies and where the fields of one header are.
struct TLayout {
  bool Is64;
  // The smallest section header size of each class; a larger ShEntSize is accepted and Parse
  // ignores the extra bytes.
  size_t MinEntSize() const { return Is64 ? 64 : 40; }
  TSection Parse(const uint8_t* H) const {
    TSection S;
    S.Name = static_cast<uint32_t>(LE(H, 4));
    S.Type = static_cast<uint32_t>(LE(H + 4, 4));
    if (Is64) {
      S.Offset = LE(H + 24, 8);
      S.Size = LE(H + 32, 8);
      S.Link = static_cast<uint32_t>(LE(H + 40, 4));
    } else {
      S.Offset = LE(H + 16, 4);
      S.Size = LE(H + 20, 4);
      S.Link = static_cast<uint32_t>(LE(H + 24, 4));
    }
    return S;
  }
};

constexpr uint32_t ShtNoBits = 8;
constexpr uint16_t ShnXIndex = 0xFFFF;
// More than any real program has; it bounds the work a crafted file can cause.
constexpr uint64_t MaxSections = 65536 * 4;
constexpr size_t MaxVersionLength = 256;

// Finds the version section; false for anything that is not a well-formed ELF
// file holding it.
bool FindVersionSection(const TFileReader& AFile, TSection& ASection) {
  uint8_t Ident[64] = {};
  if (!AFile.Read(0, Ident, 16)) return false;
  static const uint8_t Magic[] = {0x7F, 'E', 'L', 'F'};
  if (std::memcmp(Ident, Magic, sizeof Magic) != 0) return false;
  if (Ident[5] != 1) return false; // little-endian only
  // Ident[4] is the ELF class, 1 for 32-bit and 2 for 64-bit; anything else is rejected.
  if (Ident[4] != 1 && Ident[4] != 2) return false;
  const TLayout L{Ident[4] == 2};
  const size_t HeaderSize = L.Is64 ? 64 : 52;
  // The first read took only the identification bytes; the full header is 52 or 64 bytes and fits
  // in Ident.
  if (!AFile.Read(0, Ident, HeaderSize)) return false;
  const uint64_t ShOff = L.Is64 ? LE(Ident + 0x28, 8) : LE(Ident + 0x20, 4);
  const size_t At = L.Is64 ? 0x3A : 0x2E;
  const uint64_t ShEntSize = LE(Ident + At, 2);
  uint64_t ShNum = LE(Ident + At + 2, 2);
  uint64_t ShStrNdx = LE(Ident + At + 4, 2);
  if (ShOff == 0 || ShEntSize < L.MinEntSize()) return false;

  std::vector<uint8_t> Entry(ShEntSize);
  auto ReadHeader = [&](uint64_t AIndex, TSection& AOut) {
    // Index 0 stays readable when ShNum is 0, because then the real count is kept in header 0's
    // size field.
    if (AIndex >= ShNum && !(AIndex == 0 && ShNum == 0)) return false;
    // Rejects offsets whose product or sum would wrap past 64 bits.
    if (AIndex > UINT64_MAX / ShEntSize || ShOff > UINT64_MAX - AIndex * ShEntSize) return false;
    if (!AFile.Read(ShOff + AIndex * ShEntSize, Entry.data(), Entry.size())) return false;
    AOut = L.Parse(Entry.data());
    return true;
  };
  // Counts beyond 16 bits live in the first section header.
  if (ShNum == 0 || ShStrNdx == ShnXIndex) {
    TSection First;
    if (!ReadHeader(0, First)) return false;
    if (ShNum == 0) ShNum = First.Size;
    if (ShStrNdx == ShnXIndex) ShStrNdx = First.Link;
  }
  // A string table index outside the count cannot be read, and the MaxSections cap keeps ShNum *
  // ShEntSize at most 262144 * 65535.
  if (ShNum == 0 || ShNum > MaxSections || ShStrNdx >= ShNum) return false;
  if (!AFile.Inside(ShOff, ShNum * ShEntSize)) return false;

  TSection Names;
  // A NOBITS section has no bytes in the file, so its offset cannot hold names.
  if (!ReadHeader(ShStrNdx, Names) || Names.Type == ShtNoBits ||
      !AFile.Inside(Names.Offset, Names.Size))
    return false;
  const std::string Wanted = VersionSectionName;
  std::vector<char> Name(Wanted.size() + 1);
  for (uint64_t I = 0; I < ShNum; ++I) {
    TSection S;
    if (!ReadHeader(I, S)) return false;
    // The name needs room for Wanted plus its terminating NUL inside the table; comparing that NUL
    // too keeps a longer name with the same prefix from matching.
    if (S.Name >= Names.Size || Names.Size - S.Name < Name.size()) continue;
    if (!AFile.Read(Names.Offset + S.Name, Name.data(), Name.size())) return false;
    if (std::memcmp(Name.data(), Wanted.c_str(), Name.size()) == 0) {
      ASection = S;
      return true;
    }
  }
  return false;
}

void ReportVersionFailure() {
  ReportError(edsSilent, AID_Common_Forms, 1,
              "[GetSelfApplicationVersion] Can't get application version");
}

struct TLocaleId {
  const char* Locale;
  uint16_t Id;
};

// Windows language IDs of the common locales.
constexpr TLocaleId LocaleIds[] = {
    {"af_ZA", 1078}, {"ar_AE", 14337}, {"ar_BH", 15361}, {"ar_DZ", 5121},  {"ar_EG", 3073},
    {"ar_IQ", 2049}, {"ar_JO", 11265}, {"ar_KW", 13313}, {"ar_LB", 12289}, {"ar_LY", 4097},
    {"ar_MA", 6145}, {"ar_OM", 8193},  {"ar_QA", 16385}, {"ar_SA", 1025},  {"ar_SY", 10241},
    {"ar_TN", 7169}, {"ar_YE", 9217},  {"be_BY", 1059},  {"bg_BG", 1026},  {"ca_ES", 1027},
    {"cs_CZ", 1029}, {"da_DK", 1030},  {"de_AT", 3079},  {"de_CH", 2055},  {"de_DE", 1031},
    {"de_LI", 5127}, {"de_LU", 4103},  {"el_GR", 1032},  {"en_AU", 3081},  {"en_CA", 4105},
    {"en_GB", 2057}, {"en_IE", 6153},  {"en_IN", 16393}, {"en_NZ", 5129},  {"en_US", 1033},
    {"en_ZA", 7177}, {"es_AR", 11274}, {"es_CL", 13322}, {"es_CO", 9226},  {"es_ES", 3082},
    {"es_MX", 2058}, {"es_PE", 10250}, {"es_VE", 8202},  {"et_EE", 1061},  {"eu_ES", 1069},
    {"fa_IR", 1065}, {"fi_FI", 1035},  {"fr_BE", 2060},  {"fr_CA", 3084},  {"fr_CH", 4108},
    {"fr_FR", 1036}, {"fr_LU", 5132},  {"gl_ES", 1110},  {"he_IL", 1037},  {"hi_IN", 1081},
    {"hr_HR", 1050}, {"hu_HU", 1038},  {"hy_AM", 1067},  {"id_ID", 1057},  {"is_IS", 1039},
    {"it_CH", 2064}, {"it_IT", 1040},  {"ja_JP", 1041},  {"ka_GE", 1079},  {"kk_KZ", 1087},
    {"ko_KR", 1042}, {"lt_LT", 1063},  {"lv_LV", 1062},  {"mk_MK", 1071},  {"ms_MY", 1086},
    {"nb_NO", 1044}, {"nl_BE", 2067},  {"nl_NL", 1043},  {"nn_NO", 2068},  {"no_NO", 1044},
    {"pl_PL", 1045}, {"pt_BR", 1046},  {"pt_PT", 2070},  {"ro_RO", 1048},  {"ru_RU", 1049},
    {"sk_SK", 1051}, {"sl_SI", 1060},  {"sq_AL", 1052},  {"sv_FI", 2077},  {"sv_SE", 1053},
    {"sw_KE", 1089}, {"ta_IN", 1097},  {"th_TH", 1054},  {"tr_TR", 1055},  {"uk_UA", 1058},
    {"ur_PK", 1056}, {"vi_VN", 1066},  {"zh_CN", 2052},  {"zh_HK", 3076},  {"zh_MO", 5124},
    {"zh_SG", 4100}, {"zh_TW", 1028},
};

} // namespace

std::string GetApplicationVersion(const std::string& AFileName) {
  const TFileReader File(AFileName);
  if (!File.IsOpen()) return {};
  TSection Section;
  if (!FindVersionSection(File, Section)) return {};
  // A named section whose bytes are not in the file is a damaged version block.
  if (Section.Type == ShtNoBits || !File.Inside(Section.Offset, Section.Size)) {
    ReportVersionFailure();
    return {};
  }
  // A section of 10 bytes holding "1.2.3" and zeros yields "1.2.3" once cut at the first NUL
  // below.
  std::string Text(static_cast<size_t>(std::min<uint64_t>(Section.Size, MaxVersionLength)), '\0');
  if (!File.Read(Section.Offset, Text.data(), Text.size())) {
    ReportVersionFailure();
    return {};
  }
  // Cuts at the first NUL; if the bytes hold none, the string's own terminator keeps the whole
  // text.
  Text.resize(std::strlen(Text.c_str()));
  return Text;
}

std::string GetSelfApplicationVersion() {
  return GetApplicationVersion("/proc/self/exe");
}

uint16_t LanguageIdOfLocale(const std::string& ALocale) {
  // "ll_CC.codeset@modifier": the codeset and the modifier don't change the language.
  const std::string Name = ALocale.substr(0, ALocale.find_first_of(".@"));
  // A linear, case-insensitive scan; no match, an empty value or a name such as "C" gives 0.
  for (const TLocaleId& L : LocaleIds)
    if (::strcasecmp(Name.c_str(), L.Locale) == 0) return L.Id;
  return 0;
}

uint16_t GetUILanguage(const TEnvironment& AEnv) {
  // The first variable that is set and non-empty decides, even if it maps to 0: LC_ALL=C gives 0
  // without looking at LANG.
  for (const char* Variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string Value = AEnv(Variable);
    if (!Value.empty()) return LanguageIdOfLocale(Value);
  }
  return 0;
}

bool MultiFormIsRightToLeft(const TEnvironment& AEnv) {
  try {
    // A language stored in the settings overrides the environment; 0 there falls back to
    // GetUILanguage.
    int32_t Language = GetIntegerValue("Software\\Quenwick", "LCID", rrCurrentUser);
    if (Language == 0) Language = GetUILanguage(AEnv);
    return Language == RightToLeftLanguage;
  } catch (...) {
    // Any exception from reading the setting or the environment is logged silently and the layout
    // stays left-to-right.
    ReportError(edsSilent, AID_Common_Forms, 1, "[TMultiForm.CreateParams] can not get UILang");
    return false;
  }
}

std::string OSDisplayNameOf(const std::string& AOsRelease) {
  std::istringstream In(AOsRelease);
  for (std::string Line; std::getline(In, Line);) {
    if (Line.compare(0, 12, "PRETTY_NAME=") != 0) continue;
    std::string Value = Line.substr(12);
    if (!Value.empty() && Value.back() == '\r') Value.pop_back();
    // Shell quoting: a quoted value loses its quotes and its backslash escapes.
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') &&
        Value.back() == Value.front()) {
      const bool Double = Value.front() == '"';
      Value = Value.substr(1, Value.size() - 2);
      if (Double) {
        std::string Plain;
        for (size_t I = 0; I < Value.size(); ++I) {
          // A backslash drops out and the next character is kept as it is, so "A \"B\"" becomes A
          // "B"; a lone trailing backslash stays, and single-quoted values keep their contents
          // literally.
          if (Value[I] == '\\' && I + 1 < Value.size()) ++I;
          Plain += Value[I];
        }
        Value = Plain;
      }
    }
    // An empty value goes on to any later PRETTY_NAME line; none at all gives "Linux".
    if (!Value.empty()) return Value;
  }
  return "Linux";
}

std::string GetOSDisplayName() {
  for (const char* Path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream In(Path);
    // The first file that opens decides; if it lacks PRETTY_NAME the result is "Linux" without
    // trying the second.
    if (!In) continue;
    std::ostringstream Text;
    Text << In.rdbuf();
    return OSDisplayNameOf(Text.str());
  }
  return "Linux";
}
