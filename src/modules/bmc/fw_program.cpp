#include "modules/bmc/fw_program.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "modules/bmc/ipmi_transport.h"

namespace Module::BMCConfig {
namespace {

constexpr uint8_t kNetFnFirmware = 0x08;
constexpr uint8_t kCmdProgram = 0x01;
constexpr uint8_t kCmdProgramSegment = 0x05;
constexpr int kPasses = 4;
constexpr int kAttemptsPerPass = 3;
// A count byte of FFh marks an answer that cannot be a real one.
constexpr uint8_t kBogusCount = 0xFF;
constexpr uint32_t kAllocationFailed = 0xFFFFFFFF;

// The record as a fresh one reads: only its header is ever read before the send writes it (the
// data bytes beyond the count are not), so the 1024 data bytes need no clearing per pass.
void ClearHeader(ImbResponseRecord& record) {
  std::fill(record.begin(), record.begin() + ImbResponseLayout::kData, uint8_t{0});
}

}  // namespace

uint32_t FWProgramSegment(IpmiTransport& transport, uint8_t rsSa, uint16_t segment) {
  const uint8_t data[2] = {static_cast<uint8_t>(segment & 0xFF), static_cast<uint8_t>(segment >> 8)};
  IPMIRequest request;
  request.rsSa = rsSa;
  request.command = kCmdProgramSegment;
  request.netFn = kNetFnFirmware;
  request.dataLength = sizeof(data);
  request.data = data;
  uint32_t status = kDriverAttemptsFailed;
  try {
    ImbResponseRecord record;
    for (int pass = 1; pass <= kPasses; ++pass) {
      ClearHeader(record);
      status = transport.SendRequest(&request, record.data(), kAttemptsPerPass);
      if (status != kDriverOk) continue;
      if (record[ImbResponseLayout::kCount] == kBogusCount && pass < kPasses) continue;
      return record[ImbResponseLayout::kCompletionCode];
    }
  } catch (const std::bad_alloc&) {
    return kAllocationFailed;
  }
  return status;
}

uint32_t FWProgramData(IpmiTransport& transport, uint8_t rsSa, uint16_t offset,
                       const uint8_t* data, uint32_t length, uint8_t* completionCode) {
  try {
    // One buffer for the whole run: this is sent once per block of every area.
    thread_local std::vector<uint8_t> payload;
    payload.resize(length + 2);
    payload[0] = static_cast<uint8_t>(offset & 0xFF);
    payload[1] = static_cast<uint8_t>(offset >> 8);
    if (length) std::memcpy(payload.data() + 2, data, length);
    IPMIRequest request;
    request.rsSa = rsSa;
    request.command = kCmdProgram;
    request.netFn = kNetFnFirmware;
    request.dataLength = static_cast<uint32_t>(payload.size());
    request.data = payload.data();
    ImbResponseRecord record;
    for (int pass = 0; pass < kPasses; ++pass) {
      ClearHeader(record);
      if (transport.SendRequest(&request, record.data(), kAttemptsPerPass) == kDriverOk &&
          record[ImbResponseLayout::kCount] < kBogusCount) {
        if (completionCode) *completionCode = record[ImbResponseLayout::kCompletionCode];
        return 1;
      }
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 0;
}

}  // namespace Module::BMCConfig
