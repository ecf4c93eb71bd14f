#pragma once
// Holds, for one scope, every signal that would end the process half way through a firmware
// transfer: the console break keys (Ctrl+C: SIGINT, Ctrl+\: SIGQUIT) are ignored; a request to
// end (SIGTERM, a hang-up: SIGHUP, a reader of the screen gone: SIGPIPE) is held and remembered,
// so the transfer runs on until the controller is back and the caller can then end the process
// with a status that says so. The previous dispositions come back on exit.
#include <csignal>

namespace Platform {

// Gives both break keys their default action, whatever the program inherited: a shell starts a
// background command with them ignored, and outside a firmware transfer an operator must be
// able to stop a long wait. Called once at start.
void DefaultBreakKeys();

// Output to a closed pipe fails with EPIPE instead of ending the process: the screen stops, the
// work goes on. Called once at start.
void IgnoreBrokenPipe();

// "SIGTERM", "SIGHUP", "SIGPIPE"; "signal N" for others.
const char* SignalName(int signal);

class BreakGuard {
 public:
  BreakGuard();
  ~BreakGuard();
  BreakGuard(const BreakGuard&) = delete;
  BreakGuard& operator=(const BreakGuard&) = delete;

  // The first request to end that arrived while a guard held it (0: none); kept after the guard
  // ends, until the next one starts.
  static int HeldSignal();

 private:
  static constexpr int kGuarded = 5;
  struct sigaction m_previous[kGuarded] {};
};

}  // namespace Platform
