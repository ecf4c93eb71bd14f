#pragma once
// The virtual BMC as the program's IPMI transport, in the same process: no socket, no
// environment. Every try is one exchange of the simulator, addressed straight to the controller
// as a driver that bridges by itself delivers it, so its fault plan and transcript apply to what
// the program sends exactly as they do over the link. The simulator is told which interface
// each request came on, so the USB interface takes its larger program blocks.
#include <functional>
#include <string>

#include "modules/bmc/ipmi_transport.h"
#include "sim_bmc.h"

namespace BmcSim {

class InProcessTransport : public Module::BMCConfig::IpmiTransport {
 public:
  explicit InProcessTransport(SimBmc& bmc) : m_bmc(bmc) {}

  uint32_t Initialize() override;
  bool Initialized() const override { return m_open; }
  void Release() override { m_open = false; }
  bool SelectInterface(int number) override;
  std::string LastError() const override { return m_lastError; }

  // Whether the BMC's USB interface (interface 1) can be selected; off by default. With
  // refusals, the first that many selections of it fail even when it is available (a USB
  // interface that comes up late).
  void setUsbAvailable(bool available, unsigned refusals = 0) {
    m_usbAvailable = available;
    m_usbRefusals = refusals;
  }
  unsigned usbSelections() const { return m_usbSelections; }
  int selectedInterface() const { return m_interface; }
  // Opening the link fails from now on (as a missing /dev/ipmi0 does) while set.
  void setUnavailable(bool unavailable) { m_unavailable = unavailable; }
  unsigned tries() const { return m_tries; }
  // Called after each exchange with the simulator's count of exchanges so far, before the
  // program sees the answer: what happens to the program at that point (a signal, a second
  // client) happens there.
  void setAfterExchange(std::function<void(size_t exchanges)> hook) { m_afterExchange = std::move(hook); }

 protected:
  int SendOnce(const Module::BMCConfig::IPMIRequest& request, int timeoutMs, uint8_t* data,
               int* count, uint8_t* completionCode) override;

 private:
  SimBmc& m_bmc;
  bool m_open = false;
  bool m_unavailable = false;
  bool m_usbAvailable = false;
  unsigned m_usbRefusals = 0, m_usbSelections = 0;
  int m_interface = Module::BMCConfig::kInterfaceKcs;
  unsigned m_tries = 0;
  std::string m_lastError;
  std::function<void(size_t)> m_afterExchange;
  Request m_request;  // reused: its buffer is allocated once, not per request
};

}  // namespace BmcSim
