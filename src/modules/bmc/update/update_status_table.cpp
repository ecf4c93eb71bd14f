/*
 * Maps the status byte a BMC reports after an update to its message and outcome, with one table
 * for signed images and one for next-generation images; each lookup scans every row but the last
 * and falls back to that last row.
 */
#include "modules/bmc/update/update_status_table.h"

#include <iterator>

namespace Module::QuorlBMCFWController_NS {
namespace {

constexpr char kPowerCycle[] = "AC power cycle is required to finish BMC firmware update.\n";
constexpr char kForbidden[] = "BMC Firmware Update Is Forbidden By Policy.\n";
constexpr char kFailed[] = "BMC Firmware Update Failed.\n";

// The last row of each table is what every other value ends with.
constexpr UpdateStatusRow kSigned[] = {
    {0x05, "Done.                                   \n", nullptr, UpdateOutcome::kSucceeded},
    {0x80, kForbidden, nullptr, UpdateOutcome::kForbidden},
    {0x81, "BMC Firmware Image Is Incompatible With Platform.\n", nullptr, UpdateOutcome::kFailed},
    {0x82, "Downloaded BMC Image Is not compatible.\n", nullptr, UpdateOutcome::kFailed},
    {0x83, kPowerCycle, nullptr, UpdateOutcome::kPowerCycle},
    {0x00, kFailed, nullptr, UpdateOutcome::kFailed},
};

// Only the success row here carries a second message; row order matters only for the last row,
// since lookup is by value.
constexpr UpdateStatusRow kNextGen[] = {
    {0x05, " Done             \n", "BMC Firmware Update Successful \n", UpdateOutcome::kSucceeded},
    {0x83, kPowerCycle, nullptr, UpdateOutcome::kPowerCycle},
    {0x80, kForbidden, nullptr, UpdateOutcome::kForbidden},
    {0x00, kFailed, nullptr, UpdateOutcome::kFailed},
};

template <size_t N>
const UpdateStatusRow& Find(const UpdateStatusRow (&table)[N], uint8_t status) {
  // The last row is never compared, so an unlisted status such as 42h gets the final row: failed.
  for (size_t i = 0; i + 1 < N; ++i) {
    if (table[i].status == status) return table[i];
  }
  return table[N - 1];
}

}  // namespace

const UpdateStatusRow& SignedUpdateStatus(uint8_t status) { return Find(kSigned, status); }
const UpdateStatusRow& NextGenUpdateStatus(uint8_t status) { return Find(kNextGen, status); }

}  // namespace Module::QuorlBMCFWController_NS
