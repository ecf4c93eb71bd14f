#include "vm_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vm_codec.h"

namespace BmcSim {

VmServer::VmServer(SimBmc& bmc, uint8_t interface)
    : m_bmc(bmc), m_interface(interface), m_decoder(interface == kInterfaceUsb ? kVmMaxUsbMessage : kVmMaxMessage) {
  if (::pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
}

VmServer::~VmServer() {
  stop();
  join();
  closeClient();
  if (m_listen >= 0) ::close(m_listen);
  if (!m_unixPath.empty()) ::unlink(m_unixPath.c_str());
  for (int fd : m_wake)
    if (fd >= 0) ::close(fd);
}

bool VmServer::listenTcp(uint16_t port, std::string& error) {
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t len = sizeof a;
  if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(m_listen, 4) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    error = std::string("cannot listen on 127.0.0.1:") + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  m_port = ntohs(a.sin_port);
  return true;
}

bool VmServer::listenUnix(const std::string& path, std::string& error) {
  sockaddr_un a{};
  if (path.size() >= sizeof a.sun_path) {
    error = "socket path too long: " + path;
    return false;
  }
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 4) != 0) {
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    return false;
  }
  m_unixPath = path;
  return true;
}

void VmServer::start() { m_thread = std::thread([this] { run(); }); }

void VmServer::stop() {
  m_stop.store(true);
  if (m_wake[1] >= 0) {
    char c = 1;
    ssize_t ignored = ::write(m_wake[1], &c, 1);
    (void)ignored;
  }
}

void VmServer::join() {
  if (m_thread.joinable()) m_thread.join();
}

bool VmServer::sendAll(const std::vector<uint8_t>& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = ::send(m_client, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      off += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A client that stops reading must not keep stop() from ending the server.
      pollfd fds[2] = {{m_client, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
      if (m_stop.load()) return false;
      continue;
    }
    return false;
  }
  return true;
}

void VmServer::closeClient() {
  if (m_client >= 0) ::close(m_client);
  m_client = -1;
}

void VmServer::serveClient() {
  uint8_t buf[16384];
  ssize_t got = ::recv(m_client, buf, sizeof buf, 0);
  if (got < 0 && errno == EINTR) return;
  if (got <= 0) {
    closeClient();
    return;
  }
  size_t overlongBefore = m_decoder.overlongFrames();
  std::vector<VmFrame> frames = m_decoder.feed(buf, static_cast<size_t>(got));
  m_dropped += m_decoder.overlongFrames() - overlongBefore;
  for (const VmFrame& f : frames) {
    if (m_client < 0) break;
    SimBmc::Outcome o;
    std::vector<uint8_t> request;
    if (f.control) {
      o = m_bmc.onVmControl(f.bytes);
    } else if (!vmRequestOf(f, request)) {
      // Drop silently what ipmi_sim drops: short frames and bad checksums.
      ++m_dropped;
      continue;
    } else {
      o = m_bmc.onVmMessage(request, m_interface);
    }
    // The answer and its control commands in one write: QEMU's external BMC device ignores
    // whatever follows a control command in the bytes it reads at once, so a control command
    // must never precede an answer.
    std::vector<uint8_t> out;
    if (o.answered) out = vmEncodeMessage(o.body);
    for (uint8_t c : o.controls) {
      std::vector<uint8_t> frame = vmEncode({c}, kVmCmdEnd);
      out.insert(out.end(), frame.begin(), frame.end());
    }
    bool ok = out.empty() || sendAll(out);
    if (!ok || o.drop) closeClient();
  }
}

void VmServer::acceptClient() {
  int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (m_client >= 0) {
    ::close(fd);  // one client at a time
    return;
  }
  m_client = fd;
  m_bmc.onVmConnect();
  // Answer and attention frames go out back to back; don't let Nagle hold the second one.
  // (Fails harmlessly on a Unix socket.)
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  m_decoder = VmDecoder(m_interface == kInterfaceUsb ? kVmMaxUsbMessage : kVmMaxMessage);
  std::vector<uint8_t> hello = vmEncode({kVmCmdVersion, kVmProtocolVersion}, kVmCmdEnd);
  std::vector<uint8_t> attn = vmEncode({m_bmc.messagesPending() ? kVmCmdAttn : kVmCmdNoAttn}, kVmCmdEnd);
  hello.insert(hello.end(), attn.begin(), attn.end());
  if (!sendAll(hello)) closeClient();
}

void VmServer::run() {
  while (!m_stop.load()) {
    pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}, {m_client, POLLIN, 0}};
    int n = ::poll(fds, m_client >= 0 ? 3 : 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (m_stop.load()) break;
    // The client first: one that just left must not make its successor look like a second one.
    if (m_client >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) serveClient();
    if (fds[1].revents & POLLIN) acceptClient();
  }
}

}  // namespace BmcSim
