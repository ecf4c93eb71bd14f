// A whole BMC update of a 4 MiB image (boot block, op code, PIA) against the virtual BMC, its
// fixed pauses taken out by a fake clock: in this process (BM_Update4MiB), and served on a Unix
// socket and reached through the driver library's VM link (BM_Update4MiBOverLink). Reports the
// exchanges the controller saw, by kind, against the least the update's sequence needs for this
// image and buffer size, and the time per exchange against a bare exchange (one Get Device ID
// through the same transport, asked afresh each time) timed in the same iterations: "ratio",
// goal at most 1.3 on each.
//
// Beside it, "floor_ratio": the ratio an update would have whose every exchange cost a bare one
// and whose only other work were the data work no update can skip: the image's load (as the
// update loads it: read into fresh memory, DIBs found) and the block sums over it, ours and the
// controller's, per pass (timed as two sums of the image), each timed in the same iterations.
//
// Arguments: 0 update only (the front end's "-u"), 1 update and verify ("-u -v").
// BEXMOND_BENCH_TRANSCRIPT=FILE writes the last run's exchanges, consecutive ones of a kind
// folded into one line, to FILE.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/quorl_hex_file.h"
#include "core/result_status.h"
#include "core/update_callback.h"
#include "image_builder.h"
#include "in_process_transport.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/imb_driver.h"
#include "modules/bmc/ipmi_transport.h"
#include "modules/bmc/update/bmc_update.h"
#include "modules/bmc/update/quorl_bmc_fw_controller.h"
#include "modules/image/quorl_hex_file_parser.h"
#include "platform/block_devices.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "sim_bmc.h"
#include "vm_server.h"

namespace {

using namespace QuorlHexFile_NS;

constexpr uint32_t kImageSize = 0x400000;
constexpr uint32_t kTransferSize = 128;    // KCS
constexpr uint32_t kSegment = 0x10000;
constexpr uint32_t kChecksumBlock = 32768;
constexpr uint32_t kReadPiece = 16;

// The three areas, in the order they are written, with the size of each one's DIB.
struct Area {
  const char* name;
  uint32_t start, end;  // end: the address behind the last one
  uint32_t dibSize;
};
constexpr Area kAreas[] = {
    {"boot", 0x000000, 0x100000, 92},
    {"opcode", 0x100000, 0x3C0000, 76},
    {"pia", 0x3C0000, 0x400000, 100},  // variant 2
};

// The 64 KiB test image scaled to 4 MiB: pseudo-random code behind each DIB.
std::string Description(const char* opMinor, const char* piaInstance, int seed) {
  char text[1024];
  std::snprintf(
      text, sizeof text,
      "size bytes=0x400000\n"
      "fill at=0x100 bytes=0xFFF00 seed=%d\n"
      "fill at=0x100100 bytes=0x2BFF00 seed=%d\n"
      "fill at=0x3C0100 bytes=0x3FF00 seed=%d\n"
      "boot at=0x0 version=1 platform=QPLAT-S1 acronym=BMC primary=0x20 start=0x0 end=0xFFFFF "
      "major=0x01 minor=0x15\n"
      "opcode at=0x100000 version=1 start=0x100000 end=0x3BFFFF run=0x100100 major=0x01 minor=%s "
      "build=4712\n"
      "pia at=0x3C0000 variant=2 revision=0x02 instance=%s start=0x3C0000 end=0x3FFFFF "
      "platformid=0x0051 group=0x0001\n",
      seed, seed + 1, seed + 2, opMinor, piaInstance);
  return text;
}

// Blocks of [start, end) of at most size bytes that never cross a 64 KiB boundary.
template <class F>
void ForEachBlock(uint32_t start, uint32_t end, uint32_t size, F&& f) {
  for (uint32_t at = start; at < end;) {
    const uint32_t next = std::min({end, at + size, (at / kSegment + 1) * kSegment});
    f(at);
    at = next;
  }
}

enum Kind { kProgram, kSetSegment, kChecksum, kRead, kMode, kOther, kKinds };
constexpr const char* kKindNames[kKinds] = {"program", "segment", "checksum", "read", "mode", "other"};

Kind KindOf(const BmcSim::TranscriptEntry& e) {
  if (e.netFn == 0x08 && e.cmd == 0x01) return kProgram;
  if (e.netFn == 0x08 && e.cmd == 0x05) return kSetSegment;
  if (e.netFn == 0x08 && e.cmd == 0x03) return kChecksum;
  if (e.netFn == 0x08 && e.cmd == 0x02) return kRead;
  if (e.netFn == 0x06 && e.cmd == 0x01 && e.addr == 0x20) return kMode;
  return kOther;
}

// The least the update sends for this image, request and transfer size, kind by kind, in the
// order it sends them.
//  read: the running firmware's DIBs, 16 bytes a request, each to its own size;
//  program: one per block (transfer size, never across 64 KiB), per area: the area behind its
//    DIB first, the DIB last;
//  checksum: one per 32 KiB block (never across 64 KiB) of the area behind its DIB, once that
//    is programmed, and the block holding the DIB once more after the DIB, in both modes (a
//    block the controller took wrongly is never reported as written); with verify, a second
//    session checks each area again from its start;
//  set segment: one whenever a segment-addressed request (program, read, checksum) goes to
//    another segment than the last one set since transfer mode was entered;
//  mode: the BMC's Get Device ID (06h/01h), per transfer-mode session the mode read before
//    entering, one poll of the enter template, the mode read after it, one poll of the exit
//    template and the mode read after it (the leave is sent without reading the mode first);
//    plus one for the inventory: its seven version fields and the platform's product id come
//    from one answer, which the transport keeps while nothing else is sent (polls and mode
//    reads always ask);
//  other: per session enter, exit and the front panel locked and unlocked; the buffer-size
//    query and the add-in module's probe.
struct Least {
  double count[kKinds] = {};
};

Least LeastFor(bool verify) {
  Least least;
  const int sessions = verify ? 2 : 1;
  int32_t segment = -1;
  auto send = [&](Kind kind, uint32_t address) {
    if (static_cast<int32_t>(address >> 16) != segment) {
      segment = static_cast<int32_t>(address >> 16);
      ++least.count[kSetSegment];
    }
    ++least.count[kind];
  };
  // Session 1: the DIBs read back, then each area programmed and checked.
  for (const Area& a : kAreas) {
    ForEachBlock(a.start, a.start + a.dibSize, kReadPiece, [&](uint32_t p) { send(kRead, p); });
  }
  for (const Area& a : kAreas) {
    const uint32_t behind = a.start + a.dibSize;
    ForEachBlock(behind, a.end, kTransferSize, [&](uint32_t p) { send(kProgram, p); });
    ForEachBlock(behind, a.end, kChecksumBlock, [&](uint32_t p) { send(kChecksum, p); });
    ForEachBlock(a.start, behind, kTransferSize, [&](uint32_t p) { send(kProgram, p); });
    send(kChecksum, a.start);
  }
  // Session 2: the verification pass.
  if (verify) {
    segment = -1;
    for (const Area& a : kAreas) {
      ForEachBlock(a.start, a.end, kChecksumBlock, [&](uint32_t p) { send(kChecksum, p); });
    }
  }
  least.count[kMode] = 5.0 * sessions + 1;
  least.count[kOther] = 4.0 * sessions + 2;
  return least;
}

class CountingCallback : public UpdateCallBackBase {
 public:
  void notify(int, const std::string&, uint64_t, uint64_t) override { ++calls; }
  uint64_t calls = 0;
};

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

struct Timing {
  double wall = 0, cpu = 0;
};

// n Get Device ID requests through the transport, one try each: the bare exchange.
__attribute__((noinline)) bool BareExchanges(Module::BMCConfig::IpmiTransport& transport, int n,
                                             Timing& t) {
  Module::BMCConfig::IPMIRequest request;
  request.rsSa = 0x20;
  request.netFn = 0x06;
  request.command = 0x01;
  Module::BMCConfig::ImbResponseRecord record{};
  bool ok = true;
  // Each one goes to the controller: the transport gives a repeat the answer it kept.
  Module::BMCConfig::IpmiTransport::AskingAgain fresh;
  const auto w0 = std::chrono::steady_clock::now();
  const double c0 = ThreadCpuSeconds();
  for (int i = 0; i < n; ++i) {
    ok = transport.SendRequest(&request, record.data(), 1) == Module::BMCConfig::kDriverOk && ok;
    benchmark::DoNotOptimize(record);
  }
  t.cpu += ThreadCpuSeconds() - c0;
  t.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  return ok;
}

__attribute__((noinline)) bool RunUpdate(Module::BMCConfig::BMCConfigModule& module, Platform::Clock& clock,
                                         const QuorlHexFile& file, Timing& t) {
  const auto w0 = std::chrono::steady_clock::now();
  const double c0 = ThreadCpuSeconds();
  bool ok = true;
  try {
    Module::Update::BMCUpdate update(module, Module::BMCConfig::PlatformFamily::kClassic, clock,
                                     Platform::HostBlockDevices());
    update.Update(file);
  } catch (const ResultStatus&) {
    ok = false;
  }
  t.cpu += ThreadCpuSeconds() - c0;
  t.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  return ok;
}

// The data work of an update of file with passes sum passes on each side: the load, then the
// sums (BlockSum over the loaded image, once for us and once standing for the controller).
__attribute__((noinline)) bool DataWork(const std::string& path, int passes, Timing& t) {
  const auto w0 = std::chrono::steady_clock::now();
  const double c0 = ThreadCpuSeconds();
  Module::QuorlHexFileParser_NS::QuorlHexFileParser image;
  image.Init(path, true);
  const uint8_t* data = image.getRawHexDataVector();
  const uint64_t size = image.getRawHexDataVectorSize();
  uint16_t sum = 0;
  for (int i = 0; data && i < 2 * passes; ++i) {
    sum = static_cast<uint16_t>(sum + Module::QuorlBMCFWController_NS::BlockSum(
                                          data, static_cast<uint32_t>(size),
                                          Module::QuorlBMCFWController_NS::ChecksumWidth::kWords));
    benchmark::DoNotOptimize(sum);
  }
  t.cpu += ThreadCpuSeconds() - c0;
  t.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  return image.isHexFileLoaded();
}

// Consecutive exchanges of one address, netFn and command as one line: "20 08/01 x2048".
void WriteFolded(const std::vector<BmcSim::TranscriptEntry>& entries, const char* path) {
  std::ofstream out(path, std::ios::trunc);
  for (size_t i = 0; i < entries.size();) {
    size_t j = i;
    while (j < entries.size() && entries[j].addr == entries[i].addr &&
           entries[j].netFn == entries[i].netFn && entries[j].cmd == entries[i].cmd) {
      ++j;
    }
    char line[64];
    std::snprintf(line, sizeof line, "%zu %02X %02X/%02X x%zu\n", i + 1, entries[i].addr,
                  entries[i].netFn, entries[i].cmd, j - i);
    out << line;
    i = j;
  }
}

// One iteration's controller, freshly holding the running image, and the transport to it.
struct Rig {
  BmcSim::SimBmc& bmc;
  Module::BMCConfig::IpmiTransport& transport;
};

// Runs the update of state.range(0) once per iteration on the rig that make(clock, running
// image) gives, bareHalf bare exchanges before and after each.
template <class Make>
void RunUpdates(benchmark::State& state, int bareHalf, Make&& make) {
  const bool verify = state.range(0) != 0;
  const std::vector<uint8_t> running = ImageBuilder::FromDescription(Description("0x15", "0x07", 7)).bytes();
  const std::vector<uint8_t> newer = ImageBuilder::FromDescription(Description("0x16", "0x08", 17)).bytes();
  if (running.size() != kImageSize || newer.size() != kImageSize) {
    state.SkipWithError("the images are not 4 MiB");
    return;
  }
  const char* dir = std::getenv("BEXMOND_BENCH_DIR");
  const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/bexmond_bench_update_4m.bin";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(newer.data()), static_cast<std::streamsize>(newer.size()));
    if (!out) {
      state.SkipWithError("cannot write the image file");
      return;
    }
  }
  QuorlHexFile file;
  file.fileName = path;
  file.controller = QUORL_FW_BMC;
  file.ipmbAddress = 0x20;
  file.options = kOptBootBlock | kOptOpCode | kOptPia | kOptPrimary | kOptBinary |
                 (verify ? kOptUpdateAndVerify : kOptUpdateOnly);
  file.transferSize = kTransferSize;
  CountingCallback callback;
  file.callback = &callback;

  Timing updateTime, bareTime, dataTime;
  double counts[kKinds] = {};
  double exchanges = 0, bare = 0;
  bool checked = false;
  for (auto _ : state) {
    Platform::FakeClock clock;
    Platform::ScopedClock scopedClock(clock);
    auto made = make(clock, running);
    const Rig rig = made->rig();
    BmcSim::SimBmc& bmc = rig.bmc;
    Module::BMCConfig::IpmiTransport& transport = rig.transport;
    Module::BMCConfig::BMCConfigModule module(0, transport, clock);
    transport.Initialize();

    // The simulator reads the versions out of a changed flash at its first Get Device ID: that
    // one is not a bare exchange.
    Timing update, untimed;
    bool ok = BareExchanges(transport, 1, untimed);
    ok = BareExchanges(transport, bareHalf, bareTime) && ok;
    const size_t first = bmc.transcript().size();
    ok = RunUpdate(module, clock, file, update) && ok;
    const std::vector<BmcSim::TranscriptEntry> entries = bmc.transcript().entries(first);
    ok = BareExchanges(transport, bareHalf, bareTime) && ok;
    ok = DataWork(path, verify ? 2 : 1, dataTime) && ok;
    if (!ok) {
      state.SkipWithError("the update or a bare exchange failed");
      break;
    }
    if (!checked) {
      const BmcSim::ControllerView view = bmc.view(0x20);
      if (view.flash != newer || view.transfer) {
        state.SkipWithError("the flash does not hold the image, or the BMC is in transfer mode");
        break;
      }
      if (const char* out = std::getenv("BEXMOND_BENCH_TRANSCRIPT")) WriteFolded(entries, out);
      checked = true;
    }
    updateTime.wall += update.wall;
    updateTime.cpu += update.cpu;
    for (const BmcSim::TranscriptEntry& e : entries) ++counts[KindOf(e)];
    exchanges += static_cast<double>(entries.size());
    bare += 2 * bareHalf;
    state.SetIterationTime(update.wall);
  }
  if (!checked) return;
  const double runs = static_cast<double>(state.iterations());
  const Least least = LeastFor(verify);
  for (int k = 0; k < kKinds; ++k) {
    state.counters[kKindNames[k]] = counts[k] / runs;
    state.counters[std::string(kKindNames[k]) + "_least"] = least.count[k];
  }
  state.counters["exchanges"] = exchanges / runs;
  const double updateUs = updateTime.wall / exchanges * 1e6, bareUs = bareTime.wall / bare * 1e6;
  state.counters["us_per_exchange"] = updateUs;
  state.counters["bare_us"] = bareUs;
  state.counters["ratio"] = updateUs / bareUs;  // goal: at most 1.3
  state.counters["floor_ratio"] = (bareUs * exchanges + dataTime.wall * 1e6) / (bareUs * exchanges);
  state.counters["cpu_ratio"] = (updateTime.cpu / exchanges) / (bareTime.cpu / bare);
}

// In this process: a fresh virtual BMC on the fake clock per iteration.
void BM_Update4MiB(benchmark::State& state) {
  struct InProcess {
    BmcSim::SimBmc bmc;
    BmcSim::InProcessTransport transport{bmc};
    InProcess(Platform::FakeClock& clock, const std::vector<uint8_t>& running)
        : bmc(BmcSim::SimConfig{}, &clock) {
      bmc.addController(0x20, running);
    }
    Rig rig() { return Rig{bmc, transport}; }
  };
  RunUpdates(state, 8192, [](Platform::FakeClock& clock, const std::vector<uint8_t>& running) {
    return std::make_unique<InProcess>(clock, running);
  });
}
BENCHMARK(BM_Update4MiB)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The driver library as the program finds it, but looked for in the build folder.
Module::BMCConfig::DriverSearch BuildFolderSearch() {
  return Module::BMCConfig::DriverSearch{[] { return Platform::ProgramPath(); },
                                         [](const char* name) -> std::optional<std::string> {
                                           if (std::string(name) == "sb_dll_dir") return BEXMOND_BINARY_DIR;
                                           return Platform::GetEnv(name);
                                         }};
}

// The virtual BMC served on a Unix socket for the whole run. The driver library reads its link
// (BEXMOND_IPMI) once and keeps the connection while it stays loaded: one driver holds it loaded.
struct LinkedSim {
  std::string folder = "/tmp/bexmond-update-bench-" + std::to_string(::getpid());
  BmcSim::SimBmc bmc;
  BmcSim::VmServer server{bmc};
  Module::BMCConfig::ImbDriver keeper{BuildFolderSearch()};
  bool ready = false;
  LinkedSim() {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::string why;
    if (!server.listenUnix(folder + "/kcs.sock", why)) return;
    server.start();
    ::setenv("BEXMOND_IPMI", ("vm:unix:" + folder + "/kcs.sock").c_str(), 1);
    ready = keeper.Initialize() == 0;
  }
  ~LinkedSim() {
    keeper.Release();
    server.stop();
    server.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// Over the driver library's VM link: the same virtual BMC all run, its flash put back per
// iteration, and a driver of its own per iteration, as a run of the program has (nothing kept
// from the last one). Fewer bare exchanges: each is a round trip through the socket.
void BM_Update4MiBOverLink(benchmark::State& state) {
  static LinkedSim sim;
  if (!sim.ready) {
    state.SkipWithError("cannot serve the virtual BMC on a Unix socket, or load the driver library");
    return;
  }
  struct OverLink {
    Module::BMCConfig::ImbDriver driver{BuildFolderSearch()};
    Rig rig() { return Rig{sim.bmc, driver}; }
  };
  RunUpdates(state, 2048, [](Platform::FakeClock&, const std::vector<uint8_t>& running) {
    sim.bmc.addController(0x20, running);
    return std::make_unique<OverLink>();
  });
}
BENCHMARK(BM_Update4MiBOverLink)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
