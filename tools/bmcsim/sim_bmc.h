#pragma once
// The simulated BMC at 20h and the controllers behind it: takes VM messages, runs them as
// exchanges (faults applied, transcript written, state saved) and bridges requests for other
// IPMB addresses through Send Message, the receive-message queue and Get Message.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fault_plan.h"
#include "platform/clock.h"
#include "sim_config.h"
#include "sim_controller.h"
#include "state_store.h"
#include "transcript.h"

namespace BmcSim {

// A copy of one controller's state, for tests and for the operator's summary.
struct ControllerView {
  bool present = false;
  std::vector<uint8_t> flash;
  bool transfer = false, updateMode = false, usbAttached = false;
  std::string usbError;  // why the last attach failed or the last file could not be read
  uint8_t frontPanel = 0;
  unsigned restores = 0, fullRestores = 0;
  uint8_t stageStatus = 0;
};

class SimBmc {
 public:
  // clock: where injected delays are waited for (the process clock when null).
  explicit SimBmc(SimConfig cfg = {}, Platform::Clock* clock = nullptr);

  // Adds the controller at addr (kind from the address: 20h, C0h, C2h, 22h, 2Ch, 28h) with its flash,
  // or with the saved one from the state folder. Throws std::invalid_argument on a bad address,
  // std::runtime_error when the state folder cannot be read or written.
  void addController(uint8_t addr, std::vector<uint8_t> flash);

  // Configure before serving.
  FaultPlan& faults() { return m_faults; }
  Transcript& transcript() { return m_transcript; }
  const Transcript& transcript() const { return m_transcript; }

  // One request as the controller saw it.
  struct Exchange {
    bool answered = false;
    Response rsp;
    bool drop = false;         // the connection was to be closed instead of answering
    uint32_t delayedMs = 0;    // how long the answer was held back by a delay fault
  };
  // One request straight to the controller at addr, as a link that bridges by itself delivers
  // it (no Send Message): counted, faulted, transcribed and saved like any other exchange. An
  // address without a controller answers 83h, as a refused Send Message does.
  Exchange directExchange(uint8_t addr, const Request& rq);

  struct Outcome {
    bool answered = false;
    std::vector<uint8_t> body;  // VM response without its checksum
    bool drop = false;          // close the connection after sending body (if any)
    bool attention = false;     // the receive-message queue became non-empty
    bool noAttention = false;   // ... or became empty
    // Control commands to send after body, in order, in the same write: attention (01h, or
    // 02h when the host has interrupts on), no attention (00h), interrupts on/off (05h/06h).
    std::vector<uint8_t> controls;
  };
  // One VM message: seq, netFn<<2 | LUN, cmd, data (checksum checked and removed), as it came
  // on the host interface given (the system interface, or the BMC's USB interface).
  Outcome onVmMessage(const std::vector<uint8_t>& msg, uint8_t interface = kInterfaceKcs);
  // One control command from the host (terminator removed): version FFh, capabilities 08h,
  // and reset 04h, which QEMU sends when the machine resets. Answers only with controls.
  Outcome onVmControl(const std::vector<uint8_t>& cmd);
  // A new host connection: it has told nothing of its capabilities yet.
  void onVmConnect();

  // Puts the controller at addr into (or out of) firmware transfer mode, as a run interrupted
  // earlier would have left it.
  void setTransferMode(uint8_t addr, bool on);

  bool messagesPending() const;
  ControllerView view(uint8_t addr) const;
  std::string lastError() const;

 private:
  struct Bridged {
    uint8_t rsSA, netFn, rsLUN, rqSA, rqSeq, rqLUN;
    Request rq;
  };
  using Handler = Response (SimBmc::*)(const Request&);
  struct Command {
    uint8_t cmd, minLen, maxLen;
    Handler handler;
  };
  static const Command kBmcCommands[];

  Exchange exchange(uint8_t addr, const Request& rq);
  Response dispatch(uint8_t addr, const Request& rq, const FaultHint& hint);
  bool deliverBridged();  // returns true when a fault asks to drop the connection

  Response setGlobalEnables(const Request&);
  Response getGlobalEnables(const Request&);
  Response clearMessageFlags(const Request&);
  Response getMessageFlags(const Request&);
  Response getMessage(const Request&);
  Response sendMessage(const Request&);
  void resetHostInterface(Outcome& out);

  SimConfig m_cfg;
  Platform::Clock* m_clock;
  mutable std::mutex m_mutex;
  std::map<uint8_t, std::unique_ptr<Controller>> m_controllers;
  FaultPlan m_faults;
  Transcript m_transcript;
  StateStore m_store;
  std::string m_lastError;
  uint32_t m_exchanges = 0;
  uint8_t m_globalEnables = 0;
  uint8_t m_hostCapabilities = 0;          // from the host's capabilities command
  std::vector<uint8_t> m_handlerControls;  // control commands a handler asked for
  std::deque<Bridged> m_pending;
  std::deque<std::vector<uint8_t>> m_received;  // Get Message answers waiting for the host
};

}  // namespace BmcSim
