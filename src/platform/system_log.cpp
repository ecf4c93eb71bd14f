/*
 * Sends one line to the system log, through syslog(3) when no socket path is set. Otherwise it
 * hand-builds one datagram in syslog's wire form and sends it to that Unix socket. An empty
 * BEXMOND_SYSLOG_SOCKET counts as unset.
 */
#include "platform/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace Platform {

SystemLog SystemLog::FromEnvironment() {
  const char* path = std::getenv("BEXMOND_SYSLOG_SOCKET");
  return SystemLog(path && *path ? path : "");
}

bool SystemLog::Write(bool failure, const std::string& line) const {
  // Facility and severity packed as syslog expects: LOG_USER (8) plus LOG_ERR (3) gives "<11>",
  // plus LOG_INFO (6) gives "<14>".
  const int priority = LOG_USER | (failure ? LOG_ERR : LOG_INFO);
  if (m_socketPath.empty()) {
    ::openlog("bexmond", LOG_PID, LOG_USER);
    ::syslog(priority, "%s", line.c_str());
    ::closelog();
    return true;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its null byte must fit sun_path; a longer path fails instead of being cut short.
  if (m_socketPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // What syslog(3) sends, without the time stamp the receiving daemon adds anyway.
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "<" + std::to_string(...).
  std::string datagram = "<";
  datagram += std::to_string(priority);
  datagram += ">bexmond[";
  datagram += std::to_string(::getpid());
  datagram += "]: ";
  datagram += line;
  const bool sent = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                             sizeof address) == static_cast<ssize_t>(datagram.size());
  ::close(fd);
  return sent;
}

}  // namespace Platform
