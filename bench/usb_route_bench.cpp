// The fast routes against the slow ones, in one run, over the driver library's VM link to the
// virtual BMC in this process, with every fixed pause of the program (the 10 s before the USB
// query, the status polls, the template sleeps) taken out through the clock seam:
//   - the same 4 MiB classic BMC update in KCS-sized blocks and in 32768-byte blocks on the USB
//     interface (BEXMOND_IPMI_USB);
//   - the next-generation transfer of the same image in 127-byte KCS requests, and as one file
//     written to the BMC's USB disk (a FAT image behind stand-in devices; the stand-in mount
//     copies the file into it with mtools).
// Each route reports its exchanges and its time per MiB. The USB route's goal: the time it saves
// is at least what the exchanges it avoids cost on their own (avoided exchanges times the cost
// of one minimal exchange on the same link, measured in the same run).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_builder.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/imb_driver.h"
#include "modules/bmc/ipmi_transport.h"
#include "modules/bmc/update/bmc_update.h"
#include "modules/module_table.h"
#include "platform/block_devices.h"
#include "platform/clock.h"
#include "sim_bmc.h"
#include "vm_server.h"

namespace {

namespace fs = std::filesystem;
using Module::BMCConfig::PlatformFamily;
using namespace QuorlHexFile_NS;

constexpr double kMiB = 1 << 20;

// A 4 MiB BMC image; the BMC starts with the same layout and an older op code.
std::vector<uint8_t> Image(int minor, int seed) {
  char text[512];
  std::snprintf(text, sizeof text,
                "size bytes=0x400000\n"
                "fill at=0x0 bytes=0x400000 seed=%d\n"
                "boot at=0x0 platform=QPLAT-S1 acronym=BMC primary=0x20 start=0x0 end=0xFFFF major=1 minor=0x15\n"
                "opcode at=0x10000 start=0x10000 end=0x3EFFFF run=0x10100 major=1 minor=%d build=1\n"
                "pia at=0x3F0000 variant=2 revision=2 instance=7 start=0x3F0000 end=0x3FFFFF platformid=0x51 group=1\n",
                seed, minor);
  return ImageBuilder::FromDescription(text).bytes();
}

// The host's devices for the disk route: the one FAT image, mounted on a folder whose file goes
// into the image when it is unmounted.
class StandInDevices : public Platform::BlockDevices {
 public:
  explicit StandInDevices(std::string disk) : m_disk(std::move(disk)) {}
  std::vector<std::string> List(const std::string&) override { return {m_disk}; }
  bool ReadStart(const std::string& d, size_t n, std::vector<uint8_t>& out, std::string& why) override {
    return Platform::ReadDeviceStart(d, n, out, why);
  }
  std::string MountPoint(const std::string&) override { return {}; }
  bool Mount(const std::string&, const std::string&, std::string&) override { return true; }
  bool Unmount(const std::string& folder, std::string& why) override {
    const std::string file = folder + "/bmc.bin";
    const bool copied = std::system(("mcopy -o -i '" + m_disk + "' '" + file + "' ::bmc.bin").c_str()) == 0;
    fs::remove(file);
    if (!copied) why = "mcopy failed";
    return copied;
  }

 private:
  std::string m_disk;
};

// The virtual BMC behind its two endpoints for the whole run; the driver library, configured
// once per process, reaches both.
struct Bench {
  std::string folder = "/tmp/bexmond-usb-bench-" + std::to_string(::getpid());
  std::string disk = folder + "/disk.img";
  BmcSim::SimConfig config = [this] {
    BmcSim::SimConfig c;
    c.usbDisk = disk;
    return c;
  }();
  BmcSim::SimBmc bmc{config};
  BmcSim::VmServer kcs{bmc}, usb{bmc, BmcSim::kInterfaceUsb};
  std::vector<uint8_t> older = Image(0x10, 5), newer = Image(0x16, 9);
  std::string imageFile = folder + "/newer.bin";
  bool ready = false;

  Bench() {
    fs::create_directories(folder);
    std::ofstream(imageFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(newer.data()), static_cast<std::streamsize>(newer.size()));
    std::ofstream(disk, std::ios::binary).close();
    fs::resize_file(disk, 16 << 20);
    std::string why;
    ready = std::system(("mkfs.vfat -i 23FCF676 '" + disk + "' >/dev/null").c_str()) == 0 &&
            kcs.listenUnix(folder + "/kcs.sock", why) && usb.listenUnix(folder + "/usb.sock", why);
    if (!ready) return;
    kcs.start();
    usb.start();
    ::setenv("BEXMOND_IPMI", ("vm:unix:" + folder + "/kcs.sock").c_str(), 1);
    ::setenv("BEXMOND_IPMI_USB", ("vm:unix:" + folder + "/usb.sock").c_str(), 1);
    ::setenv("sb_dll_dir", BEXMOND_BINARY_DIR, 1);
    Module::RegisterModules(Module::ThisHost());
  }
  ~Bench() {
    kcs.stop();
    usb.stop();
    kcs.join();
    usb.join();
    fs::remove_all(folder);
  }
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

struct Route {
  const char* name;
  PlatformFamily family;
  uint16_t transferSize;  // 128: KCS forced
  uint32_t blockCmd;      // the request that carries the image
};

struct Figures {
  double seconds = 0, exchanges = 0, blocks = 0, pausedSeconds = 0;
};

Figures RunRoute(const Route& r) {
  Bench& b = TheBench();
  b.bmc.addController(0x20, b.older);  // the BMC as it was before
  const size_t before = b.bmc.transcript().entries().size();
  Platform::FakeClock clock;
  Platform::ScopedClock pauses(clock);
  StandInDevices devices(b.disk);
  QuorlHexFile f;
  f.fileName = b.imageFile;
  f.options = kOptBootBlock | kOptOpCode | kOptPia | kOptPrimary | kOptUpdateOnly | kOptBinary;
  f.transferSize = r.transferSize;
  Module::BMCConfig::BMCConfigModule module(0, Module::BMCConfig::ImbDriver::Process(), clock);
  const auto t0 = std::chrono::steady_clock::now();
  bool ok = true;
  try {
    Module::Update::BMCUpdate update(module, r.family, clock, devices);
    update.Update(f);
  } catch (const ResultStatus&) {
    ok = false;
  }
  const auto t1 = std::chrono::steady_clock::now();
  const std::vector<uint8_t> flash = b.bmc.view(0x20).flash;
  if (!ok || !std::equal(b.newer.begin(), b.newer.end(), flash.begin())) return Figures{-1, 0, 0, 0};
  Figures out;
  out.seconds = std::chrono::duration<double>(t1 - t0).count();
  const auto entries = b.bmc.transcript().entries();
  out.exchanges = static_cast<double>(entries.size() - before);
  for (size_t i = before; i < entries.size(); ++i) {
    if (static_cast<uint32_t>(entries[i].netFn << 8 | entries[i].cmd) == r.blockCmd) ++out.blocks;
  }
  out.pausedSeconds = static_cast<double>(clock.sleptMs()) / 1000;
  return out;
}

// What an exchange costs on its own: Get Device ID through the same driver library and link,
// the quickest of a few batches (the machine is shared; the least disturbed batch is the cost).
double ExchangeSeconds() {
  Module::BMCConfig::IpmiTransport& t = Module::BMCConfig::ImbDriver::Process();
  if (t.Initialize() != 0 || !t.SelectInterface(Module::BMCConfig::kInterfaceKcs)) return -1;
  Module::BMCConfig::IPMIRequest rq;
  rq.rsSa = 0x20;
  rq.netFn = 0x06;
  rq.command = 0x01;
  Module::BMCConfig::ImbResponseRecord record;
  // Each one goes to the controller: the transport gives a repeat the answer it kept.
  Module::BMCConfig::IpmiTransport::AskingAgain fresh;
  double best = 1e9;
  for (int batch = 0; batch < 5; ++batch) {
    const int n = 400;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      record.fill(0);
      if (t.SendRequest(&rq, record.data(), 1) != Module::BMCConfig::kDriverOk) return -1;
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n);
  }
  return best;
}

void BM_FastRoutes(benchmark::State& state) {
  if (!TheBench().ready) {
    state.SkipWithError("the virtual BMC or its disk could not be set up (mkfs.vfat, mtools needed)");
    return;
  }
  const Route routes[] = {
      {"classic_kcs", PlatformFamily::kClassic, 128, 0x0801},
      {"classic_usb", PlatformFamily::kClassic, 0xFFFF, 0x0801},
      {"nextgen_kcs", PlatformFamily::kNextGeneration, 128, 0x082C},
      {"nextgen_disk", PlatformFamily::kNextGeneration, 0xFFFF, 0x082C},
  };
  Figures sum[4];
  double exchangeCost = 0;
  for (auto _ : state) {
    double total = 0;
    for (int i = 0; i < 4; ++i) {
      const Figures f = RunRoute(routes[i]);
      if (f.seconds < 0) {
        state.SkipWithError((std::string(routes[i].name) + " did not update the BMC").c_str());
        return;
      }
      sum[i].seconds += f.seconds;
      sum[i].exchanges += f.exchanges;
      sum[i].blocks += f.blocks;
      sum[i].pausedSeconds += f.pausedSeconds;
      total += f.seconds;
    }
    exchangeCost += ExchangeSeconds();
    state.SetIterationTime(total);
  }
  const double n = static_cast<double>(state.iterations());
  const double mib = static_cast<double>(TheBench().newer.size()) / kMiB;
  for (int i = 0; i < 4; ++i) {
    const std::string name = routes[i].name;
    state.counters[name + "_exchanges"] = sum[i].exchanges / n;
    state.counters[name + "_blocks"] = sum[i].blocks / n;
    state.counters[name + "_ms_per_MiB"] = sum[i].seconds / n / mib * 1e3;
    state.counters[name + "_pauses_taken_out_s"] = sum[i].pausedSeconds / n;
  }
  const double cost = exchangeCost / n;
  state.counters["exchange_us"] = cost * 1e6;
  state.counters["classic_kcs_us_per_exchange"] = sum[0].seconds / sum[0].exchanges * 1e6;
  // The USB route's goal: it saves at least the cost of the exchanges it avoids.
  const double avoided = (sum[0].exchanges - sum[1].exchanges) / n;
  const double saved = (sum[0].seconds - sum[1].seconds) / n;
  state.counters["usb_exchange_ratio"] = sum[0].exchanges / sum[1].exchanges;
  state.counters["usb_block_ratio"] = sum[0].blocks / sum[1].blocks;
  state.counters["usb_speedup"] = sum[0].seconds / sum[1].seconds;
  state.counters["usb_saved_ms"] = saved * 1e3;
  state.counters["usb_avoided_cost_ms"] = avoided * cost * 1e3;
  state.counters["usb_goal_met"] = saved >= avoided * cost ? 1 : 0;
  state.counters["disk_exchange_ratio"] = sum[2].exchanges / sum[3].exchanges;
  state.counters["disk_speedup"] = sum[2].seconds / sum[3].seconds;
}
BENCHMARK(BM_FastRoutes)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
