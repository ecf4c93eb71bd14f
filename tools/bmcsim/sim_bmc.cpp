/*
 * The simulated BMC decodes each VM message into netFn, cmd and data and runs it as an exchange:
 * the fault plan may withhold, delay, corrupt or replace the answer, and then the BMC's own App
 * commands or the controller at the address answer it, with every exchange written to the
 * transcript and the controller's state saved. Send Message queues bridged requests in m_pending.
 * After each VM message those requests run as exchanges, and their answers become IPMB frames in
 * m_received, which the host drains with Get Message. Public entry points take m_mutex; the
 * private helpers and handlers expect it to be held already.
 */
#include "sim_bmc.h"

#include <stdexcept>

#include "vm_codec.h"

namespace BmcSim {
namespace {

constexpr uint8_t kAppNetFn = 0x06;
constexpr uint8_t kBmcAddr = 0x20;
// The limit counts queued answers and bridged requests still pending together, so a host that
// never calls Get Message gets busy after 32 Send Messages.
constexpr size_t kMaxReceived = 32;  // receive-message queue depth
constexpr uint8_t kReceiveAvailable = 0x01;

// Set BMC Global Enables: the receive-message-queue and event-buffer-full interrupts.
constexpr uint8_t kReceiveInterrupt = 0x01, kEventBufferInterrupt = 0x02;

// Control commands between the BMC and a host that emulates the system interface (QEMU's
// external BMC): the host raises its interrupt only when told to, and only for an attention
// that asks for it.
constexpr uint8_t kVmCmdAttnIrq = 0x02, kVmCmdReset = 0x04, kVmCmdEnableIrq = 0x05,
                  kVmCmdDisableIrq = 0x06;
constexpr uint8_t kHostCapIrq = 0x04;  // capabilities bit: the host has an interrupt

}  // namespace

// App commands the BMC answers itself, before the controller command set: interface
// housekeeping and bridging.
const SimBmc::Command SimBmc::kBmcCommands[] = {
    {0x2E, 1, 1, &SimBmc::setGlobalEnables},  {0x2F, 0, 0, &SimBmc::getGlobalEnables},
    {0x30, 1, 1, &SimBmc::clearMessageFlags}, {0x31, 0, 0, &SimBmc::getMessageFlags},
    {0x33, 0, 0, &SimBmc::getMessage},        {0x34, 8, 255, &SimBmc::sendMessage},
};

// m_store is built from m_cfg.stateDir, which is only valid because m_cfg is declared, and so
// initialised, before m_store.
SimBmc::SimBmc(SimConfig cfg, Platform::Clock* clock)
    : m_cfg(std::move(cfg)), m_clock(clock ? clock : &Platform::GetClock()), m_store(m_cfg.stateDir) {}

void SimBmc::addController(uint8_t addr, std::vector<uint8_t> flash) {
  Kind kind;
  if (!kindForAddress(addr, kind)) throw std::invalid_argument("no controller kind lives at this address");
  auto c = std::make_unique<Controller>(addr, kind, std::move(flash), m_cfg);
  std::string error;
  // A failed restore or save throws before the controller is inserted, so no half-loaded
  // controller is registered; the save writes the starting state out at once.
  if (!m_store.restore(*c, error)) throw std::runtime_error(error);
  if (!m_store.save(*c, error)) throw std::runtime_error(error);
  // The lock covers only the insertion; adding the same address twice replaces the earlier
  // controller.
  std::lock_guard<std::mutex> g(m_mutex);
  m_controllers[addr] = std::move(c);
}

SimBmc::Outcome SimBmc::onVmMessage(const std::vector<uint8_t>& msg, uint8_t interface) {
  std::lock_guard<std::mutex> g(m_mutex);
  Outcome out;
  if (msg.size() < 3) return out;
  // Byte 1 holds netFn in its upper six bits and the LUN in the low two: 18h gives netFn 06h, LUN
  // 0.
  Request rq{static_cast<uint8_t>(msg[1] >> 2), msg[2], std::vector<uint8_t>(msg.begin() + 3, msg.end()), interface};
  // Taken before the exchange, so attention reports only a change of the queue during this
  // message.
  bool wasEmpty = m_received.empty();
  m_handlerControls.clear();  // none left over from a direct exchange
  Exchange ex = exchange(kBmcAddr, rq);
  out.drop = ex.drop;
  if (ex.answered) {
    out.answered = true;
    // The sequence byte and LUN are echoed and the netFn gets its response bit: request byte 18h
    // becomes 1Ch (netFn 07h).
    out.body = {msg[0], static_cast<uint8_t>(((rq.netFn | 1) << 2) | (msg[1] & 3)), rq.cmd, ex.rsp.cc};
    out.body.insert(out.body.end(), ex.rsp.data.begin(), ex.rsp.data.end());
  }
  // Bridged requests that Send Message queued in this exchange run only now, after its answer is
  // built, and are skipped when the exchange already asked to drop.
  if (!out.drop) out.drop = deliverBridged();
  out.attention = wasEmpty && !m_received.empty();
  out.noAttention = !wasEmpty && m_received.empty();
  out.controls.swap(m_handlerControls);
  if (out.attention) {
    // The interrupt form of attention needs both the host's interrupt capability and the
    // receive-message interrupt enable.
    const bool irq = (m_hostCapabilities & kHostCapIrq) && (m_globalEnables & kReceiveInterrupt);
    out.controls.push_back(irq ? kVmCmdAttnIrq : kVmCmdAttn);
  }
  if (out.noAttention) out.controls.push_back(kVmCmdNoAttn);
  return out;
}

SimBmc::Outcome SimBmc::onVmControl(const std::vector<uint8_t>& cmd) {
  std::lock_guard<std::mutex> g(m_mutex);
  Outcome out;
  if (cmd.empty()) return out;
  // A capabilities command without its data byte leaves the old capabilities in place.
  if (cmd[0] == kVmCmdCapabilities && cmd.size() >= 2) m_hostCapabilities = cmd[1];
  if (cmd[0] == kVmCmdReset) resetHostInterface(out);
  return out;  // the version needs no answer; unknown commands are ignored
}

void SimBmc::onVmConnect() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_hostCapabilities = 0;
}

// The host machine was reset: what its system interface held is gone. Messages waiting for
// the old host are dropped and the interrupts are off until the new one enables them.
void SimBmc::resetHostInterface(Outcome& out) {
  // Read before m_globalEnables is cleared below, so the disable is sent only if an interrupt was
  // actually on.
  const bool irqWasOn = (m_hostCapabilities & kHostCapIrq) &&
                        (m_globalEnables & (kReceiveInterrupt | kEventBufferInterrupt));
  out.noAttention = !m_received.empty();
  m_received.clear();
  m_pending.clear();
  m_globalEnables = 0;
  if (out.noAttention) out.controls.push_back(kVmCmdNoAttn);
  if (irqWasOn) out.controls.push_back(kVmCmdDisableIrq);
}

SimBmc::Exchange SimBmc::exchange(uint8_t addr, const Request& rq) {
  ExchangeHead head;
  // Numbering starts at 1 and counts bridged exchanges too; fault rules match on this number.
  head.number = ++m_exchanges;
  head.addr = addr;
  head.netFn = rq.netFn;
  head.cmd = rq.cmd;
  head.interface = rq.interface;
  head.atMs = m_clock->TickMs();
  std::string fault;
  Exchange ex;
  FaultHint hint;
  bool run = true;
  std::optional<FaultRule> applied = m_faults.match(head.number, addr, rq.netFn, rq.cmd);
  if (const auto& f = applied) {
    fault = f->actionText();
    switch (f->kind) {
      case FaultKind::NoAnswer: run = false; break;
      case FaultKind::DropConnection: run = false; ex.drop = true; break;
      case FaultKind::CompletionCode:
        run = false;
        ex.answered = true;
        ex.rsp = Response{f->cc, {}};
        break;
      case FaultKind::Delay:
        // The sleep happens under m_mutex, so every other entry point waits out the delay as well.
        m_clock->SleepMs(f->delayMs);
        ex.delayedMs = f->delayMs;
        break;
      case FaultKind::Corrupt: hint.corruptIndex = static_cast<int>(f->corruptIndex); break;
      case FaultKind::StayInTransfer: hint.stayInTransfer = true; break;
      case FaultKind::Truncate:
      case FaultKind::Garble: break;  // applied to the answer below
    }
  }
  if (run) {
    ex.rsp = dispatch(addr, rq, hint);
    ex.answered = true;
    // A rule keeping more bytes than the answer has leaves the answer whole.
    if (applied && applied->kind == FaultKind::Truncate && ex.rsp.data.size() > applied->keepBytes) {
      ex.rsp.data.resize(applied->keepBytes);
    }
    if (applied && applied->kind == FaultKind::Garble) {
      int at = applied->garbleIndex;
      // Index 0 is the completion code and k is data byte k-1; the default picks the first data
      // byte, or the code when there is no data. Index 3 on a two-byte answer changes nothing.
      if (at < 0) at = ex.rsp.data.empty() ? 0 : 1;
      if (at == 0) ex.rsp.cc = static_cast<uint8_t>(~ex.rsp.cc);
      else if (static_cast<size_t>(at) <= ex.rsp.data.size()) ex.rsp.data[at - 1] ^= 0xFF;
    }
  }
  head.answered = ex.answered;
  head.cc = ex.rsp.cc;
  // Unanswered and dropped exchanges are recorded too, with the fault's action text.
  m_transcript.add(head, rq.data, ex.rsp.data, fault);
  if (m_store.enabled()) {
    auto it = m_controllers.find(addr);
    std::string error;
    // A save failure does not fail the exchange; it is only kept for lastError.
    if (it != m_controllers.end() && !m_store.save(*it->second, error)) m_lastError = error;
  }
  return ex;
}

SimBmc::Exchange SimBmc::directExchange(uint8_t addr, const Request& rq) {
  std::lock_guard<std::mutex> g(m_mutex);
  return exchange(addr, rq);
}

Response SimBmc::dispatch(uint8_t addr, const Request& rq, const FaultHint& hint) {
  // Only App commands at 20h that are in this table are the BMC's own; other App commands, such as
  // Get Device ID, fall through to the controller at 20h.
  if (addr == kBmcAddr && rq.netFn == kAppNetFn) {
    for (const Command& c : kBmcCommands) {
      if (c.cmd != rq.cmd) continue;
      if (rq.data.size() < c.minLen || rq.data.size() > c.maxLen) return Response{kCcLength, {}};
      return (this->*c.handler)(rq);
    }
  }
  auto it = m_controllers.find(addr);
  if (it == m_controllers.end()) return Response{kCcNoController, {}};
  return it->second->handle(rq, hint);
}

bool SimBmc::deliverBridged() {
  bool drop = false;
  while (!m_pending.empty()) {
    Bridged b = std::move(m_pending.front());
    m_pending.pop_front();
    // A bridged request is a full exchange of its own; when a fault leaves it unanswered, nothing
    // reaches the queue and the host never gets a reply.
    Exchange ex = exchange(b.rsSA, b.rq);
    drop = drop || ex.drop;
    if (!ex.answered) continue;
    // Get Message answer: channel, then the IPMB response as the kernel driver reads it.
    std::vector<uint8_t> m{0x00, static_cast<uint8_t>(((b.netFn | 1) << 2) | b.rqLUN)};
    uint8_t head[2] = {b.rqSA, m[1]};
    // The header checksum covers rqSA although rqSA is not part of the answer.
    m.push_back(ipmiChecksum(head, 2));
    size_t bodyStart = m.size();
    m.push_back(b.rsSA);
    m.push_back(static_cast<uint8_t>((b.rqSeq << 2) | b.rsLUN));
    m.push_back(b.rq.cmd);
    m.push_back(ex.rsp.cc);
    m.insert(m.end(), ex.rsp.data.begin(), ex.rsp.data.end());
    // The second checksum covers rsSA through the last data byte.
    m.push_back(ipmiChecksum(m.data() + bodyStart, m.size() - bodyStart));
    m_received.push_back(std::move(m));
  }
  return drop;
}

// A host that can raise an interrupt is told after each Set BMC Global Enables whether its
// interrupt is now on, as a BMC drives its interrupt line.
Response SimBmc::setGlobalEnables(const Request& rq) {
  m_globalEnables = rq.data[0];
  if (m_hostCapabilities & kHostCapIrq) {
    const bool on = m_globalEnables & (kReceiveInterrupt | kEventBufferInterrupt);
    m_handlerControls.push_back(on ? kVmCmdEnableIrq : kVmCmdDisableIrq);
  }
  return Response{kCcOk, {}};
}

Response SimBmc::getGlobalEnables(const Request&) { return Response{kCcOk, {m_globalEnables}}; }

Response SimBmc::clearMessageFlags(const Request& rq) {
  // Only the receive bit acts, and bridged requests still pending are not cleared.
  if (rq.data[0] & kReceiveAvailable) m_received.clear();
  return Response{kCcOk, {}};
}

Response SimBmc::getMessageFlags(const Request&) {
  return Response{kCcOk, {static_cast<uint8_t>(m_received.empty() ? 0 : kReceiveAvailable)}};
}

Response SimBmc::getMessage(const Request&) {
  if (m_received.empty()) return Response{kCcNoData, {}};
  Response r{kCcOk, std::move(m_received.front())};
  m_received.pop_front();
  return r;
}

// Send Message on the IPMB channel (0) with tracking 00 or 01. A frame whose checksums are
// wrong is accepted and then lost, as the addressed controller would drop it.
Response SimBmc::sendMessage(const Request& rq) {
  // Channel is the low nibble and tracking the top two bits: 40h is channel 0 with tracking 01.
  uint8_t channel = rq.data[0] & 0x0F, tracking = rq.data[0] >> 6;
  if (channel != 0 || tracking > 1) return Response{kCcInvalidData, {}};
  const uint8_t* f = rq.data.data() + 1;
  // The frame is rsSA, netFn/rsLUN, checksum, rqSA, rqSeq/rqLUN, cmd, data, checksum; the minimum
  // length of 8 guarantees those seven bytes.
  size_t n = rq.data.size() - 1;
  // An unknown target is refused with 83h before the busy and checksum checks.
  if (m_controllers.find(f[0]) == m_controllers.end()) return Response{kCcNoController, {}};
  if (m_received.size() + m_pending.size() >= kMaxReceived) return Response{kCcBusy, {}};
  // Each checksum makes its bytes sum to zero modulo 256; a frame that fails is answered OK but is
  // never queued.
  if (ipmiChecksum(f, 3) != 0 || ipmiChecksum(f + 3, n - 3) != 0) return Response{kCcOk, {}};
  Bridged b{f[0], static_cast<uint8_t>(f[1] >> 2), static_cast<uint8_t>(f[1] & 3), f[3],
            static_cast<uint8_t>(f[4] >> 2), static_cast<uint8_t>(f[4] & 3),
            Request{static_cast<uint8_t>(f[1] >> 2), f[5], std::vector<uint8_t>(f + 6, f + n - 1)}};
  m_pending.push_back(std::move(b));
  return Response{kCcOk, {}};
}

void SimBmc::setTransferMode(uint8_t addr, bool on) {
  std::lock_guard<std::mutex> g(m_mutex);
  auto it = m_controllers.find(addr);
  if (it == m_controllers.end()) return;
  Controller& c = *it->second;
  // restoreState sets the flags directly, so unlike a transfer command it keeps the segment and
  // flags no state change for the store.
  c.restoreState(on, c.inUpdateMode(), c.frontPanel(), c.segment());
}

bool SimBmc::messagesPending() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return !m_received.empty();
}

ControllerView SimBmc::view(uint8_t addr) const {
  std::lock_guard<std::mutex> g(m_mutex);
  ControllerView v;
  auto it = m_controllers.find(addr);
  if (it == m_controllers.end()) return v;
  const Controller& c = *it->second;
  v.present = true;
  v.flash = c.flash();
  v.transfer = c.inTransferMode();
  v.updateMode = c.inUpdateMode();
  v.usbAttached = c.usbAttached();
  v.usbError = c.usbError();
  v.frontPanel = c.frontPanel();
  v.restores = c.restores();
  v.fullRestores = c.fullRestores();
  v.stageStatus = c.stageStatus();
  return v;
}

std::string SimBmc::lastError() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_lastError;
}

}  // namespace BmcSim
