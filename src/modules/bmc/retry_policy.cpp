#include "modules/bmc/retry_policy.h"

namespace Module::BMCConfig {
namespace {

struct PolicyRow {
  Retry retry;
  RetryPolicy policy;
};

// A busy controller gets five more sends a second apart: a flash sector erase or a
// configuration write keeps it busy for well under that.
constexpr PolicyRow kPolicies[] = {
    {Retry::kStandard, {3, 1, false, 5, 1000}},
    {Retry::kProgramming, {3, 4, true, 5, 1000}},
    {Retry::kLeavingTransferMode, {9, 1, false, 5, 1000}},
};

constexpr uint8_t kFirmwareNetFn = 0x08;

}  // namespace

const RetryPolicy& Policy(Retry retry) {
  for (const PolicyRow& row : kPolicies) {
    if (row.retry == retry) return row.policy;
  }
  return kPolicies[0].policy;
}

bool RetriesTransient(const IPMIRequest& r) { return r.netFn == kFirmwareNetFn; }

Retry RetryFor(const IPMIRequest& r) {
  const bool exitTransferMode = r.rsSa == 0x20 && r.netFn == 0x08 && r.lun == 0 && r.command == 0x04 &&
                                r.dataLength == 0;
  return exitTransferMode ? Retry::kLeavingTransferMode : Retry::kStandard;
}

}  // namespace Module::BMCConfig
