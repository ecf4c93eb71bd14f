/*
 * Opens a nonblocking TCP or Unix stream socket to a BMC endpoint and moves bytes over it with
 * time-outs. MakeSocketStream splits the endpoint text into a Unix path or a host and port.
 * Connect first closes any earlier socket, then either connects to the path or resolves the host
 * and tries each address in turn, keeping the first socket that connects. Write and Read wait with
 * poll only when the socket would block, and both report a closed stream once Close has reset the
 * descriptor.
 */
#include "byte_stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Imbapi {
namespace {

// A negative timeoutMs polls once without waiting instead of waiting forever. A signal restarts
// the wait with the full time-out. The result is true only when the event is ready, and false on
// time-out or poll error.
bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd pfd{fd, events, 0};
  for (;;) {
    const int rc = ::poll(&pfd, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

class SocketStream : public ByteStream {
 public:
  SocketStream(bool unixSocket, std::string host, std::string portOrPath)
      : m_unix(unixSocket), m_host(std::move(host)), m_target(std::move(portOrPath)) {}
  ~SocketStream() override { Close(); }

  bool Connect(int timeoutMs, std::string& why) override {
    Close();
    if (m_unix) return ConnectUnix(timeoutMs, why);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(m_host.c_str(), m_target.c_str(), &hints, &list);
    if (rc != 0) {
      why = "cannot resolve " + m_host + ": " + ::gai_strerror(rc);
      return false;
    }
    // This is set in advance so an empty address list still explains itself; ConnectTo overwrites
    // it on each failed address, so the last attempt's error is the one reported.
    why = "no address for " + m_host;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      if (ConnectTo(ai->ai_family, ai->ai_addr, ai->ai_addrlen, timeoutMs, why)) break;
    }
    ::freeaddrinfo(list);
    if (m_fd < 0) why = "cannot connect to " + m_host + ":" + m_target + ": " + why;
    return m_fd >= 0;
  }

  // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE. Partial sends
  // continue, and each would-block waits up to timeoutMs, so the whole write can take longer than
  // timeoutMs.
  bool Write(const uint8_t* bytes, size_t count, int timeoutMs) override {
    while (m_fd >= 0 && count > 0) {
      const ssize_t n = ::send(m_fd, bytes, count, MSG_NOSIGNAL);
      if (n > 0) {
        bytes += n;
        count -= static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!WaitFor(m_fd, POLLOUT, timeoutMs)) return false;
      } else {
        return false;
      }
    }
    return m_fd >= 0;
  }

  int Read(uint8_t* bytes, size_t capacity, int timeoutMs) override {
    if (m_fd < 0) return kClosed;
    // On a nonblocking socket, a would-block after readiness still counts as a time-out, and recv
    // returning 0 (peer closed) counts as kClosed.
    if (!WaitFor(m_fd, POLLIN, timeoutMs)) return kTimedOut;
    for (;;) {
      const ssize_t n = ::recv(m_fd, bytes, capacity, 0);
      if (n > 0) return static_cast<int>(n);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kTimedOut;
      return kClosed;
    }
  }

  void Close() override {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  bool ConnectUnix(int timeoutMs, std::string& why) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed, so sun_path keeps its terminating zero byte only when the path is shorter
    // than the array.
    if (m_target.empty() || m_target.size() >= sizeof(addr.sun_path)) {
      why = "unusable socket path \"" + m_target + "\"";
      return false;
    }
    std::memcpy(addr.sun_path, m_target.data(), m_target.size());
    if (!ConnectTo(AF_UNIX, reinterpret_cast<sockaddr*>(&addr), sizeof(addr), timeoutMs, why)) {
      why = "cannot connect to " + m_target + ": " + why;
      return false;
    }
    return true;
  }

  bool ConnectTo(int family, const sockaddr* addr, socklen_t len, int timeoutMs,
                 std::string& why) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      why = std::strerror(errno);
      return false;
    }
    int rc = ::connect(fd, addr, len);
    // With a nonblocking connect, EINPROGRESS means waiting for writability; SO_ERROR then holds
    // the outcome.
    if (rc < 0 && errno == EINPROGRESS) {
      if (WaitFor(fd, POLLOUT, timeoutMs)) {
        int err = 0;
        socklen_t errLen = sizeof(err);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
        errno = err;
        rc = err == 0 ? 0 : -1;
      } else {
        errno = ETIMEDOUT;
      }
    }
    if (rc < 0) {
      why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (family != AF_UNIX) {
      // Requests and answers are small frames sent back to back: without this, Nagle and
      // delayed acknowledgement add tens of milliseconds to every bridged exchange.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    m_fd = fd;
    return true;
  }

  bool m_unix;
  std::string m_host;
  std::string m_target;
  int m_fd = -1;
};

}  // namespace

std::unique_ptr<ByteStream> MakeSocketStream(const std::string& endpoint, std::string& why) {
  static const std::string kUnix = "unix:";
  if (endpoint.rfind(kUnix, 0) == 0) {
    return std::make_unique<SocketStream>(true, std::string(), endpoint.substr(kUnix.size()));
  }
  // The last colon splits host from port: "bmc:623" gives host "bmc" and port "623", while ":623"
  // or "bmc:" is refused.
  const size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == endpoint.size()) {
    why = "endpoint \"" + endpoint + "\" is neither HOST:PORT nor unix:PATH";
    return nullptr;
  }
  return std::make_unique<SocketStream>(false, endpoint.substr(0, colon),
                                        endpoint.substr(colon + 1));
}

}  // namespace Imbapi
