#include "modules/bmc/update/firmware_channel.h"

#include "core/lock.h"
#include "platform/clock.h"

namespace Module::Update {
namespace {

using BMCConfig::Retry;

constexpr uint8_t kFirmware = 0x08;

// One row per command, as the BMC's firmware transfer protocol defines it.
const FirmwareCommandRow kCommands[] = {
    {FirmwareCommand::kProgram, kFirmware, 0x01, {}, "offset low, offset high, data", "", Retry::kProgramming, 0},
    {FirmwareCommand::kProgramSegment, kFirmware, 0x05, {}, "segment low, segment high", "", Retry::kProgramming, 0},
    {FirmwareCommand::kForceUpdateProbe, kFirmware, 0x23, {}, "", "11h: forced update taken, 1 byte more",
     Retry::kStandard, 0},
    {FirmwareCommand::kSetUpdateOptions, kFirmware, 0x08, {}, "flags, flags, area mask, area mask", "",
     Retry::kStandard, 0},
    // The status is read once a second while the BMC works.
    {FirmwareCommand::kSignedStatus, kFirmware, 0x09, {}, "", "status, progress", Retry::kStandard, 1000},
    {FirmwareCommand::kReadUpdateKey, kFirmware, 0x26, {}, "", "the key, any length", Retry::kStandard, 0},
    {FirmwareCommand::kEnterUpdateMode, kFirmware, 0x27, {}, "the key as read", "", Retry::kStandard, 0},
    {FirmwareCommand::kExitUpdateMode, kFirmware, 0x28, {}, "", "", Retry::kStandard, 0},
    {FirmwareCommand::kUpdateStatus, kFirmware, 0x29, {0x00}, "", "status, progress", Retry::kStandard, 1000},
    {FirmwareCommand::kUpdateControl, kFirmware, 0x29, {}, "operation, its bytes", "status", Retry::kStandard, 0},
    {FirmwareCommand::kNextGenOptions, kFirmware, 0x2B, {}, "option, option", "", Retry::kStandard, 0},
    {FirmwareCommand::kImageBlock, kFirmware, 0x2C, {}, "the next image bytes, at most 127", "",
     Retry::kStandard, 0},
};

}  // namespace

const FirmwareCommandRow& Row(FirmwareCommand command) {
  for (const FirmwareCommandRow& row : kCommands) {
    if (row.command == command) return row;
  }
  return kCommands[0];
}

FirmwareReply FirmwareChannel::Send(FirmwareCommand command, std::span<const uint8_t> fields, uint8_t rsSa) {
  const FirmwareCommandRow& row = Row(command);
  const BMCConfig::RetryPolicy& retry = BMCConfig::Policy(row.retry);
  if (row.pauseBeforeMs) m_clock.SleepMs(row.pauseBeforeMs);

  // The caller's fields go as they are unless fixed bytes come first (the program command, sent
  // once per block, has none).
  std::span<const uint8_t> data = fields;
  if (!row.fixed.empty()) {
    m_request.assign(row.fixed.begin(), row.fixed.end());
    m_request.insert(m_request.end(), fields.begin(), fields.end());
    data = m_request;
  }
  BMCConfig::IPMIRequest request;
  request.rsSa = rsSa;
  request.netFn = row.netFn;
  request.command = row.cmd;
  request.dataLength = static_cast<uint32_t>(data.size());
  request.data = data.empty() ? nullptr : data.data();

  FirmwareReply reply = Deliver(request, retry);
  // A controller that stayed busy through a whole run of retries gets one send per request
  // until it answers otherwise: the update ends in bounded time instead of pausing at every
  // block.
  const int busyRetries = m_stayedBusy ? 0 : retry.busyRetries;
  for (int again = 0; again < busyRetries && reply.answered && BMCConfig::IsTransient(reply.completionCode);
       ++again) {
    m_clock.SleepMs(retry.busyPauseMs);
    reply = Deliver(request, retry);
  }
  if (reply.answered) m_stayedBusy = BMCConfig::IsTransient(reply.completionCode);
  return reply;
}

FirmwareReply FirmwareChannel::Deliver(const BMCConfig::IPMIRequest& request, const BMCConfig::RetryPolicy& retry) {
  FirmwareReply reply;
  Common::ScopedSymLock lock(BMCConfig::kIpmiExecLock);
  if (!m_transport.Initialized() && m_transport.Initialize() != 0) {
    reply.driverStatus = BMCConfig::kDriverNotLoaded;
    return reply;
  }
  BMCConfig::ImbResponseRecord record;
  for (int pass = 1; pass <= retry.passes; ++pass) {
    // The count is the one field a send may leave unwritten (no data bytes).
    record[BMCConfig::ImbResponseLayout::kCount] = 0;
    reply.driverStatus = m_transport.SendRequest(&request, record.data(), retry.attemptsPerPass);
    if (reply.driverStatus != BMCConfig::kDriverOk) continue;
    const uint8_t count = record[BMCConfig::ImbResponseLayout::kCount];
    reply.bogusCount = retry.repeatBogusCount && count == 0xFF;
    if (reply.bogusCount && pass < retry.passes) continue;
    reply.answered = true;
    reply.completionCode = record[BMCConfig::ImbResponseLayout::kCompletionCode];
    const uint8_t* data = record.data() + BMCConfig::ImbResponseLayout::kData;
    reply.bytes.assign(data, data + count);
    return reply;
  }
  return reply;
}

}  // namespace Module::Update
