/*
 * Starts programs of the build as child processes in three ways. RunProgram forks with a pipe on
 * each standard stream, feeds the input and collects both outputs until they close.
 * TerminalSession puts the child on a pseudo-terminal of its own, so a test can read the screen
 * and type keys. VirtualBmcProcess spawns the simulator and learns its port from its first line of
 * output. Environment and Pointers serve all three: the string vectors they point into must
 * outlive the execve or spawn, because the char pointers point into those strings.
 */
#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

// The test process's own environment, which Environment copies and posix_spawn passes on
// unchanged.
extern char** environ;

namespace TestSupport {
namespace {

// Pointers into the strings' buffers, ending in nullptr as execve needs; they stay valid only
// while items lives unchanged, hence the non-const copies made by the callers.
std::vector<char*> Pointers(std::vector<std::string>& items) {
  std::vector<char*> p;
  for (std::string& s : items) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// A parent entry is dropped when extra names the same variable (the text before the first '='),
// and all of extra is appended after the rest; for example, parent HOME=/a with extra HOME=/b
// yields HOME=/b at the end.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace

std::string BuildPath(const std::string& relative) {
  return std::string(BEXMOND_BINARY_DIR) + "/" + relative;
}

// On a failed pipe2 or fork the result keeps empty outputs and status -1.
ProgramRun RunProgram(const std::vector<std::string>& argvIn, const ProgramOptions& options) {
  ProgramRun run;
  std::vector<std::string> args = argvIn;
  std::vector<std::string> env = Environment(options.env);
  std::vector<char*> argv = Pointers(args), envp = Pointers(env);
  int in[2], out[2], err[2];
  // With O_CLOEXEC the original pipe ends vanish from the child at execve, while the dup2 copies
  // on 0, 1 and 2 survive it.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    return run;
  }
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  // In the child, exit code 126 means the folder could not be entered and 127 means execve failed;
  // both reach run.status like any exit.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Feed the input and drain both outputs together, so neither side blocks on a full pipe.
  size_t fed = 0;
  int inFd = in[1];
  // With no input, stdin is closed at once so the child reads end of file immediately.
  if (options.input.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // Counts how many of stdout and stderr are still open; the loop runs until both close and the
  // input is done.
  int open = 2;
  while (open > 0 || inFd >= 0) {
    // Closed streams carry fd -1, which poll skips, leaving revents at 0.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      // A read of 0 (end of file) or an error ends that stream.
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        --open;
      }
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // Writes what is left; a partial write only advances fed, and the next POLLOUT sends the
      // rest.
      const ssize_t n = ::write(inFd, options.input.data() + fed, options.input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      // A failed write, such as EPIPE after the child exits, gives up on the remaining input.
      if (n <= 0 || fed == options.input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  int status = 0;
  // A child ended by a signal leaves status at -1.
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// Splitting uses stream extraction, so runs of blanks collapse and an empty args string runs the
// program with no arguments.
ProgramRun RunBexmond(const std::string& args, const ProgramOptions& options) {
  std::vector<std::string> argv{BuildPath("bexmond")};
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  return RunProgram(argv, options);
}

TerminalSession::TerminalSession(const std::vector<std::string>& argvIn, const ProgramOptions& options) {
  std::vector<std::string> args = argvIn;
  std::vector<std::string> env = Environment(options.env);
  std::vector<char*> argv = Pointers(args), envp = Pointers(env);
  m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
  // Copied before fork because ptsname returns a static buffer.
  const std::string slaveName = ::ptsname(m_master);
  const pid_t pid = ::fork();
  if (pid < 0) return;
  if (pid == 0) {
    ::setsid();
    const int slave = ::open(slaveName.c_str(), O_RDWR);
    if (slave < 0) ::_exit(126);
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    // Closes the extra descriptor unless it already is one of 0 to 2.
    if (slave > 2) ::close(slave);
    ::close(m_master);
    if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Stays -1 on any failure above, so the destructor kills nothing.
  m_pid = pid;
}

TerminalSession::~TerminalSession() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  if (m_master >= 0) ::close(m_master);
}

// Appends at most one read's worth of output; it returns false on timeout, on a poll error, or
// once the child side is gone.
bool TerminalSession::ReadSome(int timeoutMs) {
  pollfd pfd{m_master, POLLIN, 0};
  if (::poll(&pfd, 1, timeoutMs) <= 0) return false;
  char buf[4096];
  const ssize_t n = ::read(m_master, buf, sizeof buf);
  if (n <= 0) return false;  // the program closed the terminal
  m_screen.append(buf, static_cast<size_t>(n));
  return true;
}

// Occurrences are counted with overlaps, since each search resumes one character on; timeoutMs
// applies to each read, not to the whole wait.
bool TerminalSession::Expect(const std::string& text, int timeoutMs) {
  auto count = [&] {
    size_t n = 0;
    for (size_t at = m_screen.find(text); at != std::string::npos; at = m_screen.find(text, at + 1)) ++n;
    return n;
  };
  const size_t before = count();
  while (count() <= before) {
    if (!ReadSome(timeoutMs)) return false;
  }
  return true;
}

// A short or failed write is not retried.
void TerminalSession::Type(const std::string& keys) {
  if (::write(m_master, keys.data(), keys.size()) < 0) return;
}

// Time is counted in 5 ms steps, but ReadSome returns early when output arrives, so the real wait
// can be shorter than timeoutMs.
bool TerminalSession::WaitForRead(int timeoutMs) {
  const std::string path = "/proc/" + std::to_string(m_pid) + "/syscall";
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    std::ifstream in(path);
    std::string number, fd;
    // "0 0x0 ...": the read system call on descriptor 0.
    if (in >> number >> fd && number == "0" && fd == "0x0") return true;
    ReadSome(5);  // keeps the screen current and paces the loop
  }
  return false;
}

// Drains output until a read times out or the terminal closes, then waits without limit; clearing
// m_pid first keeps the destructor from killing a reaped child.
int TerminalSession::Finish(int timeoutMs) {
  while (ReadSome(timeoutMs)) {
  }
  int status = 0;
  const pid_t pid = m_pid;
  m_pid = -1;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "--port 0" comes before the caller's args; stderr and the environment are inherited. On a failed
// pipe or spawn, m_pid and m_port stay unset, so running() is false.
VirtualBmcProcess::VirtualBmcProcess(const std::vector<std::string>& args) {
  std::vector<std::string> all{BuildPath("tools/bmcsim/bmcsim"), "--port", "0"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv = Pointers(all);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  m_pid = pid;
  // "bmcsim: listening on 127.0.0.1:PORT", flushed at start; bounded so a broken start fails.
  std::string line;
  // Reads one byte at a time, so nothing after the first newline is consumed; each byte may take
  // up to 10 s.
  for (char c; line.find('\n') == std::string::npos;) {
    pollfd pfd{out[0], POLLIN, 0};
    if (::poll(&pfd, 1, 10000) <= 0 || ::read(out[0], &c, 1) != 1) break;
    line += c;
  }
  ::close(out[0]);
  const std::string marker = "listening on 127.0.0.1:";
  const size_t at = line.find(marker);
  if (at != std::string::npos) m_port = std::atoi(line.c_str() + at + marker.size());
}

VirtualBmcProcess::~VirtualBmcProcess() { stop(); }

// Returns -1 when nothing runs or the simulator did not exit normally; clearing m_pid makes a
// second call and the destructor do nothing.
int VirtualBmcProcess::stop() {
  if (m_pid <= 0) return -1;
  ::kill(m_pid, SIGTERM);
  int status = 0;
  const bool ended = ::waitpid(m_pid, &status, 0) == m_pid;
  m_pid = -1;
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Like stop, but with SIGKILL and without collecting the status.
void VirtualBmcProcess::kill() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  ::waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

}  // namespace TestSupport
