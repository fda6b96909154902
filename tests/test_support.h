#pragma once
// Small NTFS-shaped images built byte by byte, for damage and corner cases that
// mkntfs never writes. Real images come from the fixture tool.
#include <cstdint>
#include <string>
#include <vector>

#include "ntfs/uNTFSVolume.h"

using TBytes = std::vector<uint8_t>;

template <typename T> void PutLE(TBytes& B, size_t AOffset, T AValue) {
  if (B.size() < AOffset + sizeof(T)) B.resize(AOffset + sizeof(T));
  for (size_t I = 0; I < sizeof(T); ++I)
    B[AOffset + I] = static_cast<uint8_t>(static_cast<uint64_t>(AValue) >> (8 * I));
}
template <typename T> T GetLE(const TBytes& B, size_t AOffset) {
  uint64_t V = 0;
  for (size_t I = 0; I < sizeof(T); ++I)
    V |= uint64_t(B.at(AOffset + I)) << (8 * I);
  return static_cast<T>(V);
}

TBytes Utf16(const std::u16string& AText);

// One MFT record: header, attributes, end marker.
class TRecordBuilder {
public:
  explicit TRecordBuilder(uint32_t ASize = 1024, uint16_t AFlags = MFT_RECORD_IN_USE,
                          int64_t ABaseRecord = 0);
  // Each Add answers the attribute's offset in the record.
  uint32_t AddResident(uint32_t AType, const TBytes& AContent, uint16_t AId,
                       const std::u16string& AName = u"");
  uint32_t AddNonResident(uint32_t AType, const TBytes& AMappingPairs, int64_t ALowVCN,
                          int64_t AHighVCN, int64_t ADataSize, uint16_t AId,
                          const std::u16string& AName = u"");
  uint32_t AddFileName(int64_t AParent, const std::u16string& AName, uint8_t ANameType,
                       uint16_t AId = 1);
  uint32_t AddRaw(const TBytes& AAttribute);
  // The bytes with the end marker and the update sequence applied (as on disk).
  TBytes OnDisk(uint16_t AUsn = 0x0101) const;
  // The bytes as the engine should see them after reading.
  TBytes Plain() const;
  TBytes& Bytes() { return FBytes; }

private:
  uint32_t FSize;
  uint32_t FNext;
  TBytes FBytes;
};

TBytes AttributeListEntry(uint32_t AType, int64_t AStartVCN, int64_t ARecord, uint16_t AId,
                          const std::u16string& AName = u"", uint16_t ASequence = 1);

// A small image: 512-byte sectors, 4 KiB clusters, 1 KiB records, the MFT at
// cluster 4 with room for MftRecords records. Records 0 ($MFT), 5 (root) and 6
// (bitmap) are filled; tests put their own records and clusters.
class TImageBuilder {
public:
  static constexpr uint32_t ClusterSize = 4096;
  static constexpr uint32_t RecordSize = 1024;
  static constexpr int64_t MftLcn = 4;
  static constexpr int64_t MftRecords = 64;

  explicit TImageBuilder(int64_t AClusters = 128);
  TBytes& Bytes() { return FBytes; }
  void PutRecord(int64_t ANumber, const TRecordBuilder& ARecord);
  void PutCluster(int64_t ALcn, const TBytes& AData);
  void PutBytes(size_t AOffset, const TBytes& AData);
  size_t RecordOffset(int64_t ANumber) const { return MftLcn * ClusterSize + ANumber * RecordSize; }

private:
  TBytes FBytes;
};

// A file in the temp folder that is removed when the object goes.
class TTempFile {
public:
  explicit TTempFile(const TBytes& AContent);
  ~TTempFile();
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

std::string FixturePath(const std::string& AName);
TBytes ReadFileBytes(const std::string& APath);
// A whole file as text; empty when it cannot be read.
std::string ReadText(const std::string& APath);
// AText as the whole file, its missing folders made; raises when it cannot be written.
void WriteText(const std::string& APath, const std::string& AText);

// A port of 127.0.0.1 that nothing listens on (bound and let go at once).
int ClosedPort();

// The 64-bit FNV-1a hash, in the 16 hex digits the fixture maps write.
std::string Fnv1a64(const std::string& AData);
// One line of a fixture image's map: RECORD PATH STATE SIZE HASH NOTES.
struct TMapEntry {
  int64_t Record = 0;
  std::string Path, State;
  int64_t Size = -1;
  std::string Hash, Notes;
};
std::vector<TMapEntry> ReadFixtureMap(const std::string& AImage);
// Runs a command and answers its standard output; AExitCode gets its status.
TBytes RunCommand(const std::string& ACommand, int* AExitCode = nullptr);
// The clusters of a record's non-resident $DATA as istat lists them, 0 for a hole, in
// file order; AExitCode gets istat's status.
std::vector<int64_t> DataClusters(const std::string& AImage, int64_t ARecord,
                                  int* AExitCode = nullptr);

// quenwick-cli run with arguments (already quoted for the shell) and standard
// input from /dev/null, as in a script: no question can wait for an answer.
struct TCliResult {
  int Code;
  std::string Out, Err;
};
TCliResult RunCli(const std::string& AArgs);
// The same after shell words that set the run up: "timeout 30", "ulimit -f 100;".
TCliResult RunCli(const std::string& ABefore, const std::string& AArgs);

// File descriptors open in this process, to show that nothing leaks one.
int OpenDescriptors();

// Single-quoted for the shell.
std::string Quote(const std::string& AText);
// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& AText);

// A folder in the temp folder, removed with all it holds when the object goes, even
// when a test left parts of it without rights.
struct TTempDir {
  std::string Path;
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
};

// A shell command's status and what it wrote to stdout and stderr, with sbin on the
// path as root's shell has it.
int RunWithSbin(const std::string& ACommand, std::string* AOutput = nullptr);

// What real mounts of an NTFS image need (root, /dev/fuse, ntfs-3g), or empty when all
// are here.
std::string MountsUnavailable();

// A mount of an image made for one test and undone however the test ends. Its mount
// point is a folder of its own, so that no cleanup ever walks into the mounted volume.
class TImageMount {
public:
  TImageMount();
  ~TImageMount();
  TImageMount(const TImageMount&) = delete;
  TImageMount& operator=(const TImageMount&) = delete;

  // Each answers empty on success, else what went wrong.
  // ntfs-3g straight on the image file (a FUSE mount whose source is the file).
  std::string NtfsOnFile(const std::string& AImage, bool AReadOnly = true);
  // A loop device over the image, then ntfs-3g on the loop device.
  std::string NtfsThroughLoop(const std::string& AImage, bool AReadOnly = true);
  const std::string& Point() const { return FPoint; }
  const std::string& Loop() const { return FLoop; }

private:
  std::string Ntfs3g(const std::string& AFrom, bool AReadOnly);

  std::string FPoint, FLoop;
  bool FMounted = false;
};
