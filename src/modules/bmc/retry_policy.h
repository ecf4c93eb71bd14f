#pragma once
// How often an in-band request is tried, one row per policy, for the templates' packets and the
// update's own firmware commands alike.
#include <cstdint>

#include "modules/bmc/ipmi_transport.h"

namespace Module::BMCConfig {

// Tries per pass, and passes while the answer is missing or its data count is the impossible
// FFh (which the programming commands, sent thousands of times per update, meet most). An answer
// that says "not now" (a transient completion code) is sent again up to busyRetries times, each
// after a pause through the clock seam.
struct RetryPolicy {
  int attemptsPerPass;
  int passes;
  bool repeatBogusCount;
  int busyRetries;
  uint32_t busyPauseMs;
};

enum class Retry : uint8_t {
  kStandard,
  kProgramming,
  kLeavingTransferMode,  // a busy BMC must not keep the update in transfer mode
};

const RetryPolicy& Policy(Retry retry);

// C0h node busy, C3h time-out while processing, CEh response could not be provided and D2h
// initialisation in progress: the controller could not take the request now, and the same
// request may succeed a moment later. Every other code is the controller's answer. Inline: it
// is asked of every answer, a plain success most of all.
inline constexpr uint8_t kTransientCodes[] = {0xC0, 0xC3, 0xCE, 0xD2};
inline bool IsTransient(uint8_t completionCode) {
  if (completionCode == 0) return false;
  for (uint8_t code : kTransientCodes) {
    if (code == completionCode) return true;
  }
  return false;
}

// Whether a template's packet is sent again on a transient answer: the firmware transfer
// commands (netFn 08h), which an update cannot afford to lose to a busy moment.
bool RetriesTransient(const IPMIRequest& request);

// The policy of a request as the templates send it: the BMC's Exit Firmware Transfer Mode
// (20h, netFn 08h, command 04h, no data) gets its own.
Retry RetryFor(const IPMIRequest& request);

}  // namespace Module::BMCConfig
