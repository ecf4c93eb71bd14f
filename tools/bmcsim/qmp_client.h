#pragma once
// The virtual BMC's hand on QEMU's USB bus: a client of QEMU's machine protocol (QMP, one JSON
// object a line on a Unix socket) that plugs the BMC's USB disk into the running machine on
// attach and pulls it on detach, as a real BMC switches its disk onto the host's bus.
#include <string>

namespace BmcSim {

class QmpClient {
 public:
  // Connects to socketPath at the first command, and again after a broken connection.
  explicit QmpClient(std::string socketPath);
  // A connection made elsewhere (a test's socket pair); taken over, never made again.
  explicit QmpClient(int connectedFd);
  ~QmpClient();
  QmpClient(const QmpClient&) = delete;
  QmpClient& operator=(const QmpClient&) = delete;

  // device_add of the usb-storage device "ustick" on drive "stick" and bus "xhci.0".
  bool attachDisk(std::string& error);
  // device_del of "ustick".
  bool detachDisk(std::string& error);

  // One command and its reply; events that come before the reply are passed over. False with
  // QEMU's description on an error reply, or with the reason the exchange failed.
  bool execute(const std::string& command, const std::string& argumentsJson, std::string& error);

 private:
  bool connect(std::string& error);
  bool readLine(std::string& line, std::string& error);
  bool sendLine(const std::string& line, std::string& error);
  bool exchange(const std::string& request, std::string& error);
  void drop();

  std::string m_path;
  int m_fd = -1;
  bool m_ready = false;   // greeting read and capabilities negotiated
  std::string m_pending;  // bytes read past the last line
};

}  // namespace BmcSim
