// bench_records: what reading MFT records through the engine costs, next to
// reading the same bytes straight from the image.
//
//   bench_records [benchmark flags] [IMAGE [RECORDS]]
//
// IMAGE defaults to the build tree's fixtures/big.img (target bench_image);
// RECORDS limits both loops to the first RECORDS records, for profiling runs.
//
// engine: NTFSReadRecord for every record 0..MFTRecordCount-1, one record
//   buffer, the update sequence applied to each record.
// plain:  pread in 64 KiB blocks over the MFT's extents as the engine's run list
//   of record 0's $DATA gives them (the MFT of a volume that grew is seldom
//   contiguous), the same MFTRecordCount * MFTRecordSize bytes in VCN order.
//
// Both read from the page cache: the image is read once before timing, so the
// figures compare the engine's per-record overhead, not the disk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/uException.h"
#include "foundation/uMemoryEx.h"
#include "ntfs/uMFTRunList.h"
#include "ntfs/uNTFSAttribute.h"
#include "ntfs/uNTFSNode.h"
#include "ntfs/uNTFSVolume.h"

#ifndef QW_BENCH_IMAGE
#define QW_BENCH_IMAGE "fixtures/big.img"
#endif

namespace {

constexpr int64_t BlockSize = 64 * 1024;

struct TExtent {
  int64_t Offset; // bytes from the start of the image
  int64_t Length; // bytes
};

struct TSetup {
  PNTFSVolume Volume = nullptr;
  int Fd = -1;
  int64_t Records = 0;
  uint32_t RecordSize = 0;
  std::vector<TExtent> Extents; // cover exactly Records * RecordSize bytes
};

TSetup GSetup;

[[noreturn]] void Fail(const std::string& AText) {
  std::fprintf(stderr, "bench_records: %s\n", AText.c_str());
  std::exit(2);
}

// The MFT's extents in VCN order, cut to the bytes the record loop reads.
std::vector<TExtent> MftExtents(PNTFSVolume AVolume, int64_t ABytes) {
  const IMFTRunListPtr RunList = MFTRunList::New();
  {
    TNodeRef Node(AVolume, MFT_REF::Build(0));
    TAttributeSearch Search(Node.Get());
    if (!NTFSAttribute::FindFirst(ATTR_DATA, 0, Search.Rec()))
      Fail("record 0 has no $DATA attribute");
    NTFSAttribute::RunListBuild(Search.Rec(), RunList);
  }
  std::vector<TExtent> Extents;
  int64_t Left = ABytes;
  for (int32_t I = 0; I < RunList->ItemCount() && Left > 0; ++I) {
    const RunListElement E = RunList->Item(I);
    if (E.LCN == 0) Fail("the MFT has a sparse run, which no plain read can follow");
    const int64_t Length = std::min(Left, E.Length * AVolume->ClusterSize);
    Extents.push_back({E.LCN * AVolume->ClusterSize, Length});
    Left -= Length;
  }
  if (Left > 0) Fail("the MFT's run list covers fewer bytes than its records");
  return Extents;
}

int64_t EngineLoop(std::vector<uint8_t>& ABuffer) {
  int64_t InUse = 0;
  for (int64_t R = 0; R < GSetup.Records; ++R) {
    NTFSReadRecord(GSetup.Volume, MFT_REF::Build(R), ABuffer.data());
    benchmark::DoNotOptimize(ABuffer.data());
    InUse += std::memcmp(ABuffer.data(), "FILE", 4) == 0;
  }
  return InUse;
}

int64_t PlainLoop(std::vector<uint8_t>& ABuffer) {
  int64_t Total = 0;
  for (const TExtent& E : GSetup.Extents) {
    for (int64_t Done = 0; Done < E.Length;) {
      const int64_t Want = std::min(BlockSize, E.Length - Done);
      const ssize_t Got = ::pread(GSetup.Fd, ABuffer.data(), static_cast<size_t>(Want),
                                  static_cast<off_t>(E.Offset + Done));
      if (Got <= 0) {
        if (Got < 0 && errno == EINTR) continue;
        Fail("short read from the image");
      }
      benchmark::DoNotOptimize(ABuffer.data());
      Done += Got;
      Total += Got;
    }
  }
  return Total;
}

void SetCounters(benchmark::State& AState) {
  AState.counters["records/s"] = benchmark::Counter(static_cast<double>(GSetup.Records),
                                                    benchmark::Counter::kIsIterationInvariantRate);
  AState.SetBytesProcessed(AState.iterations() * GSetup.Records * GSetup.RecordSize);
}

void BM_Plain(benchmark::State& AState) {
  std::vector<uint8_t> Buffer(BlockSize);
  for (auto _ : AState)
    benchmark::DoNotOptimize(PlainLoop(Buffer));
  SetCounters(AState);
}

void BM_Engine(benchmark::State& AState) {
  std::vector<uint8_t> Buffer(GSetup.RecordSize);
  for (auto _ : AState)
    benchmark::DoNotOptimize(EngineLoop(Buffer));
  SetCounters(AState);
}

// Remembers each benchmark's time per pass (the median when repeated) for the ratio.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  // Colour only on a terminal, so that logs stay readable.
  TRatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  std::map<std::string, double> Seconds;
  void ReportRuns(const std::vector<Run>& ARuns) override {
    ConsoleReporter::ReportRuns(ARuns);
    for (const Run& R : ARuns) {
      if (R.error_occurred || R.iterations == 0) continue;
      const bool Median = R.run_type == Run::RT_Aggregate && R.aggregate_name == "median";
      if (R.run_type == Run::RT_Aggregate && !Median) continue;
      const std::string Name = R.run_name.function_name;
      if (Median || !MedianSeen[Name])
        Seconds[Name] = R.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(R.time_unit);
      if (Median) MedianSeen[Name] = true;
    }
  }

private:
  std::map<std::string, bool> MedianSeen;
};

} // namespace

BENCHMARK(BM_Plain)->Name("plain_pread_mft")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Engine)->Name("engine_NTFSReadRecord")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string Image = QW_BENCH_IMAGE;
  if (const char* Env = std::getenv("QW_BENCH_IMAGE"); Env && *Env) Image = Env;
  if (argc > 1) Image = argv[1];
  int64_t Limit = argc > 2 ? std::atoll(argv[2]) : 0;
  if (argc > 3) Fail("usage: bench_records [benchmark flags] [IMAGE [RECORDS]]");

  GSetup.Fd = ::open(Image.c_str(), O_RDONLY | O_CLOEXEC);
  if (GSetup.Fd < 0)
    Fail(Image + ": " + std::strerror(errno) +
         " (build it with: cmake --build BUILD_DIR --target bench_image)");
  int Result = 0;
  try {
    TVolumeRef Volume(NTFSVolumeInit(Image));
    if (!Volume->Initialized) Fail(Image + ": holds no NTFS volume");
    GSetup.Volume = Volume.Get();
    GSetup.RecordSize = Volume->MFTRecordSize;
    GSetup.Records = Volume->MFTRecordCount;
    if (Limit > 0) GSetup.Records = std::min(GSetup.Records, Limit);
    GSetup.Extents = MftExtents(Volume.Get(), GSetup.Records * GSetup.RecordSize);

    // Fills the page cache and checks that both loops see the same records.
    std::vector<uint8_t> Block(BlockSize), Record(GSetup.RecordSize);
    const int64_t PlainBytes = PlainLoop(Block);
    const int64_t InUse = EngineLoop(Record);
    std::printf("image: %s\nMFT: %lld records of %u bytes in %zu extents (%lld bytes), %lld with "
                "a FILE signature\n",
                Image.c_str(), static_cast<long long>(GSetup.Records), GSetup.RecordSize,
                GSetup.Extents.size(), static_cast<long long>(PlainBytes),
                static_cast<long long>(InUse));
    if (PlainBytes != GSetup.Records * GSetup.RecordSize) Fail("the plain read fell short");
    std::fflush(stdout);

    TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    const auto Plain = Reporter.Seconds.find("plain_pread_mft");
    const auto Engine = Reporter.Seconds.find("engine_NTFSReadRecord");
    if (Plain != Reporter.Seconds.end() && Engine != Reporter.Seconds.end() && Plain->second > 0) {
      const double N = static_cast<double>(GSetup.Records);
      std::printf("engine NTFSReadRecord: %.0f records/s\n", N / Engine->second);
      std::printf("plain pread:           %.0f records/s\n", N / Plain->second);
      std::printf("ratio engine/plain: %.2f\n", Engine->second / Plain->second);
    } else {
      std::printf("ratio engine/plain: not measured (filtered out or failed)\n");
    }
  } catch (const Exception& E) {
    std::fprintf(stderr, "bench_records: %s: %s\n", Image.c_str(), E.what());
    Result = 2;
  }
  ::close(GSetup.Fd);
  benchmark::Shutdown();
  if (MemoryEx::AllocatedBytes() != 0) {
    MemoryEx::CheckMemoryLeak();
    Result = 1;
  }
  return Result;
}
