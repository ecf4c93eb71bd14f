#pragma once
// Serves the VM serial protocol on a loopback TCP port or a Unix socket, one client at a time:
// a client is greeted with the version and no-attention commands; a second client is closed at
// once while the first is connected; after a client leaves the next one is served.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "sim_bmc.h"
#include "vm_codec.h"

namespace BmcSim {

class VmServer {
 public:
  // interface: which host interface this endpoint stands for (kInterfaceUsb: the BMC's USB
  // interface, whose requests may carry whole 32 KiB program blocks).
  explicit VmServer(SimBmc& bmc, uint8_t interface = kInterfaceKcs);
  ~VmServer();
  VmServer(const VmServer&) = delete;
  VmServer& operator=(const VmServer&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port) or a Unix socket path; returns false and sets
  // error when that fails.
  bool listenTcp(uint16_t port, std::string& error);
  bool listenUnix(const std::string& path, std::string& error);
  uint16_t port() const { return m_port; }

  void run();    // serves until stop()
  void start();  // run() on a background thread
  // Asks run() to end; safe from a signal handler. join() waits for the background thread.
  void stop();
  void join();

  size_t droppedFrames() const { return m_dropped.load(); }

 private:
  void serveClient();
  void acceptClient();
  bool sendAll(const std::vector<uint8_t>& bytes);
  void closeClient();

  SimBmc& m_bmc;
  uint8_t m_interface;
  int m_listen = -1;
  int m_client = -1;
  VmDecoder m_decoder;
  int m_wake[2] = {-1, -1};
  uint16_t m_port = 0;
  std::string m_unixPath;
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_dropped{0};
  std::thread m_thread;
};

}  // namespace BmcSim
