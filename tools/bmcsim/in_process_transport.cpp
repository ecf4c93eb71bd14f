/*
 * Serves IPMI requests from a SimBmc in the same process. Initialize and SelectInterface only
 * honour the availability switches that tests set; SendOnce turns each try into one directExchange
 * and maps a drop, silence or a delay that is too long to an error.
 */
#include "in_process_transport.h"

#include <algorithm>
#include <cstring>

namespace BmcSim {

using namespace Module::BMCConfig;

uint32_t InProcessTransport::Initialize() {
  if (m_unavailable) {
    m_lastError = "the virtual BMC is not reachable";
    return kDriverNotLoaded;
  }
  m_open = true;
  return 0;
}

bool InProcessTransport::SelectInterface(int number) {
  // Every USB selection is counted, refused or not; a pending refusal is used up even when USB is
  // unavailable.
  if (number == kInterfaceUsb) ++m_usbSelections;
  if (number == kInterfaceUsb && (!m_usbAvailable || m_usbRefusals > 0)) {
    if (m_usbRefusals > 0) --m_usbRefusals;
    m_lastError = "the virtual BMC offers no USB interface";
    return false;
  }
  if (number != kInterfaceKcs && number != kInterfaceUsb) return false;
  if (number != m_interface) ForgetKeptAnswers();
  m_interface = number;
  return true;
}

int InProcessTransport::SendOnce(const IPMIRequest& request, int timeoutMs, uint8_t* data,
                                 int* count, uint8_t* completionCode) {
  ++m_tries;
  Request& rq = m_request;
  rq.netFn = request.netFn;
  rq.cmd = request.command;
  rq.interface = m_interface == kInterfaceUsb ? BmcSim::kInterfaceUsb : BmcSim::kInterfaceKcs;
  rq.data.assign(request.data, request.data + request.dataLength);
  const SimBmc::Exchange ex = m_bmc.directExchange(request.rsSa, rq);
  if (m_afterExchange) m_afterExchange(m_bmc.transcript().size());
  if (ex.drop) {
    m_lastError = "the virtual BMC closed the connection";
    return -1;
  }
  // A delay equal to or above the timeout counts as no answer, so 5000 ms against a 5000 ms
  // timeout fails.
  if (!ex.answered || ex.delayedMs >= static_cast<uint32_t>(timeoutMs)) {
    m_lastError = "no answer within " + std::to_string(timeoutMs) + " ms";
    return -1;
  }
  const size_t n = std::min(ex.rsp.data.size(), static_cast<size_t>(kResponseDataMax));
  if (n) std::memcpy(data, ex.rsp.data.data(), n);
  *count = static_cast<int>(n);
  *completionCode = ex.rsp.cc;
  return 0;
}

}  // namespace BmcSim
