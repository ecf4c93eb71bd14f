#pragma once
// Ignores the console break keys (Ctrl+C: SIGINT, Ctrl+\: SIGQUIT) for one scope, so a
// firmware transfer cannot be cut short half way; the previous dispositions come back on exit.
#include <csignal>

namespace Platform {

// Gives both break keys their default action, whatever the program inherited: a shell starts a
// background command with them ignored, and outside a firmware transfer an operator must be
// able to stop a long wait. Called once at start.
void DefaultBreakKeys();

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
