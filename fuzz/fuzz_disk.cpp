// fuzz_disk: feeds arbitrary bytes to the engine as a whole disk or a disk container.
//
// Each input is read as quenwick-cli reads a source it does not know yet: its partition
// table, each partition looked at for NTFS and its label, the volume chosen; and, when
// it carries a container's signature, opened through the container library (from a
// memory file, as the libraries open only names) and its disk read the same way. Bad
// input may raise the engine's exceptions, but must never crash it, hang it or leave a
// counted block behind.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "foundation/uException.h"
#include "foundation/uMemoryEx.h"
#include "ntfs/uDiskContainer.h"
#include "ntfs/uPartitionTable.h"
#include "ntfs/uSourceDisk.h"

namespace {

// A few reads across each partition: its first bytes, and a piece at its end that a
// slice must cut short.
constexpr int64_t ReadSize = 4096;

volatile uint64_t GSink;

void WalkDisk(const IStreamExPtr& ADisk) {
  try {
    const TPartitionTable Table = ReadPartitionTable(*ADisk);
    GSink = GSink + Table.Entries.size() + Table.Warning.size();
    std::vector<uint8_t> Buffer(ReadSize);
    for (const TPartitionEntry& E : Table.Entries) {
      if (E.Offset < 0 || E.Length < 0) std::abort(); // the reader never answers these
      int64_t End;
      const int64_t Length =
          __builtin_add_overflow(E.Offset, E.Length, &End) ? INT64_MAX - E.Offset : E.Length;
      const IStreamExPtr Slice = StreamEx::GetSliceStream(ADisk, E.Offset, Length);
      for (const int64_t Pos : {int64_t(0), std::max<int64_t>(0, Length - ReadSize / 2)}) {
        const int64_t Got = Slice->Read(Pos, ReadSize, Buffer.data());
        if (Got < 0 || Got > ReadSize || Got > Length - Pos) std::abort();
        GSink = GSink + static_cast<uint64_t>(Got);
      }
      if (LooksLikeNtfs(*Slice)) GSink = GSink + NtfsVolumeLabel(Slice).size();
      GSink = GSink + E.Name.size() + E.TypeName.size();
    }
  } catch (const Exception&) {
    // A damaged table is turned down.
  }
}

// The bytes as a file the libraries can open by name, gone when the object goes.
class TMemoryFile {
public:
  TMemoryFile(const uint8_t* AData, size_t ASize) : FFd(::memfd_create("fuzz-disk", 0)) {
    size_t Done = 0;
    while (FFd >= 0 && Done < ASize) {
      const ssize_t N = ::write(FFd, AData + Done, ASize - Done);
      if (N <= 0) break;
      Done += static_cast<size_t>(N);
    }
  }
  ~TMemoryFile() {
    if (FFd >= 0) ::close(FFd);
  }
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;
  std::string Path() const { return "/proc/self/fd/" + std::to_string(FFd); }
  bool Valid() const { return FFd >= 0; }

private:
  int FFd;
};

void WalkContainer(const IStreamExPtr& AInput, const uint8_t* AData, size_t ASize) {
  const TContainerKind Kind = DetectContainer(*AInput);
  if (Kind == TContainerKind::None) return;
  TMemoryFile File(AData, ASize);
  if (!File.Valid()) return;
  try {
    const IStreamExPtr Disk = OpenContainer(File.Path(), Kind);
    GSink = GSink + static_cast<uint64_t>(Disk->Size());
    WalkDisk(Disk);
  } catch (const Exception&) {
    // A damaged container is turned down.
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const int64_t Before = MemoryEx::AllocatedBytes();
  {
    const IStreamExPtr Input =
        StreamEx::GetMemoryStream(AData, static_cast<int32_t>(std::min<size_t>(ASize, INT32_MAX)));
    WalkDisk(Input);
    WalkContainer(Input, AData, ASize);
  }
  const int64_t After = MemoryEx::AllocatedBytes();
  if (After != Before) {
    std::fprintf(stderr, "fuzz_disk: counted blocks leaked: %lld bytes still held\n",
                 static_cast<long long>(After - Before));
    std::abort();
  }
  return 0;
}
