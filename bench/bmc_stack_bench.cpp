// The cost of the BMC stack above the wire, against the virtual BMC in this process:
// a Get Device ID query through SDK::System (director, module, interpreter, driver library)
// beside the same exchange sent straight over the VM link; and the CPU time of a whole
// "bexmond -i" process.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/system.h"
#include "modules/bmc/ipmi_transport.h"
#include "modules/module_table.h"
#include "sim_bmc.h"
#include "vm_link.h"
#include "vm_server.h"

extern char** environ;

namespace {

// A virtual BMC running the sample image, served on a port of its own.
class Sim {
 public:
  Sim() {
    std::ifstream in(std::string(BEXMOND_SOURCE_DIR) + "/samples/bmc_sample.bin", std::ios::binary);
    m_bmc.addController(0x20, std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}));
    std::string error;
    if (m_server.listenTcp(0, error)) m_server.start();
  }
  ~Sim() {
    m_server.stop();
    m_server.join();
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(m_server.port()); }

 private:
  BmcSim::SimBmc m_bmc;
  BmcSim::VmServer m_server{m_bmc};
};

using Clock = std::chrono::steady_clock;

// N exchanges each way per iteration; the ratio is the stack's cost over the bare link's.
void BM_GetDeviceIdStackOverLink(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  static Sim systemSim;  // the driver library keeps its connection for the process
  ::setenv("BEXMOND_IPMI", ("vm:" + systemSim.endpoint()).c_str(), 1);
  ::setenv("sb_dll_dir", BEXMOND_BINARY_DIR, 1);
  Module::RegisterModules(Module::ThisHost());
  Sim linkSim;
  std::string why;
  Imbapi::VmLink link(Imbapi::MakeSocketStream(linkSim.endpoint(), why));
  if (!link.Open()) {
    state.SkipWithError("cannot open the VM link");
    return;
  }
  Imbapi::LinkRequest request;
  request.netFn = 0x06;
  request.cmd = 0x01;
  double systemSeconds = 0, linkSeconds = 0;
  // Each query's Get Device ID goes to the controller: the transport gives a repeat the answer
  // it kept.
  Module::BMCConfig::IpmiTransport::AskingAgain fresh;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      SDK::System system;
      XAnswerMap answer;
      system.Get("/BMC/INFO/ID", answer);
      benchmark::DoNotOptimize(answer);
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < n; ++i) {
      Imbapi::LinkResponse response;
      if (link.Exchange(request, response, 10000) != Imbapi::LinkResult::Ok) {
        state.SkipWithError("link exchange failed");
      }
      benchmark::DoNotOptimize(response);
    }
    const auto t2 = Clock::now();
    systemSeconds += std::chrono::duration<double>(t1 - t0).count();
    linkSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  const double exchanges = static_cast<double>(state.iterations()) * n;
  state.counters["system_us"] = systemSeconds / exchanges * 1e6;
  state.counters["link_us"] = linkSeconds / exchanges * 1e6;
  state.counters["ratio"] = systemSeconds / linkSeconds;  // goal: at most 1.3
}
BENCHMARK(BM_GetDeviceIdStackOverLink)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// CPU time (user + system) of one "bexmond -i" process; goal: under 20 ms.
void BM_InventoryProcessCpu(benchmark::State& state) {
  Sim sim;
  const std::string program = std::string(BEXMOND_BINARY_DIR) + "/bexmond";
  const std::string ipmi = "BEXMOND_IPMI=vm:" + sim.endpoint();
  double cpuMs = 0;
  for (auto _ : state) {
    // The query benchmark points this process's BEXMOND_IPMI at its own simulator, which
    // serves one client at a time; the child must see this simulator's endpoint only.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).rfind("BEXMOND_IPMI=", 0) != 0) env.push_back(*e);
    }
    env.push_back(const_cast<char*>(ipmi.c_str()));
    env.push_back(nullptr);
    char arg0[] = "bexmond", arg1[] = "-i";
    char* argv[] = {arg0, arg1, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      state.SkipWithError("cannot start bexmond");
      break;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("bexmond -i failed");
    cpuMs += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  }
  state.counters["cpu_ms"] = cpuMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_InventoryProcessCpu)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
