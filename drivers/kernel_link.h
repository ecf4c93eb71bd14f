#pragma once
// The Linux IPMI device (/dev/ipmi0 and its other names): the kernel sends to the BMC's system
// interface or bridges onto IPMB by itself; answers are matched to requests by message id.
#include <poll.h>

#include <string>
#include <vector>

#include "ipmi_link.h"

namespace Imbapi {

// The system calls the link makes, so tests can stand in for the kernel.
class DeviceOps {
 public:
  virtual ~DeviceOps() = default;
  virtual bool Exists(const std::string& path) = 0;
  virtual int Open(const std::string& path) = 0;  // fd, or -1 with errno
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
  virtual void Close(int fd) = 0;
};
DeviceOps& SystemDeviceOps();

// What the kernel is told for a request it bridges onto IPMB.
struct BridgedRetry {
  int retries = 0;
  unsigned retryMs = 0;
};

class KernelLink : public Link {
 public:
  // Retries and retry time for a bridged request whose answer the link waits timeoutMs for: the
  // kernel gives up (and answers C3h) before the link would.
  static BridgedRetry RetryFor(int timeoutMs);

  // Device names tried in order when no path is given.
  static const std::vector<std::string>& DefaultPaths();

  // path empty: the first default path that exists.
  explicit KernelLink(std::string path, DeviceOps& ops = SystemDeviceOps(),
                      LinkClock& clock = SteadyLinkClock());
  ~KernelLink() override;

  bool Open() override;
  LinkResult Exchange(const LinkRequest& request, LinkResponse& response, int timeoutMs) override;

 private:
  void CloseDevice();

  std::string m_path;
  DeviceOps& m_ops;
  LinkClock& m_clock;
  int m_fd = -1;
  long m_msgid = 0;
};

}  // namespace Imbapi
