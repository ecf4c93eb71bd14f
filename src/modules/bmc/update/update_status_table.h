#pragma once
// What the BMC's update status values mean at the end of a signed-image or next-generation
// update: the message shown and how the run ends. One table per route; a value at or above 5
// that a table does not list is a failure.
#include <cstdint>

namespace Module::QuorlBMCFWController_NS {

// Status 4: the update is in progress (the second byte gives the percentage); below it the BMC
// has not started; from kUpdateStatusEnd on the run has ended.
constexpr uint8_t kUpdateInProgress = 0x04;
constexpr uint8_t kUpdateStatusEnd = 0x05;

enum class UpdateOutcome : uint8_t {
  kSucceeded,
  kPowerCycle,  // succeeded; an AC power cycle finishes it
  kForbidden,   // refused by policy
  kFailed,
};

struct UpdateStatusRow {
  uint8_t status;
  const char* message;
  const char* second;  // a second message, or nullptr
  UpdateOutcome outcome;
};

const UpdateStatusRow& SignedUpdateStatus(uint8_t status);
const UpdateStatusRow& NextGenUpdateStatus(uint8_t status);

}  // namespace Module::QuorlBMCFWController_NS
