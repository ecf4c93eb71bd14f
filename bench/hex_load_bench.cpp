// Full load of the 32 MiB benchmark image: read, decode, memory image, area search; from the hex
// file, from its text already in memory, and as a binary image handed over in memory (as one
// read back from a controller is).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "bench_image.h"
#include "modules/image/quorl_hex_file_parser.h"

namespace {

using Module::QuorlHexFileParser_NS::QuorlHexFileParser;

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

// Times load() per iteration, with prepare() run outside the timing, and reports the peak
// memory a load adds beyond what was resident before it, against the size of its input.
template <typename Prepare, typename Load>
void Measure(benchmark::State& state, int64_t inputBytes, Prepare&& prepare, Load&& load) {
  long peak = 0, added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    prepare();
    ResetPeakRss();
    const long base = PeakRss();
    state.ResumeTiming();
    {
      QuorlHexFileParser parser;
      parser.acceptAnyHexTextSize();  // the benchmark image is larger than any flash
      load(parser);
      if (!parser.isHexFileLoaded()) state.SkipWithError("image not loaded");
      benchmark::DoNotOptimize(parser.getRawHexDataVector());
    }
    state.PauseTiming();
    const long p = PeakRss();
    if (p > peak) peak = p;
    if (p - base > added) added = p - base;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * inputBytes);
  state.counters["input_MB"] = inputBytes / 1e6;
  state.counters["peak_rss_MB"] = peak / 1e6;
  state.counters["peak_over_input"] = static_cast<double>(peak) / inputBytes;
  state.counters["load_over_input"] = static_cast<double>(added) / inputBytes;
}

bool HexFile(benchmark::State& state, std::string& path) {
  path = Bench::DefaultPath();
  if (Bench::MakeHexImage(path)) return true;
  state.SkipWithError("cannot write the benchmark image");
  return false;
}

void BM_LoadHex32MiB(benchmark::State& state) {
  std::string path;
  if (!HexFile(state, path)) return;
  struct stat st {};
  ::stat(path.c_str(), &st);
  Measure(state, st.st_size, [] {}, [&](QuorlHexFileParser& p) { p.Init(path, false); });
}
BENCHMARK(BM_LoadHex32MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_LoadHex32MiBFromBytes(benchmark::State& state) {
  std::string path;
  if (!HexFile(state, path)) return;
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Measure(state, static_cast<int64_t>(text.size()), [] {},
          [&](QuorlHexFileParser& p) {
            p.InitFromBytes(std::span<const uint8_t>(text), "bench.hex", false);
          });
}
BENCHMARK(BM_LoadHex32MiBFromBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_LoadBin32MiBFromBytes(benchmark::State& state) {
  const std::vector<uint8_t> image = Bench::ImageBytes();
  std::vector<uint8_t> handed;
  Measure(state, static_cast<int64_t>(image.size()), [&] { handed = image; },
          [&](QuorlHexFileParser& p) { p.InitFromBytes(std::move(handed), "System.bin", true); });
}
BENCHMARK(BM_LoadBin32MiBFromBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
