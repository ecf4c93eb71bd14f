#pragma once
// Ignores the console break keys (Ctrl+C: SIGINT, Ctrl+\: SIGQUIT) for one scope, so a
// firmware transfer cannot be cut short half way; the previous dispositions come back on exit.
#include <csignal>

namespace Platform {

class BreakGuard {
 public:
  BreakGuard();
  ~BreakGuard();
  BreakGuard(const BreakGuard&) = delete;
  BreakGuard& operator=(const BreakGuard&) = delete;

 private:
  struct sigaction m_prevInt {};
  struct sigaction m_prevQuit {};
};

}  // namespace Platform
