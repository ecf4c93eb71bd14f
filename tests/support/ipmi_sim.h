#pragma once
// Runs one OpenIPMI ipmi_sim on a free loopback port for the length of a test suite. Tests that
// need it use BEXMOND_REQUIRE_IPMI_SIM: without the program they skip on a developer's machine
// and fail under CI, where it must be installed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

class IpmiSim {
 public:
  // Folder on PATH that holds ipmi_sim, or empty.
  static std::string Find() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
      const std::string candidate = dir + "/ipmi_sim";
      if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
  }

  ~IpmiSim() { Stop(); }

  // The commands of one of the support folder's emulations ("kcs.emu", "usb.emu").
  static std::string Emulation(const std::string& name) {
    return std::string(BEXMOND_SUPPORT_DIR) + "/ipmi_sim/" + name;
  }

  // Starts the simulator with the commands in emuFile; false with why set when it did not come
  // up. Ready means it printed its console prompt, which it does once it listens.
  bool Start(const std::string& program, const std::string& emuFile, std::string& why) {
    char folder[] = "/tmp/bexmond-ipmi-sim-XXXXXX";
    if (!::mkdtemp(folder)) return Fail("mkdtemp failed", why);
    m_folder = folder;
    std::filesystem::create_directory(m_folder + "/state");
    m_port = FreePort();
    if (m_port == 0) return Fail("no free loopback port", why);
    std::ifstream in(std::string(BEXMOND_SUPPORT_DIR) + "/ipmi_sim/lan.conf.in");
    std::stringstream text;
    text << in.rdbuf();
    std::string conf = text.str();
    conf.replace(conf.find("@PORT@"), 6, std::to_string(m_port));
    std::ofstream(m_folder + "/lan.conf") << conf;

    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return Fail("pipe failed", why);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 2);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    const std::string confPath = m_folder + "/lan.conf";
    const std::string statePath = m_folder + "/state";
    const char* argv[] = {program.c_str(), "-c", confPath.c_str(), "-f", emuFile.c_str(),
                          "-s", statePath.c_str(), nullptr};
    const int rc = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr,
                                 const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_stdin = toChild[1];
    m_stdout = fromChild[0];
    if (rc != 0) {
      m_pid = 0;
      return Fail("cannot start " + program, why);
    }
    // Bounded: a simulator that never becomes ready fails the suite instead of hanging it.
    std::string seen;
    for (int waited = 0; seen.find("> ") == std::string::npos;) {
      pollfd pfd{m_stdout, POLLIN, 0};
      if (waited >= 10 || ::poll(&pfd, 1, 1000) <= 0) {
        ++waited;
        if (waited >= 10) return Fail("ipmi_sim not ready: " + seen, why);
        continue;
      }
      char buffer[256];
      const ssize_t n = ::read(m_stdout, buffer, sizeof(buffer));
      if (n <= 0) return Fail("ipmi_sim ended: " + seen, why);
      seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  void Stop() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
      m_pid = 0;
    }
    if (m_stdin >= 0) ::close(m_stdin);
    if (m_stdout >= 0) ::close(m_stdout);
    m_stdin = m_stdout = -1;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder);
    m_folder.clear();
  }

  int Port() const { return m_port; }
  std::string Endpoint() const { return "vm:127.0.0.1:" + std::to_string(m_port); }

 private:
  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
  }
  bool Fail(const std::string& text, std::string& why) {
    why = text;
    Stop();
    return false;
  }

  pid_t m_pid = 0;
  int m_stdin = -1;
  int m_stdout = -1;
  int m_port = 0;
  std::string m_folder;
};

// The ipmi_sim program for this test, or the end of the test: a skip on a developer's machine, a
// failure when CI is set.
#define BEXMOND_REQUIRE_IPMI_SIM(program)                                        \
  const std::string program = IpmiSim::Find();                                   \
  if (program.empty()) {                                                         \
    if (std::getenv("CI")) FAIL() << "ipmi_sim not found (Debian package openipmi)"; \
    GTEST_SKIP() << "ipmi_sim not found (Debian package openipmi)";              \
  }
