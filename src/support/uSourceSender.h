#pragma once
// Packs files into ZIP archives and hands them, attached to a prepared message, to the
// user's mail program (xdg-email), where the user reviews the message before it goes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct zip;

// One archive of a packet. Its file is written when the outermost update ends.
class TSendSourceItem {
public:
  explicit TSendSourceItem(std::string AName);
  // An archive still open is thrown away, and its file with it.
  ~TSendSourceItem();
  TSendSourceItem(const TSendSourceItem&) = delete;
  TSendSourceItem& operator=(const TSendSourceItem&) = delete;

  // Adds each regular file of ADir whose name matches the shell pattern AFileMask,
  // ignoring case, under its own name without a folder part.
  void AddFiles(const std::string& ADir, const std::string& AFileMask);
  void AddFile(const std::string& AFileName);
  void BeginUpdate();
  void EndUpdate();
  const std::string& GetFileName() const { return FName; }

private:
  void AddMatching(const std::string& ADir, const std::string& AFileMask);
  void Discard();

  int32_t FUpdateCounter = 0;
  std::string FName;
  zip* FArchive = nullptr;
  // The names added since the archive was opened, for the compression messages.
  std::vector<std::string> FAdded;
};

// The archives to be mailed together, each in the temporary folder.
class TSendSourcePacket {
public:
  TSendSourcePacket();
  // The archive is FTempPath + AName + ".zip".
  TSendSourceItem& AddItem(const std::string& AName);
  int32_t GetItemCount() const { return static_cast<int32_t>(FItems.size()); }
  TSendSourceItem& GetItem(int32_t i) const { return *FItems.at(static_cast<size_t>(i)); }
  void Clear() { FItems.clear(); }
  // With its trailing separator.
  const std::string& TempPath() const { return FTempPath; }

private:
  std::string FTempPath;
  std::vector<std::unique_ptr<TSendSourceItem>> FItems;
};

class SourceSender {
public:
  static std::unique_ptr<TSendSourcePacket> CreatePacket();
  // Opens a new message to email with every archive of the packet attached, through
  // xdg-email started without a shell. False for an empty packet; throws when the
  // mail program cannot be started or reports a failure.
  static bool SendPacket(const TSendSourcePacket& APacket, const std::string& email,
                         const std::string& wSubject, const std::string& wBody);
  // The argument vector handed to the mail program, its name first.
  static std::vector<std::string> MailCommand(const TSendSourcePacket& APacket,
                                              const std::string& email, const std::string& wSubject,
                                              const std::string& wBody);
};
