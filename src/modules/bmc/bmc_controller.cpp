/*
 * Sends in-band IPMI requests one at a time through the process's transport. GetInstance builds
 * one BMCController on first call, whose constructor fetches and initialises the transport under
 * the IPMI lock. Each SendIPMI then, under that same lock, fetches the transport again, selects
 * the interface and sends with three attempts. It copies the driver's record into the caller's
 * buffer as completion code followed by data. m_transport and m_selectedInterface together let the
 * selection be skipped while the same transport stays installed.
 */
#include "modules/bmc/bmc_controller.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/error_codes.h"
#include "core/error_mgr.h"
#include "core/lock.h"
#include "modules/bmc/ipmi_transport.h"

namespace Module::BMCConfig {
namespace {

constexpr int kSendAttempts = 3;

}  // namespace

BMCController* BMCController::GetInstance() {
  static BMCController instance;
  return &instance;
}

BMCController::BMCController() {
  Common::ScopedSymLock lock(kIpmiExecLock);
  Transport();
}

// The driver library is unloaded by its own destructor at exit; a transport a test installed
// may already be gone by then, so it is not touched here.
BMCController::~BMCController() = default;

IpmiTransport& BMCController::Transport() {
  IpmiTransport& t = ProcessTransport();
  // When a different transport object has been installed, the remembered selection no longer
  // applies, so -1 forces the next SelectIPMBInterface to select again.
  if (&t != m_transport) {
    m_transport = &t;
    m_selectedInterface = -1;
  }
  // Initialize runs on every fetch, not only on the first, and any non-zero return throws.
  if (t.Initialize() != 0) Common::ThrowError(ErrorCode::kDriverInit);
  return t;
}

void BMCController::SelectIPMBInterface(IpmiTransport& transport, int interface) {
  if (interface == m_selectedInterface) return;
  bool selected = false;
  // Only a USB request tries USB. When that fails, or for any other interface, KCS is selected;
  // either way the requested value is stored, so a USB request that fell back is not retried
  // against USB later.
  if (interface == kInterfaceUsb) selected = transport.SelectInterface(kInterfaceUsb);
  if (!selected) selected = transport.SelectInterface(kInterfaceKcs);
  if (!selected) Common::ThrowError(ErrorCode::kBmcInterface);
  m_selectedInterface = interface;
}

void BMCController::SendIPMI(uint8_t rsSa, uint8_t command, uint8_t netFn, uint8_t lun,
                             int interface, const uint8_t* data, uint32_t dataLength,
                             uint8_t* response, uint32_t* responseLength) {
  std::vector<uint8_t> record;
  try {
    // The record is sized and zeroed for the driver's response layout; an allocation failure
    // becomes kOutOfMemory instead of escaping as bad_alloc.
    record.assign(ImbResponseLayout::kSize, 0);
  } catch (const std::bad_alloc&) {
    Common::ThrowError(ErrorCode::kOutOfMemory);
  }
  IPMIRequest request;
  request.rsSa = rsSa;
  request.command = command;
  request.netFn = netFn;
  request.lun = lun;
  request.dataLength = dataLength;
  request.data = data;

  uint32_t status;
  {
    // The lock spans fetch, selection and send, so another thread cannot switch the interface
    // between selecting and sending.
    Common::ScopedSymLock lock(kIpmiExecLock);
    IpmiTransport& transport = Transport();
    SelectIPMBInterface(transport, interface);
    status = transport.SendRequest(&request, record.data(), kSendAttempts);
  }
  if (status != kDriverOk) Common::ThrowError(ErrorCode::kBmcInterface);

  // The count byte says how much data follows; for example, a count of 15 fills response[1..15]
  // and sets the length to 16.
  const uint8_t count = record[ImbResponseLayout::kCount];
  std::memcpy(response + 1, record.data() + ImbResponseLayout::kData, count);
  response[0] = record[ImbResponseLayout::kCompletionCode];
  *responseLength = static_cast<uint32_t>(count) + 1;
}

}  // namespace Module::BMCConfig
