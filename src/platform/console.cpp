#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

namespace Platform {
namespace {

// Signals that end a key read from outside: the terminal must not stay without echo and line
// editing behind them.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignalCount = std::size(kEndingSignals);

// Shared with the handler; written before it is installed.
termios g_saved{};
struct sigaction g_previous[kSignalCount];
volatile sig_atomic_t g_armed[kSignalCount];
volatile sig_atomic_t g_interrupted = 0;

// Puts the terminal back, hands the signal to its previous disposition and sends it again; it
// takes effect as this handler returns.
void RestoreAndResend(int signal) {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (kEndingSignals[i] != signal || !g_armed[i]) continue;
    sigaction(signal, &g_previous[i], nullptr);
    g_armed[i] = 0;
  }
  g_interrupted = 1;
  raise(signal);
}

// Raw key mode for one read, with the ending signals watched.
class KeyMode {
 public:
  explicit KeyMode(const termios& saved) : m_raw(saved) {
    g_saved = saved;
    m_raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    m_raw.c_cc[VMIN] = 1;
    m_raw.c_cc[VTIME] = 0;
    Arm();
  }
  ~KeyMode() {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    for (size_t i = 0; i < kSignalCount; ++i) {
      if (g_armed[i]) sigaction(kEndingSignals[i], &g_previous[i], nullptr);
      g_armed[i] = 0;
    }
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;

  // Watches again after a signal whose previous handler let the process go on.
  void Arm() {
    g_interrupted = 0;
    struct sigaction watch {};
    watch.sa_handler = RestoreAndResend;
    sigemptyset(&watch.sa_mask);
    for (int s : kEndingSignals) sigaddset(&watch.sa_mask, s);
    for (size_t i = 0; i < kSignalCount; ++i) {
      if (g_armed[i]) continue;
      struct sigaction previous {};
      sigaction(kEndingSignals[i], nullptr, &previous);
      if (previous.sa_handler == SIG_IGN) continue;  // an ignored signal cannot end the read
      g_previous[i] = previous;
      g_armed[i] = 1;
      sigaction(kEndingSignals[i], &watch, nullptr);
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &m_raw);
  }

 private:
  termios m_raw;
};

int ReadOneByte(KeyMode* mode) {
  unsigned char c = 0;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) {
      if (mode && g_interrupted) mode->Arm();
      continue;
    }
    return -1;
  }
}

}  // namespace

int ReadConsoleKey() {
  termios saved{};
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return ReadOneByte(nullptr);

  // An answer typed before the question was shown must not count.
  tcflush(STDIN_FILENO, TCIFLUSH);
  KeyMode mode(saved);
  return ReadOneByte(&mode);
}

}  // namespace Platform
