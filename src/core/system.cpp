#include "core/system.h"

#include "core/error_mgr.h"
#include "core/lock.h"
#include "core/logger.h"
#include "core/update_callback.h"
#include "core/x_director.h"
#include "platform/break_guard.h"
#include "platform/update_lock.h"

namespace SDK {

void System::Get(const std::string& query, XAnswerMap& answer) {
  answer.clear();
  if (query == "/ProductInfo") {
    Common::AddLeaf(answer, "/ProductName", "Stonebrook 7.1 Build 14");
    return;
  }
  XDirectorImpl::CreateInstance()->ProcessXQuery(query, answer);
}

void System::Get(const XQueryMap& queries, XAnswerMap& answer) {
  XDirectorImpl::CreateInstance()->ProcessXQuery(queries, answer);
}

void System::Set(const XQueryMap& queries) { XDirectorImpl::CreateInstance()->ProcessXQuery(queries); }

void System::Set(const XSetMap& sets) {
  XDirectorImpl::CreateInstance()->ProcessXQuery(sets, true, false);
}

void System::Update(const QuorlHexFile_NS::QuorlHexFile& file) {
  if (!m_runner) Common::ThrowError(ErrorCode::kUpdateFailed, file.fileName);
  // One update at a time on this machine, held until the update has ended either way.
  Platform::UpdateLock exclusive;
  auto sayWaiting = [&file](long pid) {
    const std::string line = "\nwaiting for another update" +
                             (pid > 0 ? " (pid " + std::to_string(pid) + ")" : std::string()) + " to end\n";
    if (file.callback) file.callback->notify(UpdateCallBackBase::kMessage, line, 0, 0);
  };
  if (!exclusive.Acquire(Platform::UpdateLockWaitSeconds(), sayWaiting)) {
    Common::ThrowError(ErrorCode::kUpdateInProgress, exclusive.why());
  }
  {
    // From before the controller enters transfer mode until it is back, a request to end the
    // process waits; it is answered once the update has ended either way.
    Platform::BreakGuard noBreak;
    m_powerCycleRequired = m_runner(file) ? 1 : 0;
  }
  if (const int signal = Platform::BreakGuard::HeldSignal()) {
    Common::ThrowError(ErrorCode::kEndedBySignal, Platform::SignalName(signal));
  }
}

void System::SetFlags(uint8_t flags) {
  Common::CMySemLock::SetThreadFlag(flags & 0x01);
  Common::CMySemLock::SetClearSemaphore(flags & 0x10);
  LOGGER::Logger& log = *LOGGER::Logger::CreateInstance();
  log.enabled = (flags >> 1) & 1;
  log.secondSwitch = (flags >> 2) & 1;
  log.lockLogging = (flags >> 3) & 1;
  log.fourthSwitch = (flags >> 3) & 1;
  log.suppress = (flags >> 5) & 1;
}

}  // namespace SDK
