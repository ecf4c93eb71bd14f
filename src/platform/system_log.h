#pragma once
// The system log: one line per update or verify run, for whoever audits a host after a roll-out.
// Through syslog(3) (journald collects it), or, where a socket path is given, as the same
// datagram sent straight to that socket, so a test or a CI step can read the line back.
#include <string>

namespace Platform {

class SystemLog {
 public:
  // socketPath empty: syslog(3) with the tag "bexmond" and the pid, facility user.
  explicit SystemLog(std::string socketPath = {}) : m_socketPath(std::move(socketPath)) {}

  // The setting BEXMOND_SYSLOG_SOCKET, else syslog(3).
  static SystemLog FromEnvironment();

  // Informational for a run that succeeded, an error otherwise. False when the datagram could
  // not be sent to the given socket (syslog(3) reports nothing).
  bool Write(bool failure, const std::string& line) const;
  const std::string& socketPath() const { return m_socketPath; }

 private:
  std::string m_socketPath;
};

}  // namespace Platform
