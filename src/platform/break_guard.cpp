#include "platform/break_guard.h"

namespace Platform {

void DefaultBreakKeys() {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(SIGINT, &byDefault, nullptr);
  sigaction(SIGQUIT, &byDefault, nullptr);
}

BreakGuard::BreakGuard() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &m_prevInt);
  sigaction(SIGQUIT, &ignore, &m_prevQuit);
}

BreakGuard::~BreakGuard() {
  sigaction(SIGQUIT, &m_prevQuit, nullptr);
  sigaction(SIGINT, &m_prevInt, nullptr);
}

}  // namespace Platform
