// Ctrl+C and Ctrl+\ end the program while it waits on a BMC that does not answer, even when it
// was started with them ignored (as a non-interactive shell starts a command in the background).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "program_run.h"

namespace {

// A peer that takes the connection and never answers.
class SilentPeer {
 public:
  SilentPeer() {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listen, 4) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return;
    }
    m_port = ntohs(addr.sin_port);
  }
  ~SilentPeer() {
    if (m_peer >= 0) close(m_peer);
    close(m_listen);
  }
  int port() const { return m_port; }
  // True once the program has connected (bounded, so a program that never comes fails).
  bool Accept() {
    pollfd pfd{m_listen, POLLIN, 0};
    if (poll(&pfd, 1, 10000) != 1) return false;
    m_peer = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    return m_peer >= 0;
  }

 private:
  int m_listen = -1;
  int m_peer = -1;
  int m_port = 0;
};

TEST(BreakKeysTest, EndAnInventoryThatWaitsOnASilentBmc) {
  for (int signal : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    SilentPeer peer;
    ASSERT_GT(peer.port(), 0);
    const std::string program = TestSupport::BuildPath("bexmond");
    const std::string link = "BEXMOND_IPMI=vm:127.0.0.1:" + std::to_string(peer.port());
    int alive[2];  // the write end lives as long as the program does
    ASSERT_EQ(pipe(alive), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(alive[0]);
      std::signal(SIGINT, SIG_IGN);
      std::signal(SIGQUIT, SIG_IGN);
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      putenv(const_cast<char*>(link.c_str()));
      execl(program.c_str(), program.c_str(), "-i", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(alive[1]);
    ASSERT_TRUE(peer.Accept());
    kill(pid, signal);
    pollfd ended{alive[0], POLLIN, 0};
    const bool gone = poll(&ended, 1, 5000) == 1;
    close(alive[0]);
    if (!gone) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(gone) << "the program went on waiting";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
  }
}

}  // namespace
