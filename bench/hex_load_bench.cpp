// Full load of a 32 MiB image from Intel HEX: read, decode, memory image, area search.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench_image.h"
#include "modules/image/quorl_hex_file_parser.h"

namespace {

// Peak resident set since the last reset, in bytes.
long PeakRss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
  }
  return 0;
}
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_LoadHex32MiB(benchmark::State& state) {
  const std::string path = Bench::DefaultPath();
  if (!Bench::MakeHexImage(path)) {
    state.SkipWithError("cannot write the benchmark image");
    return;
  }
  struct stat st {};
  ::stat(path.c_str(), &st);
  long peak = 0, base = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeakRss();
    base = PeakRss();
    state.ResumeTiming();
    {
      Module::QuorlHexFileParser_NS::QuorlHexFileParser parser;
      parser.Init(path, false);
      if (!parser.isHexFileLoaded()) state.SkipWithError("image not loaded");
      benchmark::DoNotOptimize(parser.getRawHexDataVector());
    }
    state.PauseTiming();
    const long p = PeakRss();
    if (p > peak) peak = p;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * st.st_size);
  state.counters["hex_MB"] = st.st_size / 1e6;
  state.counters["peak_rss_MB"] = peak / 1e6;
  state.counters["peak_over_hex"] = static_cast<double>(peak) / st.st_size;
  state.counters["load_over_hex"] = static_cast<double>(peak - base) / st.st_size;
}
BENCHMARK(BM_LoadHex32MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
