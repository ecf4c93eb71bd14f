#include "modules/bmc/ipmi_transport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "modules/bmc/imb_driver.h"
#include "modules/bmc/transport_log.h"
#include "platform/clock.h"

namespace Module::BMCConfig {
namespace {

constexpr uint8_t kCcNodeBusy = 0xD6;

std::string Hex2(uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof(text), "%02X", b);
  return text;
}

IpmiTransport* g_installed = nullptr;

}  // namespace

uint32_t IpmiTransport::SendRequest(const IPMIRequest* request, uint8_t* response, int attempts) {
  if (!request) return kDriverNoRequest;
  if (!Initialized()) return kDriverNotLoaded;

  uint8_t completionCode = 0;
  int count = 0;
  uint8_t data[kResponseDataMax];  // only the count's bytes are read
  int result = -1;
  for (int i = 0; i < attempts; ++i) {
    const uint64_t sent = Platform::GetClock().TickMs();
    result = SendOnce(*request, kResponseTimeoutMs, data, &count, &completionCode);
    if (result == 0) break;
    if (i + 1 < attempts) {
      TransportLog("IPMI request to " + Hex2(request->rsSa) + "h netFn " + Hex2(request->netFn) + "h cmd " +
                   Hex2(request->command) + "h sent again (attempt " + std::to_string(i + 2) + " of " +
                   std::to_string(attempts) + ") after " +
                   std::to_string(Platform::GetClock().TickMs() - sent) + " ms without an answer");
    }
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

IpmiTransport& ProcessTransport() {
  return g_installed ? *g_installed : static_cast<IpmiTransport&>(ImbDriver::Process());
}

IpmiTransport* SetProcessTransport(IpmiTransport* t) {
  IpmiTransport* previous = g_installed;
  g_installed = t;
  return previous;
}

}  // namespace Module::BMCConfig
