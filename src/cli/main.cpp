// quenwick-cli: the command-line front end on the same engine as the wizard.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/uMemoryEx.h"
#include "ntfs/uFSError.h"
#include "ntfs/uNTFSAttribute.h"
#include "ntfs/uNTFSNode.h"
#include "ntfs/uNTFSVolume.h"

namespace {

// A usage or source error the CLI reports on one line.
struct TCliError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Opens the source for reading; an empty or non-NTFS source is an error here
// rather than a volume with no records.
PNTFSVolume OpenSource(const std::string& ASource) {
  PNTFSVolume Volume = NTFSVolumeInit(ASource);
  if (!Volume->Initialized) {
    NTFSVolumeAddRef(Volume);
    NTFSVolumeRelease(Volume);
    throw TCliError(ASource + ": the source is empty, it holds no NTFS volume.");
  }
  return Volume;
}

void WriteAll(const uint8_t* AData, size_t ASize) {
  while (ASize > 0) {
    const ssize_t N = ::write(STDOUT_FILENO, AData, ASize);
    if (N < 0) {
      if (errno == EINTR) continue;
      throw TCliError(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    AData += N;
    ASize -= static_cast<size_t>(N);
  }
}

int RunInfo(const std::string& ASource) {
  TVolumeRef Volume(OpenSource(ASource));
  std::cout << "SectorSize: " << Volume->SectorSize << "\n"
            << "ClusterSize: " << Volume->ClusterSize << "\n"
            << "NumberOfClusters: " << Volume->NumberOfClusters << "\n"
            << "MFTRecordSize: " << Volume->MFTRecordSize << "\n"
            << "MFTRecordCount: " << Volume->MFTRecordCount << "\n"
            << "MFTLcn: " << Volume->MFTLcn << "\n"
            << "RootDirRef: " << static_cast<uint64_t>(Volume->RootDirRef.Value) << "\n";
  return 0;
}

int RunCat(const std::string& ASource, uint64_t ARecord) {
  TVolumeRef Volume(OpenSource(ASource));
  if (ARecord >= static_cast<uint64_t>(Volume->MFTRecordCount))
    throw TCliError("record " + std::to_string(ARecord) + " is beyond the MFT, which holds " +
                    std::to_string(Volume->MFTRecordCount) + " records.");
  TNodeRef Node(Volume.Get(), MFT_REF::Build(static_cast<int64_t>(ARecord)));
  IStreamExPtr Stream;
  {
    TAttributeSearch Search(Node.Get());
    if (!NTFSAttribute::FindFirst(ATTR_DATA, 0, Search.Rec())) return 0;
    Stream = NTFSAttribute::GetDataStream(Search.Rec());
  }
  const int64_t Size = Stream->Size();
  std::vector<uint8_t> Block(65536);
  for (int64_t Pos = 0; Pos < Size;) {
    const int64_t Want = std::min<int64_t>(static_cast<int64_t>(Block.size()), Size - Pos);
    // Bytes the run list does not reach are written as zeros, so the output always has Size bytes.
    std::fill(Block.begin(), Block.end(), 0);
    Stream->Read(Pos, Want, Block.data());
    WriteAll(Block.data(), static_cast<size_t>(Want));
    Pos += Want;
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  CLI::App App{"Quenwick: recover deleted e-mail messages and contacts from NTFS volumes"};
  App.require_subcommand(1);
  std::string Source;
  uint64_t Record = 0;

  auto Info = App.add_subcommand("info", "Print the geometry of an NTFS volume");
  Info->add_option("SOURCE", Source, "Block device, volume image file or drive (X:)")->required();

  auto Cat = App.add_subcommand("cat", "Write the first data stream of an MFT record to stdout");
  Cat->add_option("SOURCE", Source, "Block device, volume image file or drive (X:)")->required();
  Cat->add_option("RECORD", Record, "MFT record number")->required();

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& E) {
    return App.exit(E);
  }

  int Result = 0;
  try {
    if (*Info) Result = RunInfo(Source);
    if (*Cat) Result = RunCat(Source, Record);
  } catch (const NoDriveException& E) {
    std::cerr << "quenwick-cli: " << Source << ": cannot open the source for reading: "
              << (E.SystemError ? std::strerror(E.SystemError) : E.what()) << std::endl;
    Result = 2;
  } catch (const std::exception& E) {
    std::cerr << "quenwick-cli: " << E.what() << std::endl;
    Result = 2;
  }
  MemoryEx::CheckMemoryLeak();
  return Result;
}
