#pragma once
#include <string>
#include <utility>
#include <vector>

// A small INI file: "[Section]" lines and "key=value" lines. Writes go to the
// disk at once, keeping the order of sections and keys and every line it does
// not understand.
class TIniFile {
public:
  explicit TIniFile(std::string AFileName);
  const std::string& FileName() const { return FFileName; }

  std::string ReadString(const std::string& ASection, const std::string& AKey,
                         const std::string& ADefault) const;
  // A value that is not a decimal integer counts as missing.
  long long ReadInteger(const std::string& ASection, const std::string& AKey,
                        long long ADefault) const;
  // Throws std::runtime_error when the file cannot be written.
  void WriteString(const std::string& ASection, const std::string& AKey, const std::string& AValue);
  void WriteInteger(const std::string& ASection, const std::string& AKey, long long AValue);

private:
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Keys;
  };
  const std::string* Find(const std::string& ASection, const std::string& AKey) const;
  void Save() const;

  std::string FFileName;
  std::vector<TSection> FSections;
};
