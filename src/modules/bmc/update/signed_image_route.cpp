#include "modules/bmc/update/signed_image_route.h"

#include <algorithm>

#include "core/hex_text.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/transport_log.h"
#include "modules/bmc/update/update_areas.h"
#include "modules/bmc/update/update_status_table.h"
#include "modules/bmc/update/usb_interface_choice.h"

namespace Module::Update {
namespace {

using namespace QuorlBMCFWController_NS;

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

SignedImageRoute::SignedImageRoute(QuorlBMCFWController& controller) : m_c(controller) {}

bool SignedImageRoute::SendOptions(const uint8_t (&options)[4]) {
  return m_c.channel().Send(FirmwareCommand::kSetUpdateOptions, options).accepted();
}

bool SignedImageRoute::ReadStatus(uint8_t& status, uint8_t& progress) {
  const FirmwareReply r = m_c.channel().Send(FirmwareCommand::kSignedStatus, {});
  if (!r.accepted() || r.bytes.size() < 2) return false;
  status = r.bytes[0];
  progress = r.bytes[1];
  return true;
}

bool SignedImageRoute::Write(QuorlHexFileParser_NS::QuorlHexFileParser& image) {
  const bool whole = AnnounceAreas(m_c, image);
  TakeUsbInterfaceIfAny(m_c);

  const UpdatePlan& plan = m_c.plan();
  uint8_t flags = plan.operation == Operation::kVerify ? kFlagVerifyOnly : kFlagUpdate;
  if (!plan.downRevision) flags |= kFlagNoDownRevision;
  if (!plan.platformCheck) flags |= kFlagNoPlatformCheck;
  uint8_t mask = kMaskBoot;
  if (plan.areas.opCode) mask |= kMaskOpCode;
  if (plan.areas.pia) mask |= kMaskPia;
  if (plan.areas.qvb3) mask |= kMaskQvb;

  // The options travel on KCS; only the image takes the USB interface, when the run has it.
  auto select = [this](int interface) {
    if (m_c.usbInterface()) m_c.module().SelectIPMIInterface(interface);
  };
  m_c.show("Sending update options to firmware: ");
  select(BMCConfig::kInterfaceKcs);
  if (!SendOptions({flags, flags, mask, mask})) {
    m_c.show("Invalid Update Options Provided \n");
    return false;
  }
  m_c.show("Done.                                    \n");

  m_c.show("Transferring BMC Firmware Image: \n");
  select(BMCConfig::kInterfaceUsb);
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(image.getUsedLength(), image.getRawHexDataVectorSize()));
  const bool sent = m_c.updateRange(0, 0, end, m_c.getTransferBufferSize(), image.getRawHexDataVector(), "Signed image");
  select(BMCConfig::kInterfaceKcs);
  if (!sent) return false;
  if (!SendOptions(kCommit)) {
    // Never started, the BMC would report no status that ends the run.
    BMCConfig::TransportLog("signed-image update: the BMC refused to start the update");
    m_c.show("BMC Firmware Update Failed.\n");
    return false;
  }
  return RunStatus() && whole;
}

bool SignedImageRoute::RunStatus() {
  m_c.show("BMC Firmware Update Status: \n");
  uint8_t status = 0, percent = 0;
  for (unsigned polls = 0; status < kUpdateStatusEnd; ++polls) {
    if (polls == kMostStatusPolls || !ReadStatus(status, percent)) {
      BMCConfig::TransportLog(polls == kMostStatusPolls ? "signed-image update: no end within an hour"
                                                        : "signed-image update: the status cannot be read");
      m_c.show("BMC Firmware Update Failed.\n");
      return false;
    }
    if (status == kUpdateInProgress) m_c.progress(percent, 100);
  }
  const UpdateStatusRow& row = SignedUpdateStatus(status);
  m_c.show(row.message);
  switch (row.outcome) {
    case UpdateOutcome::kSucceeded: return true;
    case UpdateOutcome::kPowerCycle: m_acCycle = true; return true;
    case UpdateOutcome::kForbidden: m_c.markFailure(FailureMark::kForbiddenByPolicy); return false;
    case UpdateOutcome::kFailed: break;
  }
  BMCConfig::TransportLog("signed-image update: the BMC ended with status " + Common::Text::UpperHex2(status) + "h");
  return false;
}

}  // namespace Module::Update
