/*
 * Makes sure a controller leaves transfer mode on every way out: Armed records the entry and
 * raises the HSC mark, LeaveQuietly tries the exit without throwing and restores the configuration
 * when it fails, Fail and Leave throw after leaving, and the destructor leaves when still armed.
 */
#include "modules/bmc/update/transfer_mode_guard.h"

#include "core/error_codes.h"
#include "core/error_mgr.h"
#include "core/result_status.h"

namespace Module::Update {

using QuorlBMCFWController_NS::FailureMark;

TransferModeGuard::TransferModeGuard(QuorlBMCFWController_NS::QuorlBMCFWController& controller,
                                     bool* hscFlag)
    : m_controller(controller), m_hscFlag(hscFlag) {}

TransferModeGuard::~TransferModeGuard() {
  if (!m_armed) return;
  try {
    LeaveQuietly();
  } catch (...) {
    // Already on a failure's way out: that failure is the one reported.
  }
}

void TransferModeGuard::Armed() {
  m_armed = true;
  if (m_hscFlag) *m_hscFlag = true;
}

bool TransferModeGuard::LeaveQuietly() {
  // Disarmed first, so a later Leave, Fail or destructor never tries the exit again, even when
  // this attempt fails.
  m_armed = false;
  bool left = false;
  try {
    left = m_controller.exitUpdateWithoutThrow();
  } catch (const ResultStatus&) {
    left = false;
  }
  // Restoring runs only when the exit failed or threw; its own failure is swallowed and the result
  // stays false.
  if (!left) {
    try {
      m_controller.restoreFirmwareConfiguration();
    } catch (const ResultStatus&) {
    }
  }
  // The HSC mark is cleared only on a real exit, so it stays set while the controller may still be
  // in transfer mode.
  if (left && m_hscFlag) *m_hscFlag = false;
  return left;
}

void TransferModeGuard::Fail(uint16_t code) {
  if (m_armed) LeaveQuietly();
  Common::ThrowError(code);
}

void TransferModeGuard::Leave() {
  if (!m_armed) return;
  if (!LeaveQuietly()) {
    // The mode-error mark picks the code.
    Common::ThrowError(m_controller.hasFailure(FailureMark::kModeError) ? ErrorCode::kGetModeError
                                                                       : ErrorCode::kExitTransferMode);
  }
  // The front-panel lock is checked only after a successful exit.
  if (m_controller.frontPanelLeftLocked()) Common::ThrowError(ErrorCode::kFrontPanelLock);
}

}  // namespace Module::Update
