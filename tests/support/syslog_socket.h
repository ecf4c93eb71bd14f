#pragma once
// A system log socket of the test's own: a datagram socket bound in the working folder, read
// without waiting. The program is pointed at it through BEXMOND_SYSLOG_SOCKET.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace TestSupport {

class SyslogSocket {
 public:
  explicit SyslogSocket(std::string path = "syslog.sock") : m_path(std::move(path)) {
    ::unlink(m_path.c_str());
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.c_str());
    m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SyslogSocket() {
    if (m_fd >= 0) ::close(m_fd);
    ::unlink(m_path.c_str());
  }
  SyslogSocket(const SyslogSocket&) = delete;
  SyslogSocket& operator=(const SyslogSocket&) = delete;

  bool bound() const { return m_bound; }
  const std::string& path() const { return m_path; }
  // Every datagram received so far.
  std::vector<std::string> Drain() {
    std::vector<std::string> lines;
    char buffer[8192];
    for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, 0)) >= 0;) lines.emplace_back(buffer, n);
    return lines;
  }

 private:
  std::string m_path;
  int m_fd = -1;
  bool m_bound = false;
};

}  // namespace TestSupport
