// bmcsim: a simulated BMC and its satellite controllers behind the VM serial protocol.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sim_bmc.h"
#include "sim_options.h"
#include "vm_server.h"

namespace {

// onSignal reaches the servers through these; main clears them before the servers are destroyed.
BmcSim::VmServer* g_server = nullptr;
BmcSim::VmServer* g_usbServer = nullptr;

void onSignal(int) {
  if (g_server) g_server->stop();
  if (g_usbServer) g_usbServer->stop();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Exits 0 on success, 2 with the usage text for bad arguments, and 1 for any other failure or
// unsaved state.
int main(int argc, char** argv) {
  using namespace BmcSim;
  try {
    SimOptions o = parseOptions(argc, argv);
    SimBmc bmc(o.config);
    // Single rules are added before script rules, and since match lets the earliest rule win when
    // two fire together, this order decides ties.
    for (const std::string& rule : o.faultRules) bmc.faults().add(parseFaultRule(rule));
    for (const std::string& script : o.faultScripts) bmc.faults().addScript(readFile(script));
    if (!o.transcriptPath.empty() && !bmc.transcript().openFile(o.transcriptPath))
      throw std::runtime_error("cannot write " + o.transcriptPath);
    bool haveBmc = false;
    for (const auto& [addr, image] : o.controllers) {
      bmc.addController(addr, loadFlash(image, o.config.blankFlashSize));
      haveBmc = haveBmc || addr == 0x20;
    }
    // Controller 0x20 always exists, with blank flash unless an image was given for it.
    if (!haveBmc) bmc.addController(0x20, loadFlash("blank", o.config.blankFlashSize));

    VmServer server(bmc);
    std::string error;
    bool ok = o.unixPath.empty() ? server.listenTcp(o.port, error) : server.listenUnix(o.unixPath, error);
    if (!ok) throw std::runtime_error(error);
    // The BMC's USB interface: the same controllers behind an endpoint of its own.
    VmServer usbServer(bmc, kInterfaceUsb);
    if (o.usb) {
      ok = o.usbUnixPath.empty() ? usbServer.listenTcp(o.usbPort, error) : usbServer.listenUnix(o.usbUnixPath, error);
      if (!ok) throw std::runtime_error(error);
      g_usbServer = &usbServer;
    }
    g_server = &server;
    // Handlers are installed only after every requested endpoint listens; a signal then stops both
    // servers.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // Both lines in one write: a reader may stop reading after the first.
    if (o.unixPath.empty())
      std::printf("bmcsim: listening on 127.0.0.1:%u\n", server.port());
    else
      std::printf("bmcsim: listening on unix:%s\n", o.unixPath.c_str());
    if (o.usb && o.usbUnixPath.empty())
      std::printf("bmcsim: USB interface on 127.0.0.1:%u\n", usbServer.port());
    else if (o.usb)
      std::printf("bmcsim: USB interface on unix:%s\n", o.usbUnixPath.c_str());
    std::fflush(stdout);
    // The USB server is started before the main server runs, and is stopped and joined after run
    // returns.
    if (o.usb) usbServer.start();
    server.run();
    if (o.usb) {
      usbServer.stop();
      usbServer.join();
    }
    g_usbServer = nullptr;
    g_server = nullptr;
    // A non-empty error from the simulator means its state was not saved, so the exit code is 1.
    if (!bmc.lastError().empty()) {
      std::fprintf(stderr, "bmcsim: state not saved: %s\n", bmc.lastError().c_str());
      return 1;
    }
    return 0;
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "bmcsim: %s\n%s", e.what(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bmcsim: %s\n", e.what());
    return 1;
  }
}
