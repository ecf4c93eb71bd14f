// The key reader on a pseudo-terminal when a signal ends or interrupts the read.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// A forked reader that a failed assertion must not leave behind: it would hold the test's
// output open and the test runner would wait for it forever.
class ChildReaper {
 public:
  explicit ChildReaper(pid_t pid) : m_pid(pid) {}
  ~ChildReaper() {
    if (m_pid <= 0 || waitpid(m_pid, nullptr, WNOHANG) != 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

 private:
  pid_t m_pid;
};

// Spins until the condition holds or 30 s have passed. Bounded by time, not by spins: on a
// loaded machine the child may not run for a long while.
template <typename Condition>
bool SpinUntil(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    sched_yield();
  }
  return false;
}

// waitpid bounded by time: a child that never changes state fails the test instead of hanging it.
pid_t WaitForChild(pid_t pid, int* status, int options) {
  pid_t got = 0;
  SpinUntil([&] { return (got = waitpid(pid, status, options | WNOHANG)) != 0; });
  return got;
}

// Until the child sleeps (in its read).
bool WaitUntilAsleep(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  return SpinUntil([&] {
    std::ifstream stat(path);
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
  });
}

// A pseudo-terminal whose slave end becomes a child's standard input.
class Pty {
 public:
  Pty() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return;
    m_slave = open(ptsname(m_master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (m_slave >= 0) close(m_slave);
    if (m_master >= 0) close(m_master);
  }
  bool ok() const { return m_master >= 0 && m_slave >= 0; }
  int master() const { return m_master; }
  int slave() const { return m_slave; }

  // Echo and line editing as the terminal has them now.
  bool Cooked() const {
    termios t{};
    tcgetattr(m_master, &t);
    return (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
  }
  // Until the reader has the terminal in key mode (or in line mode again).
  bool WaitUntil(bool cooked) const {
    return SpinUntil([&] { return Cooked() == cooked; });
  }

 private:
  int m_master = -1;
  int m_slave = -1;
};

TEST(ConsoleKeyTest, EndingSignalRestoresTheTerminalThenTakesEffect) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    Pty pty;
    ASSERT_TRUE(pty.ok());
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(pty.slave(), STDIN_FILENO);
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT's default action would write one
      std::signal(signal, SIG_DFL);
      Platform::ReadConsoleKey();
      _exit(0);
    }
    ChildReaper reaper(pid);
    ASSERT_TRUE(pty.WaitUntil(false)) << "reader never left line mode";
    kill(pid, signal);
    int status = 0;
    ASSERT_EQ(WaitForChild(pid, &status, 0), pid) << "the signal did not end the reader";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_TRUE(pty.Cooked()) << "terminal left without echo or line editing";
  }
}

int g_notify = -1;
void TellTheParent(int) {
  const char c = 't';
  (void)!write(g_notify, &c, 1);
}

// A handler that lets the process go on: it runs, and the read goes on in key mode.
TEST(ConsoleKeyTest, SignalWithAHandlerReachesItAndTheReadGoesOn) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  int told[2];
  ASSERT_EQ(pipe(told), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pty.slave(), STDIN_FILENO);
    g_notify = told[1];
    struct sigaction handler {};
    handler.sa_handler = TellTheParent;
    sigaction(SIGTERM, &handler, nullptr);
    const int key = Platform::ReadConsoleKey();
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    termios t{};
    tcgetattr(STDIN_FILENO, &t);
    const bool cooked = (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
    _exit(after.sa_handler == TellTheParent && cooked ? key : 1);
  }
  ChildReaper reaper(pid);
  close(told[1]);
  ASSERT_TRUE(pty.WaitUntil(false));
  ASSERT_TRUE(WaitUntilAsleep(pid)) << "reader never waited for a key";
  kill(pid, SIGTERM);
  char c = 0;
  ASSERT_EQ(read(told[0], &c, 1), 1);  // the program's own handler ran
  close(told[0]);
  ASSERT_TRUE(pty.WaitUntil(false)) << "reader did not return to key mode";
  ASSERT_EQ(write(pty.master(), "k", 1), 1);
  int status = 0;
  ASSERT_EQ(WaitForChild(pid, &status, 0), pid) << "the reader did not take the key";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 'k');

  fcntl(pty.master(), F_SETFL, O_NONBLOCK);
  char echoed[8] = {};
  EXPECT_LE(read(pty.master(), echoed, sizeof echoed), 0) << "the key was echoed";
}

// Ctrl+Z at a question: the terminal is the shell's again while the program is stopped; when it
// continues, the question is back on the screen and the read goes on without echo.
TEST(ConsoleKeyTest, StopGivesTheTerminalBackAndContinueShowsThePromptAgain) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  int screen[2];
  ASSERT_EQ(pipe(screen), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pty.slave(), STDIN_FILENO);
    dup2(screen[1], STDOUT_FILENO);
    // A group of its own, whose parent is outside it: the kernel drops a stop sent to an
    // orphaned group, which the test runner's may be.
    setpgid(0, 0);
    std::signal(SIGTSTP, SIG_DFL);
    const Platform::PromptOnScreen shown("\nGo on? [Y,N] ");
    _exit(Platform::ReadConsoleKey());
  }
  ChildReaper reaper(pid);
  close(screen[1]);
  ASSERT_TRUE(pty.WaitUntil(false)) << "reader never left line mode";
  ASSERT_TRUE(WaitUntilAsleep(pid)) << "reader never waited for a key";
  kill(pid, SIGTSTP);
  int status = 0;
  ASSERT_EQ(WaitForChild(pid, &status, WUNTRACED), pid) << "the reader did not stop";
  ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP) << "status " << status;
  EXPECT_TRUE(pty.Cooked()) << "stopped with the terminal in key mode";

  kill(pid, SIGCONT);
  ASSERT_TRUE(pty.WaitUntil(false)) << "the read did not take the terminal again";
  ASSERT_EQ(write(pty.master(), "y", 1), 1);
  ASSERT_EQ(WaitForChild(pid, &status, 0), pid) << "the reader did not take the answer";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 'y');
  std::string shown;
  char buf[64];
  for (ssize_t n; (n = read(screen[0], buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
  close(screen[0]);
  EXPECT_EQ(shown, "\nGo on? [Y,N] ");
  EXPECT_TRUE(pty.Cooked());
}

// A line and the key after it from one pipe: the line's read leaves the key where it was.
TEST(ConsoleLineTest, ALineLeavesWhatFollowsForTheNextRead) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const std::string input = "image.hex\r\n\nuy";
  ASSERT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  const int saved = dup(STDIN_FILENO);
  dup2(in[0], STDIN_FILENO);
  close(in[0]);
  std::string first, second, third, none;
  const bool gotFirst = Platform::ReadConsoleLine(first);
  const bool gotSecond = Platform::ReadConsoleLine(second);
  const int key = Platform::ReadConsoleKey();
  const bool gotThird = Platform::ReadConsoleLine(third);  // "y", then the end of input
  const bool atEnd = !Platform::ReadConsoleLine(none);
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_TRUE(gotFirst && gotSecond && gotThird && atEnd);
  EXPECT_EQ(first, "image.hex");
  EXPECT_EQ(second, "");
  EXPECT_EQ(key, 'u');
  EXPECT_EQ(third, "y");
}

}  // namespace
