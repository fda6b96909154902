#include "uDiskContainer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <libewf.h>
#include <libvhdi.h>
#include <libvmdk.h>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <zlib.h>

#include "uPhysicalFile.h"

namespace {
// A disk held by a library handle. The handle lives as long as the stream; reads are
// serialised because the handles keep cursors and caches of their own.
class TContainerStream final : public IStreamEx {
public:
  // Reads at most ASize bytes at APos; below zero on an error.
  using TReader = std::function<int64_t(int64_t APos, size_t ASize, void* ADest)>;

  TContainerStream(std::shared_ptr<void> AHandle, TReader AReader, int64_t ASize)
      : FHandle(std::move(AHandle)), FReader(std::move(AReader)), FSize(ASize) {}

  int64_t Read(int64_t APos, int64_t ASize, void* ADest) override {
    if (APos < 0 || ASize <= 0 || APos >= FSize) return 0;
    const int64_t Want = std::min(ASize, FSize - APos);
    auto Dest = static_cast<uint8_t*>(ADest);
    std::lock_guard<std::mutex> Lock(FMutex);
    int64_t Done = 0;
    while (Done < Want) {
      const int64_t Got = FReader(APos + Done, static_cast<size_t>(Want - Done), Dest + Done);
      // A failed read (a corrupt chunk, a missing segment) answers short, as a bad
      // sector of a device does.
      if (Got <= 0 || Got > Want - Done) break;
      Done += Got;
    }
    return Done;
  }
  int64_t Size() override { return FSize; }

private:
  std::shared_ptr<void> FHandle;
  TReader FReader;
  int64_t FSize;
  std::mutex FMutex;
};

// A libyal error as text, and freed: the first line of its backtrace, the cause at the
// bottom (the lines above it only say which call gave up), as "what (where)".
template <typename TError>
std::string TakeError(TError*& AError, int (*ABacktrace)(TError*, char*, size_t),
                      void (*AFree)(TError**)) {
  if (!AError) return "unknown error.";
  std::vector<char> Text(4096, '\0');
  std::string Result = ABacktrace(AError, Text.data(), Text.size()) > 0
                           ? std::string(Text.data(), strnlen(Text.data(), Text.size()))
                           : std::string();
  AFree(&AError);
  AError = nullptr;
  if (const auto Eol = Result.find('\n'); Eol != std::string::npos) Result.erase(Eol);
  if (const auto Colon = Result.find(": "); Colon != std::string::npos) {
    std::string Cause = Result.substr(Colon + 2);
    if (!Cause.empty() && Cause.back() == '.') Cause.pop_back();
    Result = Cause + " (" + Result.substr(0, Colon) + ").";
  }
  return Result.empty() ? "unknown error." : Result;
}

[[noreturn]] void Fail(TContainerKind AKind, const std::string& APath, const std::string& AWhat) {
  throw TContainerError(APath + ": the " + ContainerKindName(AKind) +
                        " container cannot be opened: " + AWhat);
}

int64_t MediaSizeChecked(TContainerKind AKind, const std::string& APath, uint64_t ASize) {
  if (ASize == 0 || ASize > static_cast<uint64_t>(INT64_MAX))
    Fail(AKind, APath, "it gives the disk's size as " + std::to_string(ASize) + " bytes.");
  return static_cast<int64_t>(ASize);
}

IStreamExPtr OpenEwf(const std::string& APath) {
  const TContainerKind Kind = TContainerKind::Ewf;
  libewf_error_t* Error = nullptr;
  auto Message = [&Error] {
    return TakeError(Error, libewf_error_backtrace_sprint, libewf_error_free);
  };
  char** Names = nullptr;
  int Count = 0;
  // The other segments of a split set (.E02, .E03, ...) from the first one's name; a
  // first segment without the usual name is opened on its own.
  if (libewf_glob(APath.c_str(), APath.size(), LIBEWF_FORMAT_UNKNOWN, &Names, &Count, &Error) !=
      1) {
    Message();
    Names = nullptr;
    Count = 0;
  }
  std::unique_ptr<char*[], std::function<void(char**)>> Globbed(Names, [Count](char** P) {
    if (P) libewf_glob_free(P, Count, nullptr);
  });
  std::vector<char*> Single{const_cast<char*>(APath.c_str())};
  char* const* Files = Globbed ? Globbed.get() : Single.data();
  const int FileCount = Globbed ? Count : 1;

  libewf_handle_t* Raw = nullptr;
  if (libewf_handle_initialize(&Raw, &Error) != 1) Fail(Kind, APath, Message());
  std::shared_ptr<libewf_handle_t> Handle(Raw, [](libewf_handle_t* H) {
    libewf_handle_close(H, nullptr);
    libewf_handle_free(&H, nullptr);
  });
  if (libewf_handle_open(Handle.get(), Files, FileCount, LIBEWF_OPEN_READ, &Error) != 1)
    Fail(Kind, APath, Message());
  // A set with a segment missing opens, and would read as zeros where it lies.
  const int Corrupted = libewf_handle_segment_files_corrupted(Handle.get(), &Error);
  if (Corrupted != 0)
    Fail(Kind, APath,
         Corrupted < 0 ? Message()
                       : "a segment file of the set is missing or damaged (" +
                             std::to_string(FileCount) + " found).");
  size64_t Size = 0;
  if (libewf_handle_get_media_size(Handle.get(), &Size, &Error) != 1) Fail(Kind, APath, Message());
  auto Reader = [H = Handle.get()](int64_t APos, size_t ASize, void* ADest) -> int64_t {
    libewf_error_t* E = nullptr;
    const ssize_t Got = libewf_handle_read_random(H, ADest, ASize, APos, &E);
    if (E) libewf_error_free(&E);
    return Got;
  };
  return std::make_shared<TContainerStream>(Handle, Reader, MediaSizeChecked(Kind, APath, Size));
}

IStreamExPtr OpenVhdi(const std::string& APath, TContainerKind AKind) {
  libvhdi_error_t* Error = nullptr;
  auto Message = [&Error] {
    return TakeError(Error, libvhdi_error_backtrace_sprint, libvhdi_error_free);
  };
  libvhdi_file_t* Raw = nullptr;
  if (libvhdi_file_initialize(&Raw, &Error) != 1) Fail(AKind, APath, Message());
  std::shared_ptr<libvhdi_file_t> File(Raw, [](libvhdi_file_t* F) {
    libvhdi_file_close(F, nullptr);
    libvhdi_file_free(&F, nullptr);
  });
  if (libvhdi_file_open(File.get(), APath.c_str(), LIBVHDI_OPEN_READ, &Error) != 1)
    Fail(AKind, APath, Message());
  uint32_t DiskType = 0;
  // A differencing image holds only what changed since its parent.
  if (libvhdi_file_get_disk_type(File.get(), &DiskType, &Error) == 1 &&
      DiskType == LIBVHDI_DISK_TYPE_DIFFERENTIAL)
    Fail(AKind, APath, "it is a differencing image; open its parent image instead.");
  if (Error) Message();
  size64_t Size = 0;
  if (libvhdi_file_get_media_size(File.get(), &Size, &Error) != 1) Fail(AKind, APath, Message());
  auto Reader = [F = File.get()](int64_t APos, size_t ASize, void* ADest) -> int64_t {
    libvhdi_error_t* E = nullptr;
    const ssize_t Got = libvhdi_file_read_buffer_at_offset(F, ADest, ASize, APos, &E);
    if (E) libvhdi_error_free(&E);
    return Got;
  };
  return std::make_shared<TContainerStream>(File, Reader, MediaSizeChecked(AKind, APath, Size));
}

IStreamExPtr OpenVmdk(const std::string& APath) {
  const TContainerKind Kind = TContainerKind::Vmdk;
  libvmdk_error_t* Error = nullptr;
  auto Message = [&Error] {
    return TakeError(Error, libvmdk_error_backtrace_sprint, libvmdk_error_free);
  };
  libvmdk_handle_t* Raw = nullptr;
  if (libvmdk_handle_initialize(&Raw, &Error) != 1) Fail(Kind, APath, Message());
  std::shared_ptr<libvmdk_handle_t> Handle(Raw, [](libvmdk_handle_t* H) {
    libvmdk_handle_close(H, nullptr);
    libvmdk_handle_free(&H, nullptr);
  });
  if (libvmdk_handle_open(Handle.get(), APath.c_str(), LIBVMDK_OPEN_READ, &Error) != 1)
    Fail(Kind, APath, Message());
  // The descriptor names its extent files, found beside it.
  if (libvmdk_handle_open_extent_data_files(Handle.get(), &Error) != 1)
    Fail(Kind, APath, Message());
  size64_t Size = 0;
  if (libvmdk_handle_get_media_size(Handle.get(), &Size, &Error) != 1) Fail(Kind, APath, Message());
  auto Reader = [H = Handle.get()](int64_t APos, size_t ASize, void* ADest) -> int64_t {
    libvmdk_error_t* E = nullptr;
    const ssize_t Got = libvmdk_handle_read_buffer_at_offset(H, ADest, ASize, APos, &E);
    if (E) libvmdk_error_free(&E);
    return Got;
  };
  return std::make_shared<TContainerStream>(Handle, Reader, MediaSizeChecked(Kind, APath, Size));
}

// QCOW2 is read here rather than through libqcow: libqcow (20201213) copies past its
// cluster buffer when a cluster lies across the end of a cut-short or crafted file.
// Clusters are found through the L1 and L2 tables; compressed ones are raw deflate.
class TQcowStream final : public IStreamEx {
public:
  TQcowStream(IStreamExPtr AFile, const std::string& APath) : FFile(std::move(AFile)) {
    const TContainerKind Kind = TContainerKind::Qcow;
    uint8_t H[104] = {};
    const int64_t Got = StreamEx::ReadFully(*FFile, 0, sizeof H, H);
    if (Got < 72) Fail(Kind, APath, "its header is cut short.");
    const uint32_t Version = Be32(H + 4);
    if (Version != 2 && Version != 3)
      Fail(Kind, APath, "its format version " + std::to_string(Version) + " is not 2 or 3.");
    if (Be64(H + 8) != 0)
      Fail(Kind, APath, "it holds only the changes to a backing image; open that image.");
    FClusterBits = Be32(H + 20);
    if (FClusterBits < 9 || FClusterBits > 21)
      Fail(Kind, APath, "its cluster size 2^" + std::to_string(FClusterBits) + " is out of range.");
    FClusterSize = int64_t(1) << FClusterBits;
    const uint64_t Size = Be64(H + 24);
    if (Size == 0 || Size > static_cast<uint64_t>(INT64_MAX) - FClusterSize)
      Fail(Kind, APath, "it gives the disk's size as " + std::to_string(Size) + " bytes.");
    FSize = static_cast<int64_t>(Size);
    if (Be32(H + 32) != 0) Fail(Kind, APath, "it is encrypted.");
    if (Version == 3) {
      if (Got < 104) Fail(Kind, APath, "its header is cut short.");
      // Bit 0 (dirty refcounts) does not change what is read; any other is unknown here.
      const uint64_t Incompatible = Be64(H + 72);
      if (Incompatible & ~uint64_t(1))
        Fail(Kind, APath,
             Incompatible & 2 ? "it is marked as corrupt."
                              : "it uses features this reader does not know.");
    }
    FL2Bits = FClusterBits - 3;
    const uint64_t L1Size = Be32(H + 36);
    const uint64_t L1Offset = Be64(H + 40);
    // Each L1 entry maps 2^(2 * cluster bits - 3) bytes.
    const uint64_t Needed = ((Size - 1) >> (FClusterBits + FL2Bits)) + 1;
    if (L1Size < Needed || L1Size > MaxL1Entries)
      Fail(Kind, APath,
           "its L1 table of " + std::to_string(L1Size) + " entries does not fit a " +
               std::to_string(Size) + "-byte disk.");
    std::vector<uint8_t> L1(L1Size * 8);
    if (L1Offset > static_cast<uint64_t>(INT64_MAX) ||
        StreamEx::ReadFully(*FFile, static_cast<int64_t>(L1Offset), static_cast<int64_t>(L1.size()),
                            L1.data()) != static_cast<int64_t>(L1.size()))
      Fail(Kind, APath, "its L1 table cannot be read.");
    FL1.resize(L1Size);
    for (size_t I = 0; I < L1Size; ++I)
      FL1[I] = Be64(L1.data() + 8 * I) & OffsetMask;
  }

  int64_t Read(int64_t APos, int64_t ASize, void* ADest) override {
    if (APos < 0 || ASize <= 0 || APos >= FSize) return 0;
    const int64_t Want = std::min(ASize, FSize - APos);
    auto Dest = static_cast<uint8_t*>(ADest);
    std::lock_guard<std::mutex> Lock(FMutex);
    int64_t Done = 0;
    while (Done < Want) {
      const int64_t Pos = APos + Done;
      const int64_t Within = Pos & (FClusterSize - 1);
      const int64_t Count = std::min(Want - Done, FClusterSize - Within);
      if (!ReadCluster(Pos >> FClusterBits, Within, Count, Dest + Done)) break;
      Done += Count;
    }
    return Done;
  }
  int64_t Size() override { return FSize; }

private:
  static constexpr uint64_t OffsetMask = 0x00FFFFFFFFFFFE00ULL;
  static constexpr uint64_t MaxL1Entries = uint64_t(1) << 22;
  static constexpr size_t MaxCachedTables = 64;

  static uint32_t Be32(const uint8_t* P) {
    return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3];
  }
  static uint64_t Be64(const uint8_t* P) { return uint64_t(Be32(P)) << 32 | Be32(P + 4); }

  // The L2 entry of a guest cluster; 0 (unallocated) when the tables hold none.
  bool L2Entry(int64_t ACluster, uint64_t& AEntry) {
    const uint64_t L1Index = static_cast<uint64_t>(ACluster) >> FL2Bits;
    AEntry = 0;
    if (L1Index >= FL1.size() || FL1[L1Index] == 0) return true;
    const uint64_t Table = FL1[L1Index];
    auto It = FTables.find(Table);
    if (It == FTables.end()) {
      if (FTables.size() >= MaxCachedTables) FTables.clear();
      std::vector<uint8_t> Bytes(static_cast<size_t>(FClusterSize));
      if (Table % FClusterSize != 0 ||
          StreamEx::ReadFully(*FFile, static_cast<int64_t>(Table), FClusterSize, Bytes.data()) !=
              FClusterSize)
        return false;
      It = FTables.emplace(Table, std::move(Bytes)).first;
    }
    const size_t Index = static_cast<size_t>(ACluster & ((int64_t(1) << FL2Bits) - 1));
    AEntry = Be64(It->second.data() + 8 * Index);
    return true;
  }

  bool ReadCluster(int64_t ACluster, int64_t AWithin, int64_t ACount, uint8_t* ADest) {
    uint64_t Entry = 0;
    if (!L2Entry(ACluster, Entry)) return false;
    if (Entry & (uint64_t(1) << 62)) {
      if (!Inflated(Entry)) return false;
      std::memcpy(ADest, FInflated.data() + AWithin, static_cast<size_t>(ACount));
      return true;
    }
    const uint64_t Offset = Entry & OffsetMask;
    // Unallocated, or allocated as zeros (bit 0): there is no backing image to look in.
    if (Offset == 0 || (Entry & 1)) {
      std::memset(ADest, 0, static_cast<size_t>(ACount));
      return true;
    }
    if (Offset % FClusterSize != 0 || Offset > static_cast<uint64_t>(INT64_MAX - FClusterSize))
      return false;
    return StreamEx::ReadFully(*FFile, static_cast<int64_t>(Offset) + AWithin, ACount, ADest) ==
           ACount;
  }

  // The cluster a compressed entry names, in FInflated.
  bool Inflated(uint64_t AEntry) {
    if (FInflatedEntry == AEntry && !FInflated.empty()) return true;
    const int Shift = 62 - (FClusterBits - 8);
    const uint64_t Offset = AEntry & ((uint64_t(1) << Shift) - 1);
    const uint64_t Sectors = ((AEntry >> Shift) & ((uint64_t(1) << (FClusterBits - 8)) - 1)) + 1;
    // The stored length reaches to the end of its last sector, past the compressed bytes.
    const int64_t Stored = static_cast<int64_t>(Sectors * 512 - (Offset & 511));
    if (Offset > static_cast<uint64_t>(INT64_MAX - 2 * FClusterSize)) return false;
    std::vector<uint8_t> Packed(static_cast<size_t>(Stored));
    const int64_t Got =
        StreamEx::ReadFully(*FFile, static_cast<int64_t>(Offset), Stored, Packed.data());
    if (Got <= 0) return false;
    FInflated.assign(static_cast<size_t>(FClusterSize), 0);
    z_stream Z{};
    if (inflateInit2(&Z, -15) != Z_OK) return false;
    Z.next_in = Packed.data();
    Z.avail_in = static_cast<uInt>(Got);
    Z.next_out = FInflated.data();
    Z.avail_out = static_cast<uInt>(FInflated.size());
    const int Result = inflate(&Z, Z_FINISH);
    inflateEnd(&Z);
    // A cluster is whole when the output is full, whether or not the stream says it ended.
    if (Z.avail_out != 0 || (Result != Z_STREAM_END && Result != Z_BUF_ERROR && Result != Z_OK)) {
      FInflated.clear();
      return false;
    }
    FInflatedEntry = AEntry;
    return true;
  }

  IStreamExPtr FFile;
  uint32_t FClusterBits = 16;
  uint32_t FL2Bits = 13;
  int64_t FClusterSize = 65536;
  int64_t FSize = 0;
  std::vector<uint64_t> FL1;
  std::map<uint64_t, std::vector<uint8_t>> FTables;
  std::vector<uint8_t> FInflated;
  uint64_t FInflatedEntry = 0;
  std::mutex FMutex;
};

IStreamExPtr OpenQcow(const std::string& APath) {
  return std::make_shared<TQcowStream>(std::make_shared<TPhysicalFile>(APath), APath);
}

bool StartsWith(const uint8_t* AData, int64_t ASize, const char* ASignature, size_t ALength) {
  return ASize >= static_cast<int64_t>(ALength) && std::memcmp(AData, ASignature, ALength) == 0;
}
} // namespace

TContainerKind DetectContainer(IStreamEx& AFile) {
  uint8_t Head[32] = {};
  const int64_t Got = StreamEx::ReadFully(AFile, 0, sizeof Head, Head);
  if (StartsWith(Head, Got, "EVF\x09\x0d\x0a\xff\x00", 8) ||
      StartsWith(Head, Got, "EVF2\x0d\x0a\x81\x00", 8))
    return TContainerKind::Ewf;
  if (StartsWith(Head, Got, "vhdxfile", 8)) return TContainerKind::Vhdx;
  if (StartsWith(Head, Got, "conectix", 8)) return TContainerKind::Vhd;
  if (StartsWith(Head, Got, "QFI\xfb", 4)) return TContainerKind::Qcow;
  if (StartsWith(Head, Got, "KDMV", 4) || StartsWith(Head, Got, "COWD", 4) ||
      StartsWith(Head, Got, "# Disk DescriptorFile", 21))
    return TContainerKind::Vmdk;
  // A fixed VHD is the raw disk with a footer after it.
  const int64_t Size = AFile.Size();
  uint8_t Footer[8] = {};
  if (Size >= 1024 && StreamEx::ReadFully(AFile, Size - 512, 8, Footer) == 8 &&
      std::memcmp(Footer, "conectix", 8) == 0)
    return TContainerKind::Vhd;
  return TContainerKind::None;
}

std::string ContainerKindName(TContainerKind AKind) {
  switch (AKind) {
  case TContainerKind::Ewf:
    return "EWF (E01)";
  case TContainerKind::Vhd:
    return "VHD";
  case TContainerKind::Vhdx:
    return "VHDX";
  case TContainerKind::Vmdk:
    return "VMDK";
  case TContainerKind::Qcow:
    return "QCOW2";
  case TContainerKind::None:
    break;
  }
  return "raw";
}

IStreamExPtr OpenContainer(const std::string& APath, TContainerKind AKind) {
  switch (AKind) {
  case TContainerKind::Ewf:
    return OpenEwf(APath);
  case TContainerKind::Vhd:
  case TContainerKind::Vhdx:
    return OpenVhdi(APath, AKind);
  case TContainerKind::Vmdk:
    return OpenVmdk(APath);
  case TContainerKind::Qcow:
    return OpenQcow(APath);
  case TContainerKind::None:
    break;
  }
  throw TContainerError(APath + ": not a container.");
}

std::vector<std::string> ContainerFiles(const std::string& APath, TContainerKind AKind) {
  std::vector<std::string> Files{APath};
  auto Add = [&Files](std::string AName) {
    if (!AName.empty() && std::find(Files.begin(), Files.end(), AName) == Files.end())
      Files.push_back(std::move(AName));
  };
  if (AKind == TContainerKind::Ewf) {
    char** Names = nullptr;
    int Count = 0;
    libewf_error_t* Error = nullptr;
    if (libewf_glob(APath.c_str(), APath.size(), LIBEWF_FORMAT_UNKNOWN, &Names, &Count, &Error) ==
        1) {
      for (int I = 0; I < Count; ++I)
        if (Names[I]) Add(Names[I]);
      libewf_glob_free(Names, Count, nullptr);
    }
    if (Error) libewf_error_free(&Error);
  } else if (AKind == TContainerKind::Vmdk) {
    libvmdk_handle_t* Raw = nullptr;
    if (libvmdk_handle_initialize(&Raw, nullptr) != 1) return Files;
    const std::unique_ptr<libvmdk_handle_t, void (*)(libvmdk_handle_t*)> Handle(
        Raw, [](libvmdk_handle_t* H) {
          libvmdk_handle_close(H, nullptr);
          libvmdk_handle_free(&H, nullptr);
        });
    int Count = 0;
    if (libvmdk_handle_open(Handle.get(), APath.c_str(), LIBVMDK_OPEN_READ, nullptr) != 1 ||
        libvmdk_handle_get_number_of_extents(Handle.get(), &Count, nullptr) != 1)
      return Files;
    const std::string Dir = APath.find('/') == std::string::npos
                                ? std::string()
                                : APath.substr(0, APath.rfind('/') + 1);
    for (int I = 0; I < Count; ++I) {
      libvmdk_extent_descriptor_t* Extent = nullptr;
      if (libvmdk_handle_get_extent_descriptor(Handle.get(), I, &Extent, nullptr) != 1) continue;
      size_t Size = 0;
      if (libvmdk_extent_descriptor_get_utf8_filename_size(Extent, &Size, nullptr) == 1 &&
          Size > 1 && Size <= 4096) {
        std::vector<uint8_t> Name(Size, 0);
        if (libvmdk_extent_descriptor_get_utf8_filename(Extent, Name.data(), Size, nullptr) == 1) {
          std::string Text(reinterpret_cast<const char*>(Name.data()),
                           strnlen(reinterpret_cast<const char*>(Name.data()), Size));
          Add(Text[0] == '/' ? Text : Dir + Text);
        }
      }
      libvmdk_extent_descriptor_free(&Extent, nullptr);
    }
  }
  return Files;
}
