#pragma once
// The firmware commands the update sends itself, one row each, and the one sender that carries
// them over the IPMI transport. The commands that the controller's query paths reach (transfer
// mode, read, range checksum, staged areas, restore) stay templates of the configuration module.
#include <cstdint>
#include <span>
#include <vector>

#include "modules/bmc/ipmi_transport.h"
#include "modules/bmc/retry_policy.h"

namespace Platform {
class Clock;
}

namespace Module::Update {

enum class FirmwareCommand : uint8_t {
  kProgram,            // offset (2, low first), data
  kProgramSegment,     // segment (2, low first)
  kForceUpdateProbe,   // reply: 11h when a forced update is taken
  kSetUpdateOptions,   // flags, flags, area mask, area mask
  kSignedStatus,       // reply: status, progress
  kReadUpdateKey,      // reply: the key
  kEnterUpdateMode,    // the key as it was read
  kExitUpdateMode,
  kUpdateStatus,       // update control, read status; reply: status, progress
  kUpdateControl,      // operation, then its bytes; reply: status
  kNextGenOptions,     // two option bytes
  kImageBlock,         // the next image bytes, nothing else
};

struct FirmwareCommandRow {
  FirmwareCommand command;
  uint8_t netFn, cmd;
  std::vector<uint8_t> fixed;  // request bytes ahead of the fields
  const char* request;         // the fields, as the caller passes them
  const char* reply;           // the data bytes of the answer
  BMCConfig::Retry retry;
  uint32_t pauseBeforeMs;      // waited before each send
};

const FirmwareCommandRow& Row(FirmwareCommand command);

struct FirmwareReply {
  bool answered = false;        // a response arrived
  bool bogusCount = false;      // ... whose data count was FFh on every pass
  uint32_t driverStatus = BMCConfig::kDriverAttemptsFailed;
  uint8_t completionCode = 0xFF;
  std::vector<uint8_t> bytes;   // the data after the completion code
  bool accepted() const { return answered && completionCode == 0; }
};

class FirmwareChannel {
 public:
  FirmwareChannel(BMCConfig::IpmiTransport& transport, Platform::Clock& clock)
      : m_transport(transport), m_clock(clock) {}

  // Sends the row's command to rsSa with fields after its fixed bytes, again after a pause while
  // the answer is transient (the row's policy bounds how often). Never throws for a missing
  // answer: the reply says so.
  FirmwareReply Send(FirmwareCommand command, std::span<const uint8_t> fields, uint8_t rsSa = 0x20);

 private:
  // One send with the policy's passes and tries.
  FirmwareReply Deliver(const BMCConfig::IPMIRequest& request, const BMCConfig::RetryPolicy& retry);

  BMCConfig::IpmiTransport& m_transport;
  Platform::Clock& m_clock;
  bool m_stayedBusy = false;  // the last answer was still transient after every retry
  std::vector<uint8_t> m_request;  // a row's fixed bytes and the fields behind them
};

}  // namespace Module::Update
