// The signed-image update of a BMC, inside updateController: the image's update options, the
// image programmed over its whole range (on the USB interface when the run uses it, the options
// always on KCS), then the BMC's own status run, which says whether it took the image.
#include <algorithm>

#include "core/hex_text.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/transport_log.h"
#include "modules/bmc/update/quorl_bmc_fw_controller.h"
#include "modules/bmc/update/update_status_table.h"
#include "platform/clock.h"

namespace Module::QuorlBMCFWController_NS {
namespace {

// Option flags: verify only, else update; down revision refused; platform check skipped.
constexpr uint8_t kFlagVerifyOnly = 0x10, kFlagUpdate = 0x08, kFlagNoDownRevision = 0x04,
                  kFlagNoPlatformCheck = 0x02;
// Area mask: the boot block always, then op code, PIA, QVB.
constexpr uint8_t kMaskBoot = 0x01, kMaskOpCode = 0x02, kMaskPia = 0x04, kMaskQvb = 0x08;
// Options that start the update of the image just sent.
constexpr uint8_t kCommit[4] = {1, 1, 0, 0};

// As for the next-generation status run: an hour, then the BMC is given up.
constexpr unsigned kMostStatusPolls = 3600;

}  // namespace

bool QuorlBMCFWController::updateSignedImage(QuorlHexFileParser& image) {
  uint8_t flags = m_plan.operation == Update::Operation::kVerify ? kFlagVerifyOnly : kFlagUpdate;
  if (!m_plan.downRevision) flags |= kFlagNoDownRevision;
  if (!m_plan.platformCheck) flags |= kFlagNoPlatformCheck;
  uint8_t mask = kMaskBoot;
  if (m_plan.areas.opCode) mask |= kMaskOpCode;
  if (m_plan.areas.pia) mask |= kMaskPia;
  if (m_plan.areas.qvb3) mask |= kMaskQvb;

  // The options travel on KCS; only the image takes the USB interface, when the run has it.
  auto select = [this](int interface) {
    if (m_usbInterface) m_module.SelectIPMIInterface(interface);
  };
  show("Sending update options to firmware: ");
  select(BMCConfig::kInterfaceKcs);
  if (!SendUpdateOptions(flags, flags, mask, mask)) {
    show("Invalid Update Options Provided \n");
    return false;
  }
  show("Done.                                    \n");

  show("Transferring BMC Firmware Image: \n");
  select(BMCConfig::kInterfaceUsb);
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(image.getUsedLength(), image.getRawHexDataVectorSize()));
  const bool sent = updateRange(0, 0, end, m_bufferSize, image.getRawHexDataVector(), "Signed image");
  select(BMCConfig::kInterfaceKcs);
  if (!sent) return false;
  if (!SendUpdateOptions(kCommit[0], kCommit[1], kCommit[2], kCommit[3])) {
    // Never started, the BMC would report no status that ends the run.
    BMCConfig::TransportLog("signed-image update: the BMC refused to start the update");
    show("BMC Firmware Update Failed.\n");
    return false;
  }

  show("BMC Firmware Update Status: \n");
  uint8_t status = 0, percent = 0;
  for (unsigned polls = 0; status < kUpdateStatusEnd; ++polls) {
    // Each status read waits its second first.
    if (polls == kMostStatusPolls || !GetSignedFWUpdateStatus(status, percent)) {
      BMCConfig::TransportLog(polls == kMostStatusPolls ? "signed-image update: no end within an hour"
                                                        : "signed-image update: the status cannot be read");
      show("BMC Firmware Update Failed.\n");
      return false;
    }
    if (status == kUpdateInProgress) progress(percent, 100);
  }
  const UpdateStatusRow& row = SignedUpdateStatus(status);
  show(row.message);
  switch (row.outcome) {
    case UpdateOutcome::kSucceeded: return true;
    case UpdateOutcome::kPowerCycle: markFailure(FailureMark::kAcCycleRequired); return true;
    case UpdateOutcome::kForbidden: markFailure(FailureMark::kForbiddenByPolicy); return false;
    case UpdateOutcome::kFailed: break;
  }
  BMCConfig::TransportLog("signed-image update: the BMC ended with status " + Common::Text::UpperHex2(status) + "h");
  return false;
}

}  // namespace Module::QuorlBMCFWController_NS
