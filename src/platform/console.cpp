#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <memory>
#include <utility>

namespace Platform {
namespace {

// Signals that end or stop a key read from outside: the terminal must not stay without echo
// and line editing behind them (SIGTSTP stops the program; it may continue later).
constexpr int kLeavingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr size_t kSignalCount = std::size(kLeavingSignals);

// Shared with the handlers; written before they are installed.
termios g_saved{};
struct sigaction g_previous[kSignalCount];
volatile sig_atomic_t g_armed[kSignalCount];
volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_continued = 0;
struct sigaction g_previousContinue;
bool g_continueWatched = false;

// Only read and written outside the handlers.
std::string g_prompt;

// Puts the terminal back, hands the signal to its previous disposition and sends it again; it
// takes effect as this handler returns.
void RestoreAndResend(int signal) {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (kLeavingSignals[i] != signal || !g_armed[i]) continue;
    sigaction(signal, &g_previous[i], nullptr);
    g_armed[i] = 0;
  }
  g_interrupted = 1;
  raise(signal);
}

// The program goes on after a stop: the read takes the terminal again and shows its question.
void NoteContinue(int signal) {
  g_continued = 1;
  g_interrupted = 1;
  const struct sigaction& previous = g_previousContinue;
  if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  }
}

void ShowPrompt() {
  if (g_prompt.empty()) return;
  std::fflush(stdout);
  const char* p = g_prompt.data();
  size_t left = g_prompt.size();
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// One read from a terminal: keys in raw mode with the leaving signals watched, or a line in the
// terminal's own mode; both watch for the program continuing after a stop.
class TerminalRead {
 public:
  TerminalRead(const termios& saved, bool keys) : m_raw(saved), m_keys(keys) {
    g_saved = saved;
    m_raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    m_raw.c_cc[VMIN] = 1;
    m_raw.c_cc[VTIME] = 0;
    g_continued = 0;
    struct sigaction watch {};
    watch.sa_handler = NoteContinue;
    sigemptyset(&watch.sa_mask);
    sigaction(SIGCONT, &watch, &g_previousContinue);
    g_continueWatched = true;
    Arm();
  }
  ~TerminalRead() {
    if (m_keys) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    for (size_t i = 0; i < kSignalCount; ++i) {
      if (g_armed[i]) sigaction(kLeavingSignals[i], &g_previous[i], nullptr);
      g_armed[i] = 0;
    }
    if (g_continueWatched) sigaction(SIGCONT, &g_previousContinue, nullptr);
    g_continueWatched = false;
  }
  TerminalRead(const TerminalRead&) = delete;
  TerminalRead& operator=(const TerminalRead&) = delete;

  // After a signal whose handling let the program go on: watch again, take the terminal again,
  // and after a stop show the question again.
  void Resume() {
    if (!g_interrupted) return;
    Arm();
    if (g_continued) {
      g_continued = 0;
      ShowPrompt();
    }
  }

 private:
  void Arm() {
    g_interrupted = 0;
    if (!m_keys) return;  // a line is read in the terminal's own mode: nothing to put back
    struct sigaction watch {};
    watch.sa_handler = RestoreAndResend;
    sigemptyset(&watch.sa_mask);
    for (int s : kLeavingSignals) sigaddset(&watch.sa_mask, s);
    for (size_t i = 0; i < kSignalCount; ++i) {
      if (g_armed[i]) continue;
      struct sigaction previous {};
      sigaction(kLeavingSignals[i], nullptr, &previous);
      if (previous.sa_handler == SIG_IGN) continue;  // an ignored signal cannot end the read
      g_previous[i] = previous;
      g_armed[i] = 1;
      sigaction(kLeavingSignals[i], &watch, nullptr);
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &m_raw);
  }

  termios m_raw;
  bool m_keys;
};

// One byte, or -1 at end of input (or on an error other than an interruption).
int ReadOneByte(TerminalRead* terminal) {
  unsigned char c = 0;
  for (;;) {
    // A signal handled before the read began (a stop and continue, say) left no EINTR behind.
    if (terminal) terminal->Resume();
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) {
      if (terminal) terminal->Resume();
      continue;
    }
    return -1;
  }
}

bool IsTerminal(termios& saved) { return isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0; }

}  // namespace

int ReadConsoleKey() {
  termios saved{};
  if (!IsTerminal(saved)) return ReadOneByte(nullptr);

  // An answer typed before the question was shown must not count.
  tcflush(STDIN_FILENO, TCIFLUSH);
  TerminalRead terminal(saved, true);
  return ReadOneByte(&terminal);
}

bool ReadConsoleLine(std::string& line) {
  line.clear();
  termios saved{};
  const bool tty = IsTerminal(saved);
  if (tty) tcflush(STDIN_FILENO, TCIFLUSH);
  std::unique_ptr<TerminalRead> terminal;
  if (tty) terminal = std::make_unique<TerminalRead>(saved, false);
  bool any = false;
  for (;;) {
    const int c = ReadOneByte(terminal.get());
    if (c < 0) return any;
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

PromptOnScreen::PromptOnScreen(std::string text) : m_previous(std::exchange(g_prompt, std::move(text))) {}

PromptOnScreen::~PromptOnScreen() { g_prompt = std::move(m_previous); }

}  // namespace Platform
