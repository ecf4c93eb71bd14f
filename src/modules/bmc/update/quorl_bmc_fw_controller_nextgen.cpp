// The next-generation update of the newest platform family: the BMC takes the whole image
// between a start and a finish command, either as one file on the small USB disk it presents
// to the host or over KCS in 127-byte requests, then reports its status until the update ends.
// Every way out after the key handshake leaves update mode.
#include <algorithm>
#include <cstring>

#include "core/error_codes.h"
#include "core/error_mgr.h"
#include "core/hex_text.h"
#include "core/result_status.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/transport_log.h"
#include "modules/bmc/update/bmc_usb_disk.h"
#include "modules/bmc/update/quorl_bmc_fw_controller.h"
#include "modules/bmc/update/update_status_table.h"
#include "platform/clock.h"

namespace Module::QuorlBMCFWController_NS {
namespace {

using BMCConfig::TransportLog;

// Update control operations.
constexpr uint8_t kOpStatus = 0, kOpStart = 1, kOpFinish = 2, kOpFileName = 4, kOpAttach = 5,
                  kOpDetach = 6;
constexpr uint8_t kUsbAttachedBit = 0x08;

// The image-transfer request carries at most this many image bytes.
constexpr size_t kImageBlock = 127;

// The file on the BMC's disk, and its name as the BMC is told it: a length byte, then
// "usb://bmc.bin".
constexpr char kImageFile[] = "bmc.bin";
const std::vector<uint8_t> kImageFileName = {0x0D, 'u', 's', 'b', ':', '/', '/', 'b', 'm', 'c', '.', 'b', 'i', 'n'};

constexpr int kAttachCounts = 20;
constexpr int kDiskSearches = 6;
constexpr uint32_t kSecond = 1000;
constexpr uint32_t kAfterFileWrite = 2000;
// The status run has no end of its own; a BMC that never finishes is given up after an hour
// rather than holding the host (and its swallowed Ctrl+C) for ever.
constexpr unsigned kMostStatusPolls = 3600;

}  // namespace

bool QuorlBMCFWController::updateNextGenBMC(QuorlHexFileParser& image, int transferMode) {
  detectUpdateMode();
  const char* restore = m_plan.restore == Update::Restore::kFull            ? "BB"
                        : m_plan.restore == Update::Restore::kConfiguration ? "AA"
                                                                            : nullptr;
  if (restore) {
    try {
      m_module.SetXValue("/BMC/FIRMWARE/RESTORE_CONFIGURATION", restore, false);
    } catch (const ResultStatus&) {
      show("Unable to load BMC default...\n");
    }
  }
  show("Entering BMC Update Mode...\n");
  // Update mode is left on every way out once the handshake entered it; the image is in, but a
  // BMC left in update mode is no success.
  Update::ModeGuard guard({[this] {
                             const bool left = exitNextGenXfer();
                             if (!left) TransportLog("next-generation update: the BMC did not leave update mode");
                             return left;
                           },
                           {}, false, [] { return ErrorCode::kExitUpdateMode; }});
  enterNextGenXfer(guard);

  if (!sendNextGenOptions(m_plan.downRevision ? 0x00 : 0x01)) Common::ThrowError(ErrorCode::kSetUpdateOptions);
  uint8_t status = 0;
  setNextGenUpdateCtrl(kOpStart, {}, status);

  const uint8_t* data = image.getRawHexDataVector();
  const size_t size = static_cast<size_t>(std::min<uint64_t>(image.getUsedLength(), image.getRawHexDataVectorSize()));
  bool sent = false;
  if (transferMode == 0) {
    sent = TransferBmcImageUsb(data, size) == 0;
    if (!sent) show("Could not Initialize USB Interface...\n");
  }
  if (!sent) transferImageOverKcs(data, size);

  setNextGenUpdateCtrl(kOpFinish, {}, status);
  show("BMC Firmware Update Status: \n");
  pollNextGenStatus();
  guard.Leave();
  return true;
}

bool QuorlBMCFWController::sendNextGenOptions(uint8_t option) {
  const uint8_t options[] = {option, option};
  return m_channel.Send(Update::FirmwareCommand::kNextGenOptions, options).accepted();
}

void QuorlBMCFWController::transferImageOverKcs(const uint8_t* data, size_t size) {
  show("Using KCS Interface...\n");
  show("Transferring BMC Firmware Image: \n");
  if (!m_module.SelectIPMIInterface(BMCConfig::kInterfaceKcs)) Common::ThrowError(ErrorCode::kBmcInterface);
  for (size_t at = 0; at < size;) {
    const size_t n = std::min(kImageBlock, size - at);
    const Update::FirmwareReply reply =
        m_channel.Send(Update::FirmwareCommand::kImageBlock, std::span<const uint8_t>(data + at, n));
    if (!reply.answered) {
      Common::ThrowError(reply.driverStatus == BMCConfig::kDriverNotLoaded ? ErrorCode::kDriverInit
                                                                          : ErrorCode::kBmcInterface);
    }
    if (reply.completionCode != 0) {
      TransportLog("next-generation update: image block at " + std::to_string(at) + " refused with " +
                   Common::Text::UpperHex2(reply.completionCode) + "h");
      Common::ThrowError(ErrorCode::kWriteBmcFile);
    }
    at += n;
    progress(at, size);
  }
  show(" Done       \n");
}

void QuorlBMCFWController::pollNextGenStatus() {
  uint8_t status = 0, percent = 0;
  for (unsigned polls = 0; status < kUpdateStatusEnd; ++polls) {
    if (polls == kMostStatusPolls) {
      show("BMC Firmware Update Failed.\n");
      Common::ThrowError(ErrorCode::kUpdateFailed, "the BMC did not finish its update within an hour");
    }
    getNextGenStatus(status, percent);  // a second apart
    if (status == kUpdateInProgress) progress(percent, 100);
  }
  const UpdateStatusRow& row = NextGenUpdateStatus(status);
  show(row.message);
  if (row.second) show(row.second);
  switch (row.outcome) {
    case UpdateOutcome::kSucceeded: return;
    case UpdateOutcome::kPowerCycle: markFailure(FailureMark::kAcCycleRequired); return;
    case UpdateOutcome::kForbidden:
      markFailure(FailureMark::kForbiddenByPolicy);
      Common::ThrowError(ErrorCode::kForbiddenByPolicy);
    case UpdateOutcome::kFailed:
      Common::ThrowError(ErrorCode::kUpdateFailed, "update status " + Common::Text::UpperHex2(status) + "h");
  }
}

uint32_t QuorlBMCFWController::attachUSB() {
  for (int count = kAttachCounts; count >= 1; --count) {
    uint8_t status = 0;
    if ((count == kAttachCounts || count == kAttachCounts / 2) && !setNextGenUpdateCtrl(kOpAttach, {}, status)) {
      show("Attach USB Device Failed...\n");
      return kUsbFailure;
    }
    // The status read waits its second first.
    if (setNextGenUpdateCtrl(kOpStatus, {}, status) && (status & kUsbAttachedBit)) return 0;
  }
  show("Attach USB Device Timeout...\n");
  detachUSB();
  return kUsbFailure;
}

void QuorlBMCFWController::detachUSB() {
  uint8_t status = 0;
  setNextGenUpdateCtrl(kOpDetach, {}, status);
}

bool QuorlBMCFWController::SearchBmcUsbDevice(char* buffer, size_t size) {
  const std::string device = BmcUsbDisk::Find();
  if (device.empty() || !buffer || device.size() + 1 > size) return false;
  std::memcpy(buffer, device.c_str(), device.size() + 1);
  return true;
}

uint32_t QuorlBMCFWController::TransferBmcImageUsb(const uint8_t* data, size_t size) {
  const uint32_t attached = attachUSB();
  if (attached != 0) return attached;
  show("Using USB Interface...\n");
  show("Transferring BMC Firmware Image: \n");
  uint32_t result = kUsbFailure;
  try {
    result = writeImageToUsbDisk(data, size);
  } catch (...) {
    detachUSB();
    throw;
  }
  detachUSB();
  if (result == 0) show(" Done       \n");
  return result;
}

// Attached: look for the disk once a second, write the file, name it to the BMC.
uint32_t QuorlBMCFWController::writeImageToUsbDisk(const uint8_t* data, size_t size) {
  char device[256];
  for (int search = 0; search < kDiskSearches; ++search) {
    Platform::GetClock().SleepMs(kSecond);
    if (!SearchBmcUsbDevice(device, sizeof device)) continue;
    std::string why;
    if (!BmcUsbDisk::WriteFile(device, kImageFile, data, size, why)) {
      TransportLog("BMC USB disk: " + why + "; the image goes over KCS");
      return kUsbFailure;
    }
    Platform::GetClock().SleepMs(kAfterFileWrite);
    uint8_t status = 0;
    if (!setNextGenUpdateCtrl(kOpFileName, kImageFileName, status)) {
      TransportLog("BMC USB disk: the BMC did not take the file name; the image goes over KCS");
      return kUsbFailure;
    }
    return 0;
  }
  TransportLog("BMC USB disk: no disk with volume serial " + std::string(BmcUsbDisk::kVolumeId) +
               " after " + std::to_string(kDiskSearches) + " searches; the image goes over KCS");
  return kUsbFailure;
}

}  // namespace Module::QuorlBMCFWController_NS
