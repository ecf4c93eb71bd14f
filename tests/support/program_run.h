#pragma once
// Runs a program of the build as a script would: its own arguments, extra environment, standard
// input from a text (closed when empty), in the test's working folder unless told otherwise.
#include <string>
#include <vector>

namespace TestSupport {

struct ProgramRun {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status; -1 when it did not exit normally
};

struct ProgramOptions {
  std::vector<std::string> env;  // "NAME=value", added to the test's own environment
  std::string input;             // standard input
  std::string folder;            // working folder; empty: the test's
};

ProgramRun RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// A program of the build folder ("bexmond", "tools/bmcsim/bmcsim").
std::string BuildPath(const std::string& relative);

// bexmond with arguments split at blanks (no quoting), stdin closed.
ProgramRun RunBexmond(const std::string& args, const ProgramOptions& options = {});

// A program on a pseudo-terminal of its own (its controlling terminal, standard input and both
// outputs), driven as an operator would: wait for a prompt, type a key.
class TerminalSession {
 public:
  TerminalSession(const std::vector<std::string>& argv, const ProgramOptions& options = {});
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Reads until the screen holds text once more than before this call's count of it; false
  // when the program ends or timeoutMs passes first.
  bool Expect(const std::string& text, int timeoutMs = 20000);
  void Type(const std::string& keys);
  // Waits until the program is blocked reading its standard input (a prompt that flushes what
  // was typed ahead has done so by then); false when it ends or timeoutMs passes first.
  bool WaitForRead(int timeoutMs = 20000);
  // Waits for the program to end: its exit status (-1 when it did not exit normally).
  int Finish(int timeoutMs = 60000);
  const std::string& screen() const { return m_screen; }

 private:
  bool ReadSome(int timeoutMs);

  int m_pid = -1;
  int m_master = -1;
  std::string m_screen;
};

// The virtual BMC as a process of its own on a port it picks; stopped with SIGTERM at scope end.
class VirtualBmcProcess {
 public:
  explicit VirtualBmcProcess(const std::vector<std::string>& args);
  ~VirtualBmcProcess();
  VirtualBmcProcess(const VirtualBmcProcess&) = delete;
  VirtualBmcProcess& operator=(const VirtualBmcProcess&) = delete;

  bool running() const { return m_pid > 0 && m_port > 0; }
  int port() const { return m_port; }
  std::string endpoint() const { return "vm:127.0.0.1:" + std::to_string(m_port); }
  // Ends it with SIGTERM; its exit status, or -1.
  int stop();
  // Ends it at once, as a power loss would.
  void kill();

 private:
  int m_pid = -1;
  int m_port = 0;
};

}  // namespace TestSupport
