#pragma once
// How often an in-band request is tried, one row per policy, for the templates' packets and the
// update's own firmware commands alike.
#include <cstdint>

#include "modules/bmc/ipmi_transport.h"

namespace Module::BMCConfig {

// Tries per pass, and passes while the answer is missing or its data count is the impossible
// FFh (which the programming commands, sent thousands of times per update, meet most).
struct RetryPolicy {
  int attemptsPerPass;
  int passes;
  bool repeatBogusCount;
};

enum class Retry : uint8_t {
  kStandard,
  kProgramming,
  kLeavingTransferMode,  // a busy BMC must not keep the update in transfer mode
};

const RetryPolicy& Policy(Retry retry);

// The policy of a request as the templates send it: the BMC's Exit Firmware Transfer Mode
// (20h, netFn 08h, command 04h, no data) gets its own.
Retry RetryFor(const IPMIRequest& request);

}  // namespace Module::BMCConfig
