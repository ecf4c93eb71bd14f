#include "modules/bmc/retry_policy.h"

namespace Module::BMCConfig {
namespace {

struct PolicyRow {
  Retry retry;
  RetryPolicy policy;
};

constexpr PolicyRow kPolicies[] = {
    {Retry::kStandard, {3, 1, false}},
    {Retry::kProgramming, {3, 4, true}},
    {Retry::kLeavingTransferMode, {9, 1, false}},
};

}  // namespace

const RetryPolicy& Policy(Retry retry) {
  for (const PolicyRow& row : kPolicies) {
    if (row.retry == retry) return row.policy;
  }
  return kPolicies[0].policy;
}

Retry RetryFor(const IPMIRequest& r) {
  const bool exitTransferMode = r.rsSa == 0x20 && r.netFn == 0x08 && r.lun == 0 && r.command == 0x04 &&
                                r.dataLength == 0;
  return exitTransferMode ? Retry::kLeavingTransferMode : Retry::kStandard;
}

}  // namespace Module::BMCConfig
