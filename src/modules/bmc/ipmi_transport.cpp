/*
 * Sends one IPMI request through the transport's SendOnce and fills the caller's IMB response
 * record with the answer. Two run-long caches can answer a request without sending it. Get Device
 * ID answers are kept per address and LUN, and any other request clears them all. Probes of
 * optional controllers that showed no controller are kept per address. A thread-local counter,
 * raised and lowered by AskingAgain, makes Get Device ID go out even when an answer is kept.
 */
#include "modules/bmc/ipmi_transport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "modules/bmc/transport_log.h"
#include "platform/clock.h"

namespace Module::BMCConfig {
namespace {

// This is checked before the result, so a D6h answer, whether fresh or kept, returns
// kDriverCompletionD6 and leaves the response record unwritten.
constexpr uint8_t kCcNodeBusy = 0xD6;

// Get Device ID, which every IPMB controller answers, to a controller a board may lack.
bool IsOptionalProbe(const IPMIRequest& r) {
  return (r.rsSa == 0x28 || r.rsSa == 0x22) && r.netFn == 0x06 && r.command == 0x01 &&
         r.dataLength == 0 && r.lun == 0;
}

bool IsGetDeviceId(const IPMIRequest& r) {
  return r.netFn == 0x06 && r.command == 0x01 && r.dataLength == 0;
}

// Bit 7 of the firmware revision's first byte: the controller is in transfer mode.
constexpr size_t kFirmwareRevision = 2;
constexpr uint8_t kInTransferMode = 0x80;

// What a bridge answers for a controller that does not take the request: time-out, NAK.
bool MeansAbsent(uint8_t completionCode) { return completionCode == 0xC3 || completionCode == 0x83; }

std::string Hex2(uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof(text), "%02X", b);
  return text;
}

// The number of AskingAgain guards alive on this thread; while it is non-zero, kept answers are
// not used, but fresh answers are still kept.
thread_local int t_askingAgain = 0;

}  // namespace

IpmiTransport::AskingAgain::AskingAgain() { ++t_askingAgain; }
IpmiTransport::AskingAgain::~AskingAgain() { --t_askingAgain; }

uint32_t IpmiTransport::SendRequest(const IPMIRequest* request, uint8_t* response, int attempts) {
  if (!request) return kDriverNoRequest;
  if (!Initialized()) return kDriverNotLoaded;

  uint8_t completionCode = 0;
  int count = 0;
  uint8_t data[kResponseDataMax];  // only the count's bytes are read
  int result = -1;
  const bool deviceId = IsGetDeviceId(*request);
  // For example, address 20h with LUN 1 gives key 2001h.
  const uint16_t key = static_cast<uint16_t>(request->rsSa << 8 | request->lun);
  if (!deviceId) {
    if (!m_deviceIds.empty()) m_deviceIds.clear();
  } else if (const auto kept = m_deviceIds.find(key); kept != m_deviceIds.end() && t_askingAgain == 0) {
    std::copy(kept->second.data.begin(), kept->second.data.end(), data);
    count = static_cast<int>(kept->second.data.size());
    completionCode = kept->second.completionCode;
    result = 0;
    // With attempts at 0 the send loop is skipped, and the checks after it that need attempts > 0
    // neither store this answer again nor mark a probe absent.
    attempts = 0;
  }
  int timeoutMs = kResponseTimeoutMs;
  const bool probe = IsOptionalProbe(*request);
  if (probe) {
    const auto kept = m_absent.find(request->rsSa);
    if (kept != m_absent.end()) {
      // A probe that earlier got no answer at all fails at once, without sending and without a log
      // line.
      if (kept->second < 0) return kDriverAttemptsFailed;
      attempts = 0;
      result = 0;
      completionCode = static_cast<uint8_t>(kept->second);
    } else {
      // Caps the probe at one try; 0 or a negative count is left as it is, so nothing is sent.
      attempts = std::min(attempts, 1);
      timeoutMs = kOptionalProbeTimeoutMs;
    }
  }
  for (int i = 0; i < attempts; ++i) {
    const uint64_t sent = Platform::GetClock().TickMs();
    result = SendOnce(*request, timeoutMs, data, &count, &completionCode);
    if (result == 0) break;
    if (i + 1 < attempts) {
      TransportLog("IPMI request to " + Hex2(request->rsSa) + "h netFn " + Hex2(request->netFn) + "h cmd " +
                   Hex2(request->command) + "h sent again (attempt " + std::to_string(i + 2) + " of " +
                   std::to_string(attempts) + ") after " +
                   std::to_string(Platform::GetClock().TickMs() - sent) + " ms without an answer");
    }
  }
  // A probe that got no answer is kept as -1 and later fails at once. A probe answered C3h is kept
  // as C3h and later returns kDriverOk with C3h as its completion code.
  if (probe && attempts > 0 && (result != 0 || MeansAbsent(completionCode))) {
    m_absent[request->rsSa] = result != 0 ? -1 : completionCode;
    TransportLog("No controller at " + Hex2(request->rsSa) + "h: kept for the run");
  }
  if (completionCode == kCcNodeBusy) return kDriverCompletionD6;
  if (result != 0) {
    TransportLog("IPMI request to " + Hex2(request->rsSa) + "h netFn " + Hex2(request->netFn) +
                 "h cmd " + Hex2(request->command) + "h failed after " +
                 std::to_string(std::max(attempts, 0)) + " attempt(s): " +
                 (LastError().empty() ? std::string("no reason given") : LastError()));
    return kDriverAttemptsFailed;
  }
  // The carrier was handed a buffer of kResponseDataMax bytes; never read beyond it.
  count = std::clamp(count, 0, kResponseDataMax);
  // Needs at least three data bytes, so the firmware revision byte at index 2 exists before its
  // transfer-mode bit is read.
  if (deviceId && attempts > 0 &&
      ((completionCode == 0 && count > static_cast<int>(kFirmwareRevision) &&
        !(data[kFirmwareRevision] & kInTransferMode)) ||
       MeansAbsent(completionCode))) {
    KeptAnswer& kept = m_deviceIds[key];
    kept.completionCode = completionCode;
    kept.data.assign(data, data + count);
  }
  if (count > 0) {
    std::memcpy(response + ImbResponseLayout::kData, data, static_cast<size_t>(count));
    response[ImbResponseLayout::kCount] = static_cast<uint8_t>(count & 0xFF);
  }
  response[ImbResponseLayout::kCompletionCode] = completionCode;
  response[ImbResponseLayout::kCommand] = request->command;
  response[ImbResponseLayout::kNetFn] = static_cast<uint8_t>(request->netFn + 1);
  response[ImbResponseLayout::kSlaveAddress] = request->rsSa;
  return kDriverOk;
}

}  // namespace Module::BMCConfig
