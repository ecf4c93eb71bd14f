#pragma once
// Leaves transfer mode on every way out of the phases that entered it. A phase that fails calls
// Fail with its code: the controller leaves transfer mode, its configuration is restored when
// leaving fails, and the code is thrown. An exception passing through leaves the same way. A
// phase that ends normally calls Leave, which reports a failed exit as its own error.
#include <cstdint>

#include "modules/bmc/update/quorl_bmc_fw_controller.h"

namespace Module::Update {

class TransferModeGuard {
 public:
  // hscFlag: the process-wide mark kept while an HSC is in transfer mode, or nullptr.
  TransferModeGuard(QuorlBMCFWController_NS::QuorlBMCFWController& controller, bool* hscFlag);
  ~TransferModeGuard();
  TransferModeGuard(const TransferModeGuard&) = delete;
  TransferModeGuard& operator=(const TransferModeGuard&) = delete;

  // The controller entered transfer mode: from now on every way out leaves it.
  void Armed();
  bool armed() const { return m_armed; }
  // Leaves transfer mode and throws code.
  [[noreturn]] void Fail(uint16_t code);
  // Leaves transfer mode normally; when that fails, restores the configuration and throws 1237
  // (the mode could not be read) or 1124.
  void Leave();
  // Leaves; restores the configuration when leaving fails. True when it left.
  bool LeaveQuietly();

 private:
  QuorlBMCFWController_NS::QuorlBMCFWController& m_controller;
  bool* m_hscFlag;
  bool m_armed = false;
};

}  // namespace Module::Update
