#include "kernel_link.h"

#include <fcntl.h>
#include <linux/ipmi.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Imbapi {
namespace {

constexpr uint8_t kBmcSlaveAddress = 0x20;

// A bridged request (Send Message, then the answer fetched on the attention flag) is retried by
// the kernel itself, on a one-second tick: by default for about ten seconds after a controller
// NAKs it, which races the link's own deadline and invites a second send on top. Each try of a
// retry time of a tick or less ends at the first tick after it is sent, so a bridged request
// gets as many tries (at most two) as fit in its deadline a tick each, with room to spare: the
// kernel gives up first, and its time-out answer (C3h) ends the exchange.
constexpr int kBridgedRetries = 1;
constexpr long kKernelTickMs = 1000;
constexpr long kSpareMs = 500;
// Room for the completion code and the largest answer the kernel passes on.
constexpr size_t kReceiveBufferSize = IPMI_MAX_MSG_LENGTH;

class RealDeviceOps : public DeviceOps {
 public:
  bool Exists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }
  int Open(const std::string& path) override { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }
  int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
  void Close(int fd) override { ::close(fd); }
};

std::string OpenFailureText(const std::string& path, int err) {
  std::string text = "cannot open " + path + ": " + std::strerror(err);
  if (err == EACCES || err == EPERM) text += " (permission denied: run as root)";
  return text;
}

}  // namespace

BridgedRetry KernelLink::RetryFor(int timeoutMs) {
  const long room = static_cast<long>(timeoutMs) - kSpareMs;
  BridgedRetry r;
  r.retries = kBridgedRetries;
  while (r.retries > 0 && (r.retries + 1) * kKernelTickMs > room) --r.retries;
  const long perTry = room / (r.retries + 1);
  r.retryMs = static_cast<unsigned>(perTry >= kKernelTickMs ? kKernelTickMs : perTry > 0 ? perTry : 1);
  return r;
}

// Never destroyed: a link held by a static of the library closes its device at exit, after
// function-local statics such as this one would already be gone.
DeviceOps& SystemDeviceOps() {
  static RealDeviceOps* ops = new RealDeviceOps;
  return *ops;
}

const std::vector<std::string>& KernelLink::DefaultPaths() {
  static const std::vector<std::string> paths = {"/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0"};
  return paths;
}

KernelLink::KernelLink(std::string path, DeviceOps& ops, LinkClock& clock)
    : m_path(std::move(path)), m_ops(ops), m_clock(clock) {}

KernelLink::~KernelLink() { CloseDevice(); }

void KernelLink::CloseDevice() {
  if (m_fd >= 0) m_ops.Close(m_fd);
  m_fd = -1;
}

bool KernelLink::Open() {
  if (m_fd >= 0) return true;
  std::string path = m_path;
  if (path.empty()) {
    for (const std::string& candidate : DefaultPaths()) {
      if (m_ops.Exists(candidate)) {
        path = candidate;
        break;
      }
    }
    if (path.empty()) {
      m_lastError =
          "no IPMI device (tried /dev/ipmi0, /dev/ipmi/0, /dev/ipmidev/0): load the kernel modules "
          "ipmi_si and ipmi_devintf, or set BEXMOND_IPMI";
      return false;
    }
  }
  m_fd = m_ops.Open(path);
  if (m_fd < 0) {
    m_lastError = OpenFailureText(path, errno);
    return false;
  }
  m_lastError.clear();
  return true;
}

LinkResult KernelLink::Exchange(const LinkRequest& request, LinkResponse& response,
                                int timeoutMs) {
  if (!Open()) return LinkResult::OpenFailed;
  if (request.data.size() > IPMI_MAX_MSG_LENGTH) {
    m_lastError = "request data too long for the IPMI device";
    return LinkResult::Malformed;
  }

  // The BMC itself is the system interface; every other controller is an IPMB address that the
  // kernel reaches by bridging.
  ipmi_system_interface_addr siAddr{};
  ipmi_ipmb_addr ipmbAddr{};
  ipmi_req req{};
  if (request.rsSa == kBmcSlaveAddress) {
    siAddr.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    siAddr.channel = IPMI_BMC_CHANNEL;
    siAddr.lun = request.lun;
    req.addr = reinterpret_cast<unsigned char*>(&siAddr);
    req.addr_len = sizeof(siAddr);
  } else {
    ipmbAddr.addr_type = IPMI_IPMB_ADDR_TYPE;
    ipmbAddr.channel = 0;
    ipmbAddr.slave_addr = request.rsSa;
    ipmbAddr.lun = request.lun;
    req.addr = reinterpret_cast<unsigned char*>(&ipmbAddr);
    req.addr_len = sizeof(ipmbAddr);
  }
  std::vector<uint8_t> data = request.data;
  req.msgid = ++m_msgid;
  req.msg.netfn = request.netFn;
  req.msg.cmd = request.cmd;
  req.msg.data_len = static_cast<unsigned short>(data.size());
  req.msg.data = data.empty() ? nullptr : data.data();

  int sent;
  if (request.rsSa == kBmcSlaveAddress) {
    sent = m_ops.Ioctl(m_fd, IPMICTL_SEND_COMMAND, &req);
  } else {
    const BridgedRetry retry = RetryFor(timeoutMs);
    ipmi_req_settime timed{};
    timed.req = req;
    timed.retries = retry.retries;
    timed.retry_time_ms = retry.retryMs;
    sent = m_ops.Ioctl(m_fd, IPMICTL_SEND_COMMAND_SETTIME, &timed);
  }
  if (sent < 0) {
    m_lastError = std::string("IPMICTL_SEND_COMMAND failed: ") + std::strerror(errno);
    return LinkResult::SendFailed;
  }

  const uint64_t deadline = m_clock.NowMs() + static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    const uint64_t now = m_clock.NowMs();
    if (now >= deadline) break;
    pollfd pfd{m_fd, POLLIN, 0};
    const int ready = m_ops.Poll(&pfd, 1, static_cast<int>(deadline - now));
    if (ready < 0) {
      if (errno == EINTR) continue;
      m_lastError = std::string("poll failed: ") + std::strerror(errno);
      return LinkResult::TimedOut;
    }
    if (ready == 0) break;

    ipmi_addr addr{};
    uint8_t buffer[kReceiveBufferSize];
    ipmi_recv recv{};
    recv.addr = reinterpret_cast<unsigned char*>(&addr);
    recv.addr_len = sizeof(addr);
    recv.msg.data = buffer;
    recv.msg.data_len = sizeof(buffer);
    const int rc = m_ops.Ioctl(m_fd, IPMICTL_RECEIVE_MSG_TRUNC, &recv);
    const bool truncated = rc < 0 && errno == EMSGSIZE;
    if (rc < 0 && !truncated) {
      if (errno == EAGAIN || errno == EINTR) continue;
      m_lastError = std::string("IPMICTL_RECEIVE_MSG_TRUNC failed: ") + std::strerror(errno);
      return LinkResult::TimedOut;
    }
    // Answers to earlier requests that timed out, and events, are not ours: drop them.
    if (recv.recv_type != IPMI_RESPONSE_RECV_TYPE || recv.msgid != req.msgid) continue;
    if (truncated) {
      m_lastError = "answer truncated by the IPMI device";
      return LinkResult::Truncated;
    }
    if (recv.msg.data_len < 1 || recv.msg.data_len > sizeof(buffer)) {
      m_lastError = "answer without completion code";
      return LinkResult::Malformed;
    }
    response.completionCode = buffer[0];
    response.data.assign(buffer + 1, buffer + recv.msg.data_len);
    return LinkResult::Ok;
  }
  m_lastError = "no answer from the IPMI device in time";
  return LinkResult::TimedOut;
}

}  // namespace Imbapi
