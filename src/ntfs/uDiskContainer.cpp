/*
 * Recognizes disk-image containers (EWF, VHD, VHDX, VMDK, QCOW2) and opens each as an IStreamEx of
 * the disk it holds. DetectContainer inspects the first 32 bytes and a possible VHD footer.
 * OpenContainer dispatches on the kind to a libyal-based opener, or to OpenQcowImage for QCOW2.
 * ContainerFiles lists every file a container spans. Each libyal opener follows the same order:
 * initialize, open, check, read the media size. Any failure becomes a TContainerError through Fail
 * and TakeError. The handle goes to TSerialStreamEx in a shared_ptr whose deleter closes and frees
 * it.
 */
#include "uDiskContainer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <libewf.h>
#include <libvhdi.h>
#include <libvmdk.h>
#include <memory>
#include <vector>

#include "uPhysicalFile.h"
#include "uQcowImage.h"

namespace {
// A libyal handle's read at an offset as a TSerialStreamEx reader (the handles keep
// cursors and caches of their own, hence the serial stream); the library's error, if
// any, is let go: a failed read answers short.
template <typename THandle, typename TError, typename TRead>
TSerialStreamEx::TReader LibyalReader(THandle* AHandle, TRead ARead, void (*AFree)(TError**)) {
  // The raw handle pointer is captured; it stays valid because the same shared_ptr is passed to
  // TSerialStreamEx beside this reader. A negative library result is returned as the reader's
  // answer.
  return [AHandle, ARead, AFree](int64_t APos, size_t ASize, void* ADest) -> int64_t {
    TError* Error = nullptr;
    const ssize_t Got = ARead(AHandle, ADest, ASize, APos, &Error);
    if (Error) AFree(&Error);
    return Got;
  };
}

// A libyal error as text, and freed: the first line of its backtrace, the cause at the
// bottom (the lines above it only say which call gave up), as "what (where)".
template <typename TError>
std::string TakeError(TError*& AError, int (*ABacktrace)(TError*, char*, size_t),
                      void (*AFree)(TError**)) {
  if (!AError) return "unknown error.";
  std::vector<char> Text(4096, '\0');
  // strnlen stops at the buffer's end should the text fill it without a terminator.
  std::string Result = ABacktrace(AError, Text.data(), Text.size()) > 0
                           ? std::string(Text.data(), strnlen(Text.data(), Text.size()))
                           : std::string();
  AFree(&AError);
  AError = nullptr;
  if (const auto Eol = Result.find('\n'); Eol != std::string::npos) Result.erase(Eol);
  // Example: "f: cannot read." becomes "cannot read (f).". A line without ": " is kept as it is.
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
  // Stream sizes are int64_t, so zero or anything past INT64_MAX is refused rather than wrapped.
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
    // Message() here only frees the glob error. The path is then opened as a single file.
    Message();
    Names = nullptr;
    Count = 0;
  }
  // Count is captured by value after the glob, because libewf_glob_free needs the same count.
  // Globbed stays null when the glob failed.
  std::unique_ptr<char*[], std::function<void(char**)>> Globbed(Names, [Count](char** P) {
    if (P) libewf_glob_free(P, Count, nullptr);
  });
  // const_cast fits the library's char* array parameter. The vector points into APath, which
  // outlives the open call.
  std::vector<char*> Single{const_cast<char*>(APath.c_str())};
  char* const* Files = Globbed ? Globbed.get() : Single.data();
  const int FileCount = Globbed ? Count : 1;

  libewf_handle_t* Raw = nullptr;
  if (libewf_handle_initialize(&Raw, &Error) != 1) Fail(Kind, APath, Message());
  // Once wrapped, the handle is closed and freed by the shared_ptr on every Fail below.
  std::shared_ptr<libewf_handle_t> Handle(Raw, [](libewf_handle_t* H) {
    libewf_handle_close(H, nullptr);
    libewf_handle_free(&H, nullptr);
  });
  if (libewf_handle_open(Handle.get(), Files, FileCount, LIBEWF_OPEN_READ, &Error) != 1)
    Fail(Kind, APath, Message());
  // A set with a segment missing opens, and would read as zeros where it lies.
  const int Corrupted = libewf_handle_segment_files_corrupted(Handle.get(), &Error);
  // A negative value means the query itself failed, and a positive one means a segment is bad.
  if (Corrupted != 0)
    Fail(Kind, APath,
         Corrupted < 0 ? Message()
                       : "a segment file of the set is missing or damaged (" +
                             std::to_string(FileCount) + " found).");
  size64_t Size = 0;
  if (libewf_handle_get_media_size(Handle.get(), &Size, &Error) != 1) Fail(Kind, APath, Message());
  return std::make_shared<TSerialStreamEx>(
      Handle, LibyalReader(Handle.get(), libewf_handle_read_random, libewf_error_free),
      MediaSizeChecked(Kind, APath, Size));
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
  // A failed type query may leave an error behind. Freeing it here means a later Message() reports
  // only the media-size failure.
  if (Error) Message();
  size64_t Size = 0;
  if (libvhdi_file_get_media_size(File.get(), &Size, &Error) != 1) Fail(AKind, APath, Message());
  return std::make_shared<TSerialStreamEx>(
      File, LibyalReader(File.get(), libvhdi_file_read_buffer_at_offset, libvhdi_error_free),
      MediaSizeChecked(AKind, APath, Size));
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
  return std::make_shared<TSerialStreamEx>(
      Handle, LibyalReader(Handle.get(), libvmdk_handle_read_buffer_at_offset, libvmdk_error_free),
      MediaSizeChecked(Kind, APath, Size));
}

bool StartsWith(const uint8_t* AData, int64_t ASize, const char* ASignature, size_t ALength) {
  // The length check comes first, so a short file never compares bytes that were not read.
  return ASize >= static_cast<int64_t>(ALength) && std::memcmp(AData, ASignature, ALength) == 0;
}
} // namespace

TContainerKind DetectContainer(IStreamEx& AFile) {
  // Head is zeroed, and StartsWith uses Got, so files shorter than 32 bytes are handled.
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
  // The 1024-byte minimum ensures there is data before the 512-byte footer that is read.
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
  // None, and any value outside the enumerators, are named "raw".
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
    try {
      return OpenQcowImage(std::make_shared<TPhysicalFile>(APath));
    } catch (const TQcowError& E) {
      // Only TQcowError is rewrapped into the common message. Fail never returns, so control does
      // not fall into the None case.
      Fail(AKind, APath, E.what());
    }
  case TContainerKind::None:
    break;
  }
  throw TContainerError(APath + ": not a container.");
}

std::vector<std::string> ContainerFiles(const std::string& APath, TContainerKind AKind) {
  // APath always comes first, and Add skips empty and repeated names. Every failure below simply
  // yields the list so far.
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
    // Extent names without a leading "/" are taken relative to the descriptor's folder. Without a
    // "/" in APath, that folder is the current one.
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
      // Each descriptor is freed, including when reading its name failed.
      libvmdk_extent_descriptor_free(&Extent, nullptr);
    }
  }
  return Files;
}
