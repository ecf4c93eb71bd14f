#include "modules/bmc/update/quorl_bmc_fw_controller.h"

#include <cstdio>

#include "core/add_in_module.h"
#include "core/error_codes.h"
#include "core/error_mgr.h"
#include "core/hex_text.h"
#include "core/logger.h"
#include "core/result_status.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/ipmi_transport.h"
#include "modules/bmc/transfer_keys.h"
#include "platform/clock.h"

namespace Module::QuorlBMCFWController_NS {
namespace {

using Update::FirmwareCommand;
using Update::FirmwareReply;

const std::string kOperational = kOperationalMode;
const std::string kTransfer = kTransferMode;
const std::string kModeError = kModeUnread;

void Log(const char* what, const std::string& detail) {
  if (LOGGER::Logger::CreateInstance()->enabled == 1) XLOG(2, "%s: %s", what, detail.c_str());
}

// The first value of path in an answer, "" when there is none.
std::string FirstValue(const XAnswerMap& answer, const std::string& path) {
  auto it = answer.find(path);
  return it == answer.end() || it->second.values.empty() ? std::string() : it->second.values.front();
}

}  // namespace

namespace {

// A controller that is only read or probed: no areas, no options.
Update::UpdatePlan BarePlan(uint8_t address, QuorlFwController kind) {
  Update::UpdatePlan plan;
  plan.kind = kind;
  plan.address = address;
  plan.platformCheck = false;
  plan.downRevision = false;
  return plan;
}

}  // namespace

QuorlBMCFWController::QuorlBMCFWController(BMCConfigModule& module, uint8_t devAddress,
                                           QuorlFwController kind, Platform::Clock& clock)
    : QuorlBMCFWController(module, BarePlan(devAddress, kind), clock) {}

QuorlBMCFWController::QuorlBMCFWController(BMCConfigModule& module, const Update::UpdatePlan& plan,
                                           Platform::Clock& clock)
    : m_module(module),
      m_clock(clock),
      m_channel(module.GetIPMI(), clock),
      m_plan(plan),
      m_devAddress(plan.address),
      m_kind(plan.kind),
      m_panel(Update::ModePair{[this] { return lockFrontPanel(false); }, {}, false,
               [] { return ErrorCode::kFrontPanelLock; }}) {
  m_callback = plan.callback;
  const ControllerKindRow& r = row();
  m_bufferSize = r.fixedBuffer;
  if (r.buffer != BufferSource::kFixed) {
    try {
      const uint16_t size = readBufferSize(r.buffer == BufferSource::kIpmbBufferQuery);
      if (size != 0) m_bufferSize = size;
    } catch (const ResultStatus&) {
      Log("QuorlBMCFWController", "Get Buffer Size call failed");
      throw;
    }
  }
  if (plan.bufferLimit != 0 && plan.bufferLimit < m_bufferSize) m_bufferSize = plan.bufferLimit;
}

QuorlBMCFWController::~QuorlBMCFWController() = default;

uint16_t QuorlBMCFWController::readBufferSize(bool ipmb) {
  const std::string path = ipmb ? "/BMC/INFO/IPMB_BUFFER_SIZE" : "/BMC/INFO/BUFFER_SIZE";
  XAnswerMap answer;
  m_module.ProcessXQuery(path, answer);
  const auto bytes = Common::Text::ParseNumber(FirstValue(answer, path), 10);
  return bytes && *bytes <= 0xFFFF ? static_cast<uint16_t>(*bytes) : 0;
}

std::string QuorlBMCFWController::BmcKey() {
  return BMCConfig::TransferKeyValue("$/IPMI/FW_TRANSFER_KEY");
}

std::string QuorlBMCFWController::LcpBootKey() {
  return BMCConfig::TransferKeyValue("$/IPMI/LCP_BOOT_KEY");
}

void QuorlBMCFWController::show(const std::string& text) {
  if (m_callback) m_callback->notify(UpdateCallBackBase::kMessage, text, 0, 0);
  m_lastProgress = -1;
}

void QuorlBMCFWController::progress(uint64_t current, uint64_t total) {
  if (total == 0) return;
  // Called per program block: a block that stays within the percent last shown costs two
  // compares, not a division.
  if (m_lastProgress >= 0 && total == m_progressTotal && current >= m_progressFrom && current < m_progressTo) return;
  const uint64_t percent = current * 100 / total;
  m_progressTotal = total;
  m_progressFrom = (percent * total + 99) / 100;  // the least current that shows this percent
  m_progressTo = ((percent + 1) * total + 99) / 100;
  if (static_cast<int>(percent) == m_lastProgress) return;
  m_lastProgress = static_cast<int>(percent);
  if (m_callback) m_callback->notify(UpdateCallBackBase::kProgress, "", current, total);
}

std::string QuorlBMCFWController::target() const { return Common::Text::UpperHex2(m_devAddress); }

std::string QuorlBMCFWController::readMode() {
  // The mode is read to learn it now: never from an answer kept earlier in the run.
  BMCConfig::IpmiTransport::AskingAgain fresh;
  try {
    XAnswerMap answer;
    m_module.ProcessXQuery("/BMC/INFO/MODE", XParamMap{{"TARGET", target()}}, answer, 0);
    const std::string mode = FirstValue(answer, "/BMC/INFO/MODE");
    return mode.empty() ? kModeError : mode;
  } catch (const ResultStatus&) {
    return kModeError;
  }
}

bool QuorlBMCFWController::setQuery(const std::string& path, const std::string& value,
                                    const char* what) {
  try {
    m_module.SetXQuery(path, XParamMap{{"VALUE", value}, {"TARGET", target()}});
    return true;
  } catch (const ResultStatus& status) {
    Log(what, path + " = " + value + " failed with " + std::to_string(status.getval()));
    return false;
  }
}

bool QuorlBMCFWController::lockFrontPanel(bool lock) {
  return setQuery(m_frontPanelQuery, lock ? "LOCK" : "UNLOCK", "lockFrontPanel");
}

bool QuorlBMCFWController::enterUpdate(const std::string& key) {
  const ControllerKindRow& r = row();
  if (r.readsModeBeforeEnter) {
    const std::string mode = readMode();
    if (mode == kModeError) {
      if (!m_plan.force) {
        show("Error BMC Firmware is already in Transfer Mode.\n");
        show("Cannot start the update process.\n");
        m_modeUnread = true;
        return false;
      }
    } else if (mode != kOperational) {
      m_xferMode = true;
      if (!m_plan.force) {
        show("Error BMC Firmware is already in Transfer Mode.\n");
        show("Cannot start the update process.\n");
        return false;
      }
    }
  }
  if (r.enterByReset) {
    setQuery(r.enterQuery, "GO", "enterUpdate");
    if (r.bufferInTransfer) m_bufferSize = r.bufferInTransfer;
  } else {
    const bool bootKey = r.bootKeyEnterQuery && key == LcpBootKey();
    setQuery(bootKey ? r.bootKeyEnterQuery : r.enterQuery, "ENTER", "enterUpdate");
  }

  if (readMode() == kTransfer) {
    m_lastSegment = -1;
    // Locked once in transfer mode, not before: a run killed in between leaves a controller in
    // transfer mode, which the inventory brings back and unlocks, never an operational one with
    // its panel locked. A lock whose answer was lost may have taken effect: it counts as held.
    if (!m_xferMode) {
      m_panel.Entered();
      if (!lockFrontPanel(true)) {
        leaveTransferMode(false);
        Common::ThrowError(ErrorCode::kFrontPanelLock);
      }
    }
    return true;
  }
  show("Error BMC Firmware is not transitioning to Transfer Mode.\n");
  show("Cannot start the update process.\n");
  // The controller may have entered all the same (its mode answer was lost): take it out again.
  leaveTransferMode(false);
  return false;
}

bool QuorlBMCFWController::leaveTransferMode(bool messages) {
  const ControllerKindRow& r = row();
  // Whoever locked it, the panel of a controller that leaves transfer mode is unlocked first.
  m_panel.Entered();
  const bool unlocked = m_panel.LeaveQuietly();
  if (m_bufferSize == kUsbBufferSize) m_module.SelectIPMIInterface(BMCConfig::kInterfaceKcs);
  // The leave is always sent: a mode read, garbled on its way, never decides it can be skipped.
  // Its effect is confirmed by mode reads through the clock seam, and a controller that is not
  // back gets the leave once more.
  if (messages) show("This may take up to 50 seconds to exit. Please wait...\n");
  std::string mode;
  for (int leaves = 0; leaves < kLeaveAttempts && mode != kOperational; ++leaves) {
    setQuery(r.exitQuery, r.enterByReset ? "GO" : "EXIT", "exitUpdate");
    for (int reads = 0; reads < kConfirmingReads && mode != kOperational; ++reads) {
      if (reads) m_clock.SleepMs(kConfirmingPauseMs);
      mode = readMode();
    }
  }
  if (mode == kOperational) {
    m_lastSegment = -1;
    // One more try for a front panel that did not unlock: the operator needs its buttons.
    if (!unlocked) m_panel.Entered();
    m_frontPanelLocked = !unlocked && !m_panel.LeaveQuietly();
    return true;
  }
  if (mode == kModeError) m_modeUnread = true;
  if (messages) show(mode == kModeError ? "Error in getting BMC Firmware Mode\n" : r.exitFailedMessage);
  return false;
}

Update::ModePair QuorlBMCFWController::transferMode(bool messages) {
  Update::ModePair pair;
  pair.leave = [this, messages] { return leaveTransferMode(messages); };
  pair.repair = [this] { restoreFirmwareConfiguration(); };
  pair.leaveAgain = row().leaveAgainAfterRestore;
  pair.failedCode = [this] {
    return m_modeUnread ? ErrorCode::kGetModeError : ErrorCode::kExitTransferMode;
  };
  return pair;
}

bool QuorlBMCFWController::restoreFirmwareConfiguration() {
  const std::string mode = readMode();
  if (mode != kTransfer) {
    show(mode == kModeError ? "Error in getting BMC Firmware Mode\n"
                            : "Error BMC Firmware is not in Transfer Mode.\n");
    return false;
  }
  try {
    m_module.SetXValue("/BMC/FIRMWARE/RESTORE_CONFIGURATION", "AA", false);
    return true;
  } catch (const ResultStatus&) {
    show("Cannot set defaults.\n");
    return false;
  }
}

bool QuorlBMCFWController::getInventoryFromDevice() {
  static const char* const kFields[] = {"/BMC/INFO/BOOT_MAJOR",   "/BMC/INFO/BOOT_MINOR",
                                        "/BMC/INFO/OPCODE_MAJOR", "/BMC/INFO/OPCODE_MINOR",
                                        "/BMC/INFO/PIA_MAJOR",    "/BMC/INFO/PIA_MINOR",
                                        "/BMC/INFO/ID"};
  // Present when every version answers; the versions themselves are the inventories' to show.
  try {
    for (const char* field : kFields) {
      XAnswerMap answer;
      m_module.ProcessXQuery(field, XParamMap{{"TARGET", target()}}, answer, 0);
      if (FirstValue(answer, field).empty()) return false;
    }
  } catch (const ResultStatus& status) {
    Log("getInventoryFromDevice", "failed with " + std::to_string(status.getval()));
    return false;
  }
  return true;
}

namespace {

// The value of a version query (aimed at target when one is given), "" when it failed or has
// none.
std::string VersionAnswer(BMCConfigModule& module, const std::string& path, const std::string& target = {}) {
  try {
    XAnswerMap answer;
    if (target.empty()) {
      module.ProcessXQuery(path, answer);
    } else {
      module.ProcessXQuery(path, XParamMap{{"TARGET", target}}, answer, 0);
    }
    return FirstValue(answer, path);
  } catch (const ResultStatus&) {
    return {};
  }
}

}  // namespace

bool QuorlBMCFWController::answers(const char* path) { return !VersionAnswer(m_module, path, target()).empty(); }


bool QuorlBMCFWController::probeLCP() { return !VersionAnswer(m_module, "/BMC/INFO/LCPVERSION").empty(); }

bool QuorlBMCFWController::probeQVB3() {
  // Asked once: the answer stands for the controller's run.
  if (!m_qvbProbed) {
    m_qvbStatus = SDK::AddInModuleAnswerPresent(VersionAnswer(m_module, SDK::kAddInModuleVersionPath));
    m_qvbProbed = true;
  }
  return m_qvbStatus;
}

bool QuorlBMCFWController::detectUpdateMode() {
  const FirmwareReply r = m_channel.Send(FirmwareCommand::kForceUpdateProbe, {});
  if (r.accepted() && r.bytes.size() == 2 && r.bytes[0] == 0x11) m_plan.force = true;
  return m_plan.force;
}

}  // namespace Module::QuorlBMCFWController_NS
