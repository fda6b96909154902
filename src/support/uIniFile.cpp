/*
 * Holds a small INI file in memory as an ordered list of sections, each an ordered list of
 * key/value pairs, parsed once by the constructor. Lookups match section and key names without
 * regard to case. Each write changes the in-memory list first and then rewrites the whole file
 * through Save.
 */
#include "uIniFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <strings.h>

namespace {
std::string Trim(const std::string& S) {
  const auto B = S.find_first_not_of(" \t\r");
  if (B == std::string::npos) return {};
  const auto E = S.find_last_not_of(" \t\r");
  return S.substr(B, E - B + 1);
}
// The length test turns away most mismatches before the case-blind comparison runs.
bool SameText(const std::string& A, const std::string& B) {
  return A.size() == B.size() && ::strcasecmp(A.c_str(), B.c_str()) == 0;
}
} // namespace

// A file that cannot be opened gives an empty list. Key lines before the first section header have
// no section to go into and are dropped.
TIniFile::TIniFile(std::string AFileName) : FFileName(std::move(AFileName)) {
  std::ifstream In(FFileName);
  TSection* Current = nullptr;
  for (std::string Line; std::getline(In, Line);) {
    const std::string T = Trim(Line);
    if (T.empty() || T[0] == ';' || T[0] == '#') continue;
    if (T.front() == '[' && T.back() == ']') {
      FSections.push_back({Trim(T.substr(1, T.size() - 2)), {}});
      Current = &FSections.back();
      continue;
    }
    const auto Eq = T.find('=');
    if (!Current || Eq == std::string::npos) continue;
    // The key is trimmed, but the value keeps the blanks after the '=', so "a = b" stores " b".
    Current->Keys.emplace_back(Trim(T.substr(0, Eq)), T.substr(Eq + 1));
  }
}

// Returns the first matching key of the first section whose name matches.
const std::string* TIniFile::Find(const std::string& ASection, const std::string& AKey) const {
  for (const auto& S : FSections)
    if (SameText(S.Name, ASection))
      for (const auto& [K, V] : S.Keys)
        if (SameText(K, AKey)) return &V;
  return nullptr;
}

std::string TIniFile::ReadString(const std::string& ASection, const std::string& AKey,
                                 const std::string& ADefault) const {
  const std::string* V = Find(ASection, AKey);
  return V ? *V : ADefault;
}

long long TIniFile::ReadInteger(const std::string& ASection, const std::string& AKey,
                                long long ADefault) const {
  const std::string* V = Find(ASection, AKey);
  if (!V) return ADefault;
  const std::string T = Trim(*V);
  if (T.empty()) return ADefault;
  errno = 0;
  char* End = nullptr;
  // Base 10 only: " 42 " gives 42, "42x" and "0x10" stop early, and "99999999999999999999" sets
  // ERANGE, so each of those three returns ADefault.
  const long long N = std::strtoll(T.c_str(), &End, 10);
  if (errno != 0 || *End != '\0') return ADefault;
  return N;
}

void TIniFile::WriteString(const std::string& ASection, const std::string& AKey,
                           const std::string& AValue) {
  TSection* Section = nullptr;
  // When several sections share the name, the last of them takes the write.
  for (auto& S : FSections)
    if (SameText(S.Name, ASection)) Section = &S;
  if (!Section) {
    FSections.push_back({ASection, {}});
    Section = &FSections.back();
  }
  bool Done = false;
  for (auto& [K, V] : Section->Keys)
    if (SameText(K, AKey)) {
      V = AValue;
      Done = true;
    }
  // The in-memory value changes before Save runs, so it stays changed even when Save throws.
  if (!Done) Section->Keys.emplace_back(AKey, AValue);
  Save();
}

void TIniFile::WriteInteger(const std::string& ASection, const std::string& AKey,
                            long long AValue) {
  WriteString(ASection, AKey, std::to_string(AValue));
}

void TIniFile::Save() const {
  // Truncates the file and writes every section again, with a blank line between sections.
  std::ofstream Out(FFileName, std::ios::trunc);
  for (size_t I = 0; I < FSections.size(); ++I) {
    if (I) Out << "\n";
    Out << "[" << FSections[I].Name << "]\n";
    for (const auto& [K, V] : FSections[I].Keys)
      Out << K << "=" << V << "\n";
  }
  Out.flush();
  if (!Out) throw std::runtime_error("Cannot write " + FFileName + ": " + std::strerror(errno));
}
