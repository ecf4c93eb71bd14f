/*
 * Drives QEMU's QMP monitor over a Unix stream socket to hot-plug and remove a USB storage device.
 * connect reads the greeting and negotiates capabilities once; execute wraps a command in one JSON
 * line, and exchange reads lines until a reply arrives, skipping events. readLine keeps partial
 * reads in m_pending. Transport failures call drop, which closes the socket and clears the ready
 * flag and the buffer: a client built from a path reconnects on its next call, while one built
 * from a descriptor fails with "closed".
 */
#include "qmp_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace BmcSim {
namespace {

// QEMU answers from its main loop at once; a machine that has not answered in this long is hung.
constexpr int kReplyLimitMs = 10000;

// Names a drive and a bus that the running machine must provide.
constexpr char kAttachArguments[] =
    R"({"driver":"usb-storage","drive":"stick","bus":"xhci.0","id":"ustick","removable":true})";
constexpr char kDetachArguments[] = R"({"id":"ustick"})";

// The keys of the outermost object of one JSON line: enough to tell a greeting ("QMP"), a reply
// ("return", "error") and an event ("event") apart without a JSON library.
std::vector<std::string> TopLevelKeys(const std::string& line) {
  std::vector<std::string> keys;
  int depth = 0;
  bool keyNext = false;
  // A string counts as a key only at depth 1 right after '{' or ','; escaped characters are kept
  // without their backslash, so {"event":"X","data":{"a":1}} gives event and data but not a.
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      std::string text;
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\') ++i;
        if (i < line.size()) text += line[i];
      }
      if (depth == 1 && keyNext) keys.push_back(text);
      keyNext = false;
    } else if (c == '{' || c == '[') {
      ++depth;
      keyNext = depth == 1;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      keyNext = true;
    }
  }
  return keys;
}

bool Has(const std::vector<std::string>& keys, const char* key) {
  for (const std::string& k : keys)
    if (k == key) return true;
  return false;
}

// The string value of the first "desc" in an error reply; the whole line when there is none.
std::string ErrorText(const std::string& line) {
  const size_t at = line.find("\"desc\"");
  // The value's opening quote is the first quote after the colon that follows "desc", so
  // ..."desc": "Duplicate ID"} yields Duplicate ID.
  const size_t open = at == std::string::npos ? at : line.find('"', line.find(':', at));
  if (open == std::string::npos) return line;
  std::string text;
  for (size_t i = open + 1; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\') ++i;
    if (i < line.size()) text += line[i];
  }
  return text;
}

}  // namespace

QmpClient::QmpClient(std::string socketPath) : m_path(std::move(socketPath)) {}

QmpClient::QmpClient(int connectedFd) : m_fd(connectedFd) {}

QmpClient::~QmpClient() { drop(); }

bool QmpClient::attachDisk(std::string& error) { return execute("device_add", kAttachArguments, error); }

bool QmpClient::detachDisk(std::string& error) { return execute("device_del", kDetachArguments, error); }

bool QmpClient::execute(const std::string& command, const std::string& argumentsJson, std::string& error) {
  if (!connect(error)) return false;
  std::string request = R"({"execute":")" + command + "\"";
  // device_del with {"id":"ustick"} becomes {"execute":"device_del","arguments":{"id":"ustick"}};
  // empty arguments leave the key out.
  if (!argumentsJson.empty()) request += R"(,"arguments":)" + argumentsJson;
  request += "}";
  return exchange(request, error);
}

// The greeting, then capabilities negotiation: QEMU takes no other command before it.
bool QmpClient::connect(std::string& error) {
  if (m_ready) return true;
  if (m_fd < 0) {
    if (m_path.empty()) {
      error = "the QMP connection is closed";
      return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminating NUL must both fit in sun_path.
    if (m_path.size() >= sizeof addr.sun_path) {
      error = "QMP socket path too long: " + m_path;
      return false;
    }
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      error = "cannot connect to " + m_path + ": " + std::strerror(errno);
      drop();
      return false;
    }
  }
  std::string line;
  // A descriptor handed to the constructor also has to start with the greeting.
  if (!readLine(line, error)) return false;
  if (!Has(TopLevelKeys(line), "QMP")) {
    error = "no QMP greeting: " + line;
    drop();
    return false;
  }
  if (!exchange(R"({"execute":"qmp_capabilities"})", error)) {
    drop();
    return false;
  }
  m_ready = true;
  return true;
}

bool QmpClient::exchange(const std::string& request, std::string& error) {
  if (!sendLine(request, error)) return false;
  for (;;) {
    std::string line;
    if (!readLine(line, error)) return false;
    const std::vector<std::string> keys = TopLevelKeys(line);
    if (Has(keys, "return")) return true;
    // An error reply fails the call but keeps the connection open; only an unknown line drops it.
    if (Has(keys, "error")) {
      error = ErrorText(line);
      return false;
    }
    if (!Has(keys, "event")) {
      error = "unexpected QMP line: " + line;
      drop();
      return false;
    }
  }
}

bool QmpClient::readLine(std::string& line, std::string& error) {
  for (;;) {
    const size_t end = m_pending.find('\n');
    if (end != std::string::npos) {
      line = m_pending.substr(0, end);
      // A trailing CR is dropped and blank lines are skipped.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      m_pending.erase(0, end + 1);
      if (!line.empty()) return true;
      continue;
    }
    pollfd p{m_fd, POLLIN, 0};
    // The ten-second limit applies to each wait for data, not to the whole line.
    const int ready = ::poll(&p, 1, kReplyLimitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      error = "QEMU did not answer within " + std::to_string(kReplyLimitMs / 1000) + " s";
      drop();
      return false;
    }
    char buffer[4096];
    // A failed poll skips the read, so the errno reported comes from poll.
    const ssize_t n = ready < 0 ? -1 : ::read(m_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n == 0 ? "QEMU closed the QMP connection" : std::string("QMP read: ") + std::strerror(errno);
      drop();
      return false;
    }
    m_pending.append(buffer, static_cast<size_t>(n));
  }
}

bool QmpClient::sendLine(const std::string& line, std::string& error) {
  const std::string out = line + "\n";
  for (size_t done = 0; done < out.size();) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, and partial sends
    // continue from done.
    const ssize_t n = ::send(m_fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("QMP write: ") + std::strerror(errno);
      drop();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void QmpClient::drop() {
  // Calling drop again has no further effect.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_ready = false;
  m_pending.clear();
}

}  // namespace BmcSim
