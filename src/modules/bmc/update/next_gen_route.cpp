#include "modules/bmc/update/next_gen_route.h"

#include <algorithm>
#include <cstring>

#include "core/error_codes.h"
#include "core/error_mgr.h"
#include "core/hex_text.h"
#include "core/result_status.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/transport_log.h"
#include "modules/bmc/update/bmc_usb_disk.h"
#include "modules/bmc/update/update_status_table.h"
#include "platform/clock.h"

namespace Module::Update {
namespace {

using BMCConfig::TransportLog;
using QuorlBMCFWController_NS::BmcUsbDisk;
using QuorlBMCFWController_NS::NextGenUpdateStatus;
using QuorlBMCFWController_NS::UpdateOutcome;
using QuorlBMCFWController_NS::UpdateStatusRow;

// Update control operations.
constexpr uint8_t kOpStatus = 0, kOpStart = 1, kOpFinish = 2, kOpFileName = 4, kOpAttach = 5,
                  kOpDetach = 6;
constexpr uint8_t kUsbAttachedBit = 0x08;

// The image-transfer request carries at most this many image bytes.
constexpr size_t kImageBlock = 127;

// The file on the BMC's disk, and its name as the BMC is told it: a length byte, then
// "usb://bmc.bin".
constexpr char kImageFile[] = "bmc.bin";
constexpr uint8_t kImageFileName[] = {0x0D, 'u', 's', 'b', ':', '/', '/', 'b', 'm', 'c', '.', 'b', 'i', 'n'};

constexpr int kAttachCounts = 20;
constexpr int kDiskSearches = 6;
constexpr uint32_t kSecond = 1000;
constexpr uint32_t kAfterFileWrite = 2000;
// The status run has no end of its own; a BMC that never finishes is given up after an hour
// rather than holding the host (and its swallowed Ctrl+C) for ever.
constexpr unsigned kMostStatusPolls = 3600;
// Leaving update mode: the exit sent at most twice; the BMC may restart on its way out, so a
// mode read it does not answer is repeated for a minute.
constexpr int kExits = 2;
constexpr unsigned kRestartSeconds = 60;

}  // namespace

NextGenRoute::NextGenRoute(QuorlBMCFWController_NS::QuorlBMCFWController& controller,
                           Platform::BlockDevices& disks)
    : m_c(controller), m_disk(disks) {}

void NextGenRoute::Update(QuorlHexFileParser_NS::QuorlHexFileParser& image, bool kcsOnly) {
  m_c.detectUpdateMode();
  const Restore restore = m_c.plan().restore;
  const char* value = restore == Restore::kFull ? "BB" : restore == Restore::kConfiguration ? "AA" : nullptr;
  if (value) {
    try {
      m_c.module().SetXValue("/BMC/FIRMWARE/RESTORE_CONFIGURATION", value, false);
    } catch (const ResultStatus&) {
      m_c.show("Unable to load BMC default...\n");
    }
  }
  m_c.show("Entering BMC Update Mode...\n");
  // The image is in once the status run ends, but a BMC left in update mode is no success.
  ModeGuard updateMode({[this] {
                          const bool left = ExitUpdateMode();
                          if (!left) TransportLog("next-generation update: the BMC did not leave update mode");
                          return left;
                        },
                        {}, false, [] { return ErrorCode::kExitUpdateMode; }});
  EnterUpdateMode(updateMode);

  if (!SendOptions(m_c.plan().downRevision ? 0x00 : 0x01)) Common::ThrowError(ErrorCode::kSetUpdateOptions);
  uint8_t status = 0;
  Control(kOpStart, {}, status);

  const uint8_t* data = image.getRawHexDataVector();
  const size_t size = static_cast<size_t>(std::min<uint64_t>(image.getUsedLength(), image.getRawHexDataVectorSize()));
  bool sent = false;
  if (!kcsOnly) {
    sent = TransferImageUsb(data, size);
    if (!sent) m_c.show("Could not Initialize USB Interface...\n");
  }
  if (!sent) TransferImageOverKcs(data, size);

  Control(kOpFinish, {}, status);
  m_c.show("BMC Firmware Update Status: \n");
  PollStatus();
  updateMode.Leave();
}

void NextGenRoute::EnterUpdateMode(ModeGuard& updateMode) {
  const FirmwareReply key = m_c.channel().Send(FirmwareCommand::kReadUpdateKey, {});
  if (!key.accepted()) Common::ThrowError(ErrorCode::kReadUpdateKey);
  // An answer lost on its way back may hide an update mode that was entered: from the enter on,
  // the mode counts as entered and a refused enter leaves it.
  updateMode.Entered();
  // The key is sent back as it came, whatever its length.
  if (!m_c.channel().Send(FirmwareCommand::kEnterUpdateMode, key.bytes).accepted()) {
    updateMode.Fail(ErrorCode::kEnterUpdateMode);
  }
}

// The BMC's mode, not the exit's answer, says whether update mode was left: an exit that was
// lost, refused or not carried out is sent once more.
bool NextGenRoute::ExitUpdateMode() {
  m_c.show("This may take up to 50 seconds to exit. Please wait...\n");
  for (int exit = 0; exit < kExits; ++exit) {
    m_c.channel().Send(FirmwareCommand::kExitUpdateMode, {});
    std::string mode = m_c.readMode();
    for (unsigned waited = 0; mode == QuorlBMCFWController_NS::kModeUnread && waited < kRestartSeconds; ++waited) {
      m_c.clock().SleepMs(kSecond);
      mode = m_c.readMode();
    }
    if (mode == QuorlBMCFWController_NS::kOperationalMode) return true;
  }
  return false;
}

void NextGenRoute::ReadStatus(uint8_t& status, uint8_t& progress) {
  const FirmwareReply r = m_c.channel().Send(FirmwareCommand::kUpdateStatus, {});
  if (!r.accepted() || r.bytes.empty()) Common::ThrowError(ErrorCode::kGetUpdateStatus);
  status = r.bytes[0];
  progress = r.bytes.size() > 1 ? r.bytes[1] : 0;
}

bool NextGenRoute::Control(uint8_t operation, std::span<const uint8_t> text, uint8_t& status) {
  FirmwareReply r;
  if (operation == kOpStatus) {
    r = m_c.channel().Send(FirmwareCommand::kUpdateStatus, text);
  } else {
    std::vector<uint8_t> fields{operation};
    fields.insert(fields.end(), text.begin(), text.end());
    r = m_c.channel().Send(FirmwareCommand::kUpdateControl, fields);
  }
  const bool ok = r.accepted();
  if (ok && !r.bytes.empty()) status = r.bytes[0];
  if (!ok) {
    switch (operation) {
      case kOpStart: Common::ThrowError(ErrorCode::kStartUpdateTransfer);
      case kOpFinish: Common::ThrowError(ErrorCode::kFinishUpdateTransfer);
      case kOpDetach: Common::ThrowError(ErrorCode::kDetachUsbDevice);
      default: break;  // the file name and the attach are judged by the caller
    }
  }
  return ok;
}

bool NextGenRoute::SendOptions(uint8_t option) {
  const uint8_t options[] = {option, option};
  return m_c.channel().Send(FirmwareCommand::kNextGenOptions, options).accepted();
}

void NextGenRoute::TransferImageOverKcs(const uint8_t* data, size_t size) {
  m_c.show("Using KCS Interface...\n");
  m_c.show("Transferring BMC Firmware Image: \n");
  if (!m_c.module().SelectIPMIInterface(BMCConfig::kInterfaceKcs)) Common::ThrowError(ErrorCode::kBmcInterface);
  for (size_t at = 0; at < size;) {
    const size_t n = std::min(kImageBlock, size - at);
    const FirmwareReply reply =
        m_c.channel().Send(FirmwareCommand::kImageBlock, std::span<const uint8_t>(data + at, n));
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
    m_c.progress(at, size);
  }
  m_c.show(" Done       \n");
}

void NextGenRoute::PollStatus() {
  uint8_t status = 0, percent = 0;
  for (unsigned polls = 0; status < QuorlBMCFWController_NS::kUpdateStatusEnd; ++polls) {
    if (polls == kMostStatusPolls) {
      m_c.show("BMC Firmware Update Failed.\n");
      Common::ThrowError(ErrorCode::kUpdateFailed, "the BMC did not finish its update within an hour");
    }
    ReadStatus(status, percent);  // a second apart
    if (status == QuorlBMCFWController_NS::kUpdateInProgress) m_c.progress(percent, 100);
  }
  const UpdateStatusRow& row = NextGenUpdateStatus(status);
  m_c.show(row.message);
  if (row.second) m_c.show(row.second);
  switch (row.outcome) {
    case UpdateOutcome::kSucceeded: return;
    case UpdateOutcome::kPowerCycle: m_acCycle = true; return;
    case UpdateOutcome::kForbidden: Common::ThrowError(ErrorCode::kForbiddenByPolicy);
    case UpdateOutcome::kFailed:
      Common::ThrowError(ErrorCode::kUpdateFailed, "update status " + Common::Text::UpperHex2(status) + "h");
  }
}

bool NextGenRoute::AttachUsb() {
  for (int count = kAttachCounts; count >= 1; --count) {
    uint8_t status = 0;
    if ((count == kAttachCounts || count == kAttachCounts / 2) && !Control(kOpAttach, {}, status)) {
      m_c.show("Attach USB Device Failed...\n");
      return false;
    }
    // The status read waits its second first.
    if (Control(kOpStatus, {}, status) && (status & kUsbAttachedBit)) return true;
  }
  m_c.show("Attach USB Device Timeout...\n");
  DetachUsb();
  return false;
}

void NextGenRoute::DetachUsb() {
  uint8_t status = 0;
  Control(kOpDetach, {}, status);
}

bool NextGenRoute::SearchBmcUsbDevice(char* buffer, size_t size) {
  const std::string device = m_disk.Find();
  if (device.empty() || !buffer || device.size() + 1 > size) return false;
  std::memcpy(buffer, device.c_str(), device.size() + 1);
  return true;
}

bool NextGenRoute::TransferImageUsb(const uint8_t* data, size_t size) {
  if (!AttachUsb()) return false;
  m_c.show("Using USB Interface...\n");
  m_c.show("Transferring BMC Firmware Image: \n");
  bool written = false;
  try {
    written = WriteImageToUsbDisk(data, size);
  } catch (...) {
    DetachUsb();
    throw;
  }
  DetachUsb();
  if (written) m_c.show(" Done       \n");
  return written;
}

// Attached: look for the disk once a second, write the file, name it to the BMC.
bool NextGenRoute::WriteImageToUsbDisk(const uint8_t* data, size_t size) {
  char device[256];
  for (int search = 0; search < kDiskSearches; ++search) {
    m_c.clock().SleepMs(kSecond);
    if (!SearchBmcUsbDevice(device, sizeof device)) continue;
    std::string why;
    if (!m_disk.WriteFile(device, kImageFile, data, size, why)) {
      TransportLog("BMC USB disk: " + why + "; the image goes over KCS");
      return false;
    }
    m_c.clock().SleepMs(kAfterFileWrite);
    uint8_t status = 0;
    if (!Control(kOpFileName, kImageFileName, status)) {
      TransportLog("BMC USB disk: the BMC did not take the file name; the image goes over KCS");
      return false;
    }
    return true;
  }
  TransportLog("BMC USB disk: no disk with volume serial " + std::string(BmcUsbDisk::kVolumeId) +
               " after " + std::to_string(kDiskSearches) + " searches; the image goes over KCS");
  return false;
}

}  // namespace Module::Update
