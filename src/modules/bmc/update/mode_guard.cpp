#include "modules/bmc/update/mode_guard.h"

#include "core/error_mgr.h"
#include "core/result_status.h"

namespace Module::Update {

ModeGuard::ModeGuard(ModePair pair) : m_pair(std::move(pair)) {}

ModeGuard::~ModeGuard() {
  // Already on a failure's way out: that failure is the one reported.
  if (m_entered) LeaveQuietly();
}

bool ModeGuard::LeaveQuietly() {
  m_entered = false;
  auto attempt = [this] {
    try {
      return m_pair.leave();
    } catch (const ResultStatus&) {
      return false;
    }
  };
  const bool left = attempt();
  if (!left && m_pair.repair) {
    try {
      m_pair.repair();
    } catch (const ResultStatus&) {
    }
    // A second chance to get the controller out; the leave that failed is still reported.
    if (m_pair.leaveAgain) attempt();
  }
  return left;
}

void ModeGuard::Leave() {
  if (!m_entered) return;
  if (!LeaveQuietly()) Common::ThrowError(m_pair.failedCode());
}

void ModeGuard::Fail(uint16_t code) {
  if (m_entered) LeaveQuietly();
  Common::ThrowError(code);
}

}  // namespace Module::Update
