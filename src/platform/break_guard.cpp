/*
 * Wraps a firmware transfer in signal dispositions. The constructor ignores the break keys and
 * routes each request to end to a handler that keeps only the first one. It saves every previous
 * disposition in order, so the destructor can put each back. HeldSignal reads what the handler
 * kept.
 */
#include "platform/break_guard.h"

#include <cstdio>

namespace Platform {
namespace {

// Ignored: the break keys. Held: the requests to end.
constexpr int kIgnored[] = {SIGINT, SIGQUIT};
constexpr int kHeld[] = {SIGTERM, SIGHUP, SIGPIPE};

// The saved dispositions fill m_previous ignored first, then held, in kGuarded (5) slots; adding a
// signal to either list without growing that array fails here.
static_assert(sizeof kIgnored / sizeof *kIgnored + sizeof kHeld / sizeof *kHeld == 5,
              "one saved disposition per signal");

volatile std::sig_atomic_t g_held = 0;

extern "C" void Hold(int signal) {
  // Only the first request is kept: a SIGHUP arriving after a SIGTERM leaves SIGTERM held.
  if (g_held == 0) g_held = signal;
}

void SetDisposition(int signal, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes of the IPMI device go on where they were.
  action.sa_flags = handler == SIG_IGN || handler == SIG_DFL ? 0 : SA_RESTART;
  sigaction(signal, &action, previous);
}

}  // namespace

void DefaultBreakKeys() {
  for (int signal : kIgnored) SetDisposition(signal, SIG_DFL, nullptr);
}

void IgnoreBrokenPipe() { SetDisposition(SIGPIPE, SIG_IGN, nullptr); }

const char* SignalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
  }
  // Any other number is written into one static buffer, so each such call overwrites the text an
  // earlier one returned.
  static char text[24];
  std::snprintf(text, sizeof text, "signal %d", signal);
  return text;
}

BreakGuard::BreakGuard() {
  // Cleared at start, so a request held under an earlier guard does not count for this one.
  g_held = 0;
  int i = 0;
  for (int signal : kIgnored) SetDisposition(signal, SIG_IGN, &m_previous[i++]);
  for (int signal : kHeld) SetDisposition(signal, Hold, &m_previous[i++]);
}

BreakGuard::~BreakGuard() {
  int i = 0;
  for (int signal : kIgnored) sigaction(signal, &m_previous[i++], nullptr);
  for (int signal : kHeld) sigaction(signal, &m_previous[i++], nullptr);
}

int BreakGuard::HeldSignal() { return g_held; }

}  // namespace Platform
