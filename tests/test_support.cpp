/*
 * Builds NTFS structures in memory for tests, and provides process, file, mount and parsing
 * helpers around them. TRecordBuilder lays out one MFT record: its constructor writes the header,
 * the Add methods append attributes at FNext, and Plain or OnDisk finalize a copy with the end
 * marker, the in-use size and, for OnDisk, update-sequence fixups. TImageBuilder writes a boot
 * sector and records 0, 5 and 6 into a cluster-sized buffer through PutRecord and PutBytes. The
 * shell helpers run through RunCommand, which captures stdout with popen; RunCli, RunWithSbin and
 * TImageMount build on it, and Quote protects their arguments. TTempFile, TTempDir and TImageMount
 * remove what they create in their destructors.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Emits little-endian UTF-16 code units, low byte first, with no terminator, so u"AB" becomes 41
// 00 42 00 and the byte count is twice the character count.
TBytes Utf16(const std::u16string& AText) {
  TBytes B;
  for (char16_t C : AText) {
    B.push_back(static_cast<uint8_t>(C & 0xFF));
    B.push_back(static_cast<uint8_t>(C >> 8));
  }
  return B;
}

TRecordBuilder::TRecordBuilder(uint32_t ASize, uint16_t AFlags, int64_t ABaseRecord)
    : FSize(ASize), FNext(0x38), FBytes(ASize, 0) {
  FBytes[0] = 'F';
  FBytes[1] = 'I';
  FBytes[2] = 'L';
  FBytes[3] = 'E';
  PutLE<uint16_t>(FBytes, 0x04, 0x30);                      // UsaOffset
  // One update-sequence slot for the USN plus one per 512-byte sector, so a 1024-byte record gets
  // 3 slots at 0x30..0x35, which ends before the attributes at 0x38.
  PutLE<uint16_t>(FBytes, 0x06, uint16_t(ASize / 512 + 1)); // UsaCount
  PutLE<uint16_t>(FBytes, 0x10, 1);                         // SequenceNumber
  PutLE<uint16_t>(FBytes, 0x14, 0x38);                      // AttributesOffset
  PutLE<uint16_t>(FBytes, 0x16, AFlags);
  PutLE<uint32_t>(FBytes, 0x1C, ASize);
  PutLE<int64_t>(FBytes, 0x20, ABaseRecord);
}

uint32_t TRecordBuilder::AddRaw(const TBytes& AAttribute) {
  const uint32_t At = FNext;
  // Keeps 8 bytes free past the last attribute, because Plain writes the 0xFFFFFFFF end marker at
  // FNext and reports FNext + 8 as the bytes in use.
  if (At + AAttribute.size() + 8 > FSize) throw std::runtime_error("record full");
  std::copy(AAttribute.begin(), AAttribute.end(), FBytes.begin() + At);
  FNext += static_cast<uint32_t>(AAttribute.size());
  return At;
}

uint32_t TRecordBuilder::AddResident(uint32_t AType, const TBytes& AContent, uint16_t AId,
                                     const std::u16string& AName) {
  const TBytes Name = Utf16(AName);
  const uint32_t NameOffset = 0x18;
  // Name and content are each rounded up to 8-byte boundaries. For a $FILE_NAME of "$MFT" (0x42 +
  // 8 = 74 bytes of content) with no attribute name, ContentOffset is 0x18 and Length is (24 + 74
  // + 7) & ~7 = 104.
  const uint32_t ContentOffset = (NameOffset + uint32_t(Name.size()) + 7) & ~7u;
  const uint32_t Length = (ContentOffset + uint32_t(AContent.size()) + 7) & ~7u;
  TBytes A(Length, 0);
  PutLE<uint32_t>(A, 0x00, AType);
  PutLE<uint32_t>(A, 0x04, Length);
  A[0x08] = 0;
  A[0x09] = static_cast<uint8_t>(AName.size());
  PutLE<uint16_t>(A, 0x0A, uint16_t(NameOffset));
  PutLE<uint16_t>(A, 0x0E, AId);
  PutLE<uint32_t>(A, 0x10, uint32_t(AContent.size()));
  PutLE<uint16_t>(A, 0x14, uint16_t(ContentOffset));
  std::copy(Name.begin(), Name.end(), A.begin() + NameOffset);
  std::copy(AContent.begin(), AContent.end(), A.begin() + ContentOffset);
  return AddRaw(A);
}

uint32_t TRecordBuilder::AddNonResident(uint32_t AType, const TBytes& AMappingPairs,
                                        int64_t ALowVCN, int64_t AHighVCN, int64_t ADataSize,
                                        uint16_t AId, const std::u16string& AName) {
  const TBytes Name = Utf16(AName);
  const uint32_t NameOffset = 0x40;
  const uint32_t RunsOffset = (NameOffset + uint32_t(Name.size()) + 7) & ~7u;
  // The extra byte leaves a zero after the mapping pairs to end the run list. With 3 pair bytes
  // and no name, Length is (64 + 3 + 1 + 7) & ~7 = 72.
  const uint32_t Length = (RunsOffset + uint32_t(AMappingPairs.size()) + 1 + 7) & ~7u;
  TBytes A(Length, 0);
  PutLE<uint32_t>(A, 0x00, AType);
  PutLE<uint32_t>(A, 0x04, Length);
  A[0x08] = 1;
  A[0x09] = static_cast<uint8_t>(AName.size());
  PutLE<uint16_t>(A, 0x0A, uint16_t(NameOffset));
  PutLE<uint16_t>(A, 0x0E, AId);
  PutLE<int64_t>(A, 0x10, ALowVCN);
  PutLE<int64_t>(A, 0x18, AHighVCN);
  PutLE<uint16_t>(A, 0x20, uint16_t(RunsOffset));
  // Allocated size counts whole 4096-byte clusters from VCN 0 to AHighVCN, while both the data and
  // initialized sizes take ADataSize.
  PutLE<int64_t>(A, 0x28, (AHighVCN + 1) * 4096);
  PutLE<int64_t>(A, 0x30, ADataSize);
  PutLE<int64_t>(A, 0x38, ADataSize);
  std::copy(Name.begin(), Name.end(), A.begin() + NameOffset);
  std::copy(AMappingPairs.begin(), AMappingPairs.end(), A.begin() + RunsOffset);
  return AddRaw(A);
}

uint32_t TRecordBuilder::AddFileName(int64_t AParent, const std::u16string& AName,
                                     uint8_t ANameType, uint16_t AId) {
  // Fixed 0x42-byte $FILE_NAME header: parent reference at 0x00, two timestamps, the name length
  // in characters at 0x40 and the namespace at 0x41, followed by the UTF-16 name.
  TBytes C(0x42, 0);
  PutLE<int64_t>(C, 0x00, AParent);
  PutLE<int64_t>(C, 0x08, 0x01D0000000000000);
  PutLE<int64_t>(C, 0x10, 0x01D0000000000001);
  C[0x40] = static_cast<uint8_t>(AName.size());
  C[0x41] = ANameType;
  const TBytes Name = Utf16(AName);
  C.insert(C.end(), Name.begin(), Name.end());
  return AddResident(0x30, C, AId);
}

// Works on a copy, so the builder can go on adding attributes after a record has been produced.
TBytes TRecordBuilder::Plain() const {
  TBytes B = FBytes;
  PutLE<uint32_t>(B, FNext, 0xFFFFFFFF);
  PutLE<uint32_t>(B, 0x18, FNext + 8);
  return B;
}

TBytes TRecordBuilder::OnDisk(uint16_t AUsn) const {
  TBytes B = Plain();
  const uint32_t UsaOffset = GetLE<uint16_t>(B, 0x04);
  const uint32_t Count = GetLE<uint16_t>(B, 0x06);
  PutLE<uint16_t>(B, UsaOffset, AUsn);
  for (uint32_t I = 1; I < Count && I * 512 <= FSize; ++I) {
    PutLE<uint16_t>(B, UsaOffset + 2 * I, GetLE<uint16_t>(B, I * 512 - 2));
    PutLE<uint16_t>(B, I * 512 - 2, AUsn);
  }
  return B;
}

TBytes AttributeListEntry(uint32_t AType, int64_t AStartVCN, int64_t ARecord, uint16_t AId,
                          const std::u16string& AName, uint16_t ASequence) {
  const TBytes Name = Utf16(AName);
  // The 0x1A-byte entry header plus the name, rounded up to 8; with an empty name the length is
  // (26 + 7) & ~7 = 32.
  const uint32_t Length = (0x1A + uint32_t(Name.size()) + 7) & ~7u;
  TBytes E(Length, 0);
  PutLE<uint32_t>(E, 0x00, AType);
  PutLE<uint16_t>(E, 0x04, uint16_t(Length));
  E[0x06] = static_cast<uint8_t>(AName.size());
  E[0x07] = 0x1A;
  PutLE<int64_t>(E, 0x08, AStartVCN);
  // File reference with the record number in the low 48 bits and the sequence number in the top
  // 16.
  PutLE<int64_t>(E, 0x10, ARecord | (int64_t(ASequence) << 48));
  PutLE<uint16_t>(E, 0x18, AId);
  std::copy(Name.begin(), Name.end(), E.begin() + 0x1A);
  return E;
}

TImageBuilder::TImageBuilder(int64_t AClusters) : FBytes(AClusters * ClusterSize, 0) {
  TBytes& B = FBytes;
  // Boot sector: 512 bytes per sector and 8 sectors per cluster, then the total sector count (one
  // less than the image holds) at 0x28 and the MFT start cluster at 0x30.
  B[3] = 'N', B[4] = 'T', B[5] = 'F', B[6] = 'S';
  PutLE<uint16_t>(B, 0x0B, 512);
  B[0x0D] = 8;
  PutLE<uint64_t>(B, 0x28, uint64_t(AClusters) * 8 - 1);
  PutLE<int64_t>(B, 0x30, MftLcn);
  PutLE<uint32_t>(B, 0x40, 0xF6);

  const int64_t MftClusters = MftRecords * RecordSize / ClusterSize;
  TRecordBuilder Mft;
  // Parent 5 | (5 << 48) refers to record 5 with sequence 5, which is the root directory written
  // below.
  Mft.AddFileName(5 | (int64_t(5) << 48), u"$MFT", 3);
  // Run header 0x11 declares a one-byte run length followed by a one-byte starting cluster, which
  // is why both values are narrowed to uint8_t.
  Mft.AddNonResident(0x80, {0x11, uint8_t(MftClusters), uint8_t(MftLcn)}, 0, MftClusters - 1,
                     MftRecords * RecordSize, 0);
  PutRecord(0, Mft);
  TRecordBuilder Root(RecordSize, MFT_RECORD_IN_USE | MFT_RECORD_IS_DIRECTORY);
  Root.AddFileName(5 | (int64_t(5) << 48), u".", 3);
  PutRecord(5, Root);
  TRecordBuilder Bitmap;
  Bitmap.AddFileName(5 | (int64_t(5) << 48), u"$Bitmap", 3);
  // $Bitmap data is 16 resident bytes of 0xFF, marking the first 128 clusters as used.
  Bitmap.AddResident(0x80, TBytes(16, 0xFF), 1);
  PutRecord(6, Bitmap);
}

void TImageBuilder::PutRecord(int64_t ANumber, const TRecordBuilder& ARecord) {
  PutBytes(RecordOffset(ANumber), ARecord.OnDisk());
}

void TImageBuilder::PutCluster(int64_t ALcn, const TBytes& AData) {
  PutBytes(size_t(ALcn) * ClusterSize, AData);
}

void TImageBuilder::PutBytes(size_t AOffset, const TBytes& AData) {
  // Grows the image instead of failing when a write reaches past the end, so clusters beyond
  // AClusters can be placed.
  if (FBytes.size() < AOffset + AData.size()) FBytes.resize(AOffset + AData.size());
  std::copy(AData.begin(), AData.end(), FBytes.begin() + AOffset);
}

TTempFile::TTempFile(const TBytes& AContent) {
  const char* Dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset and falls back to /tmp.
  std::string Template = std::string(Dir && *Dir ? Dir : "/tmp") + "/qwtest-XXXXXX";
  const int Fd = ::mkstemp(Template.data());
  if (Fd < 0) throw std::runtime_error("mkstemp failed");
  size_t Done = 0;
  // Loops because write may store fewer bytes than asked; a zero or negative result closes the
  // descriptor and throws.
  while (Done < AContent.size()) {
    const ssize_t N = ::write(Fd, AContent.data() + Done, AContent.size() - Done);
    if (N <= 0) {
      ::close(Fd);
      throw std::runtime_error("write failed");
    }
    Done += size_t(N);
  }
  ::close(Fd);
  // FPath is set only after the content is fully written, and the destructor unlinks it.
  FPath = Template;
}

TTempFile::~TTempFile() {
  ::unlink(FPath.c_str());
}

std::string FixturePath(const std::string& AName) {
  // QW_FIXTURE_DIR is a compile-time string that the directory is joined to.
  return std::string(QW_FIXTURE_DIR) + "/" + AName;
}

TBytes ReadFileBytes(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Captures only the child's stdout. AExitCode receives the exit status, or -1 when the command did
// not exit normally, for example when it was killed by a signal.
TBytes RunCommand(const std::string& ACommand, int* AExitCode) {
  FILE* P = ::popen(ACommand.c_str(), "r");
  if (!P) throw std::runtime_error("popen failed: " + ACommand);
  TBytes Out;
  uint8_t Buf[65536];
  size_t N;
  while ((N = std::fread(Buf, 1, sizeof Buf, P)) > 0)
    Out.insert(Out.end(), Buf, Buf + N);
  const int Status = ::pclose(P);
  if (AExitCode) *AExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Out;
}

TCliResult RunCli(const std::string& AArgs) {
  return RunCli("", AArgs);
}

// The braces group ABefore, the CLI and its arguments, so stdin from /dev/null and the stderr
// redirection cover the whole group. Stderr goes through a temporary file because popen returns
// only stdout.
TCliResult RunCli(const std::string& ABefore, const std::string& AArgs) {
  char ErrPath[] = "/tmp/qwcli-err-XXXXXX";
  const int Fd = ::mkstemp(ErrPath);
  if (Fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(Fd);
  TCliResult R;
  const TBytes Out = RunCommand(
      "{ " + ABefore + " " + QW_CLI_PATH + " " + AArgs + "; } </dev/null 2>" + ErrPath, &R.Code);
  R.Out.assign(Out.begin(), Out.end());
  const TBytes Err = ReadFileBytes(ErrPath);
  R.Err.assign(Err.begin(), Err.end());
  ::unlink(ErrPath);
  return R;
}

// Counts every entry of /proc/self/fd, including "." and ".." and the descriptor opendir holds
// itself. The result is therefore only useful for comparing counts, and it is 0 when the directory
// cannot be opened.
int OpenDescriptors() {
  int Count = 0;
  if (DIR* D = ::opendir("/proc/self/fd")) {
    while (::readdir(D))
      ++Count;
    ::closedir(D);
  }
  return Count;
}

// POSIX single quoting: each embedded quote closes the string, adds an escaped quote and reopens
// it, so it's becomes 'it'\''s'.
std::string Quote(const std::string& AText) {
  std::string Out = "'";
  for (char C : AText)
    Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

// Splits on newlines. A trailing newline adds no empty last element, but "a\n\nb" yields "a", "",
// "b".
std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> Out;
  std::istringstream In(AText);
  for (std::string L; std::getline(In, L);)
    Out.push_back(L);
  return Out;
}

TTempDir::TTempDir() {
  char T[] = "/tmp/qwtest-XXXXXX";
  const char* P = ::mkdtemp(T);
  if (!P) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  Path = P;
}

TTempDir::~TTempDir() {
  namespace fs = std::filesystem;
  std::error_code Ec;
  // Restores owner rwx on the root and on every real subdirectory before removal, so a test that
  // stripped permissions does not leave the tree behind. Errors are collected in Ec and never
  // thrown, and the first error ends the walk.
  fs::permissions(Path, fs::perms::owner_all, fs::perm_options::add, Ec);
  for (auto It = fs::recursive_directory_iterator(Path, Ec);
       !Ec && It != fs::recursive_directory_iterator(); It.increment(Ec))
    if (It->is_directory(Ec) && !It->is_symlink(Ec))
      fs::permissions(It->path(), fs::perms::owner_all, fs::perm_options::add, Ec);
  fs::remove_all(Path, Ec);
}

int RunWithSbin(const std::string& ACommand, std::string* AOutput) {
  int Code = -1;
  // Adds the sbin directories to the search path for the command and merges stderr into the
  // captured output.
  const TBytes Out = RunCommand("PATH=\"$PATH:/usr/sbin:/sbin\" " + ACommand + " 2>&1", &Code);
  if (AOutput) AOutput->assign(Out.begin(), Out.end());
  return Code;
}

// Returns an empty string when mounting can be tried, otherwise the reason for the first unmet
// requirement: root, then /dev/fuse, then ntfs-3g.
std::string MountsUnavailable() {
  if (::geteuid() != 0) return "needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "needs /dev/fuse";
  if (RunWithSbin("command -v ntfs-3g") != 0) return "needs ntfs-3g";
  return {};
}

TImageMount::TImageMount() {
  char T[] = "/tmp/qwmnt-XXXXXX";
  const char* P = ::mkdtemp(T);
  if (!P) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  FPoint = P;
}

TImageMount::~TImageMount() {
  // Tries a normal umount first, then fusermount -u, and falls back to a lazy unmount only if both
  // fail. The loop device is detached afterwards, and the mount point is removed last.
  if (FMounted && RunWithSbin("umount " + Quote(FPoint)) != 0 &&
      RunWithSbin("fusermount -u " + Quote(FPoint)) != 0)
    RunWithSbin("umount -l " + Quote(FPoint));
  if (!FLoop.empty()) RunWithSbin("losetup -d " + Quote(FLoop));
  ::rmdir(FPoint.c_str());
}

std::string TImageMount::NtfsOnFile(const std::string& AImage, bool AReadOnly) {
  return Ntfs3g(AImage, AReadOnly);
}

std::string TImageMount::NtfsThroughLoop(const std::string& AImage, bool AReadOnly) {
  std::string Out;
  // losetup prints the device it attached, which becomes FLoop once trailing newlines and spaces
  // are stripped, so the destructor can detach it.
  if (RunWithSbin(std::string("losetup -f --show ") + (AReadOnly ? "-r " : "") + Quote(AImage),
                  &Out) != 0)
    return "losetup found no free loop device: " + Out;
  while (!Out.empty() && (Out.back() == '\n' || Out.back() == ' '))
    Out.pop_back();
  FLoop = Out;
  return Ntfs3g(FLoop, AReadOnly);
}

// Returns an empty string on success, otherwise a message.
std::string TImageMount::Ntfs3g(const std::string& AFrom, bool AReadOnly) {
  std::string Out;
  if (RunWithSbin(std::string("ntfs-3g ") + (AReadOnly ? "-o ro " : "") + Quote(AFrom) + " " +
                      Quote(FPoint),
                  &Out) != 0)
    return "ntfs-3g could not mount " + AFrom + ": " + Out;
  // Set before the check below, so the destructor still tries to unmount when the check fails.
  FMounted = true;
  struct stat Inner {};
  struct stat Outer {};
  // The mount point lives under /tmp, so if it reports the same device as /tmp, nothing was
  // mounted on it.
  if (::stat(FPoint.c_str(), &Inner) != 0 || ::stat("/tmp", &Outer) != 0 ||
      Inner.st_dev == Outer.st_dev)
    return "ntfs-3g answered but " + FPoint + " shows no mount";
  return {};
}

std::string ReadText(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

void WriteText(const std::string& APath, const std::string& AText) {
  const std::filesystem::path Folder = std::filesystem::path(APath).parent_path();
  // Creates any missing parent directories. A failure in opening, writing or closing the file
  // shows up in the stream state and is thrown after close.
  if (!Folder.empty() && !std::filesystem::exists(Folder))
    std::filesystem::create_directories(Folder);
  std::ofstream Out(APath, std::ios::binary | std::ios::trunc);
  Out << AText;
  Out.close();
  if (!Out) throw std::runtime_error("cannot write " + APath);
}

// Binds to port 0 on loopback so the kernel picks a free port, reads that port back, then closes
// the socket, leaving the port with no listener.
int ClosedPort() {
  const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof A;
  ::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A);
  ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &Length);
  ::close(Fd);
  return ntohs(A.sin_port);
}

// 64-bit FNV-1a over the bytes read as unsigned: start from the offset basis, and for each byte
// xor it in and then multiply by the FNV prime. The result is 16 lowercase hex digits,
// zero-padded.
std::string Fnv1a64(const std::string& AData) {
  uint64_t H = 0xcbf29ce484222325ULL;
  for (const unsigned char C : AData)
    H = (H ^ C) * 0x100000001b3ULL;
  char Text[17];
  std::snprintf(Text, sizeof Text, "%016llx", static_cast<unsigned long long>(H));
  return Text;
}

// Reads "<image>.map" as tab-separated lines: record, path, state, size, then an optional hash and
// notes. Empty lines, lines starting with '#' and lines with fewer than four columns are skipped,
// and stoll throws on a non-numeric record or size.
std::vector<TMapEntry> ReadFixtureMap(const std::string& AImage) {
  std::istringstream In(ReadText(AImage + ".map"));
  std::vector<TMapEntry> Entries;
  for (std::string L; std::getline(In, L);) {
    if (L.empty() || L[0] == '#') continue;
    std::vector<std::string> Cols;
    std::istringstream Fields(L);
    for (std::string C; std::getline(Fields, C, '\t');)
      Cols.push_back(C);
    if (Cols.size() < 4) continue;
    TMapEntry E;
    E.Record = std::stoll(Cols[0]);
    E.Path = Cols[1];
    E.State = Cols[2];
    E.Size = std::stoll(Cols[3]);
    if (Cols.size() >= 5) E.Hash = Cols[4];
    if (Cols.size() >= 6) E.Notes = Cols[5];
    Entries.push_back(E);
  }
  return Entries;
}

// Parses istat output. Each "Type: " line starts a new attribute section, and only sections that
// mention both $DATA and Non-Resident are collected. In those sections, each line contributes its
// leading whitespace-separated integers until the first non-number.
std::vector<int64_t> DataClusters(const std::string& AImage, int64_t ARecord, int* AExitCode) {
  const TBytes Out =
      RunCommand("istat " + Quote(AImage) + " " + std::to_string(ARecord), AExitCode);
  std::istringstream In(std::string(Out.begin(), Out.end()));
  std::vector<int64_t> Clusters;
  bool InData = false;
  for (std::string L; std::getline(In, L);) {
    if (L.rfind("Type: ", 0) == 0) {
      InData = L.find("$DATA") != std::string::npos && L.find("Non-Resident") != std::string::npos;
      continue;
    }
    if (!InData) continue;
    std::istringstream Numbers(L);
    for (int64_t N; Numbers >> N;)
      Clusters.push_back(N);
  }
  return Clusters;
}
