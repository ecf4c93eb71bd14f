#include "modules/bmc/bmc_controller.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/error_codes.h"
#include "core/error_mgr.h"
#include "core/lock.h"
#include "modules/bmc/imb_driver.h"

namespace Module::BMCConfig {
namespace {

constexpr int kSendAttempts = 3;

}  // namespace

BMCController* BMCController::GetInstance() {
  static BMCController instance;
  return &instance;
}

BMCController::BMCController() {
  uint32_t status;
  {
    Common::ScopedSymLock lock(kIpmiExecLock);
    status = InitializeDriver();
  }
  if (status != 0) Common::ThrowError(ErrorCode::kDriverInit);
}

BMCController::~BMCController() { ReleaseDriver(); }

void BMCController::SelectIPMBInterface(int interface) {
  if (interface == m_selectedInterface) return;
  bool selected = false;
  if (interface == kInterfaceUsb) selected = SelectDriverInterface(kInterfaceUsb);
  if (!selected) selected = SelectDriverInterface(kInterfaceKcs);
  if (!selected) Common::ThrowError(ErrorCode::kBmcInterface);
  m_selectedInterface = interface;
}

void BMCController::SendIPMI(uint8_t rsSa, uint8_t command, uint8_t netFn, uint8_t lun,
                             int interface, const uint8_t* data, uint32_t dataLength,
                             uint8_t* response, uint32_t* responseLength) {
  std::vector<uint8_t> record;
  try {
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
    Common::ScopedSymLock lock(kIpmiExecLock);
    SelectIPMBInterface(interface);
    status = SendDriverRequest(&request, record.data(), kSendAttempts);
  }
  if (status != kDriverOk) Common::ThrowError(ErrorCode::kBmcInterface);

  const uint8_t count = record[ImbResponseLayout::kCount];
  std::memcpy(response + 1, record.data() + ImbResponseLayout::kData, count);
  response[0] = record[ImbResponseLayout::kCompletionCode];
  *responseLength = static_cast<uint32_t>(count) + 1;
}

}  // namespace Module::BMCConfig
