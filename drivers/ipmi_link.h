#pragma once
// One way of reaching a BMC from inside the driver library: the Linux IPMI device or a socket
// speaking the VM serial protocol. Each exchange carries one request and waits for its answer.
#include <cstdint>
#include <string>
#include <vector>

namespace Imbapi {

struct LinkRequest {
  uint8_t rsSa = 0x20;
  uint8_t netFn = 0;
  uint8_t lun = 0;
  uint8_t cmd = 0;
  std::vector<uint8_t> data;
};

struct LinkResponse {
  uint8_t completionCode = 0;
  std::vector<uint8_t> data;  // completion code not included
};

enum class LinkResult {
  Ok = 0,       // an answer arrived (its completion code may be non-zero)
  OpenFailed,   // the link could not be opened
  SendFailed,   // the request could not be handed over
  TimedOut,     // no matching answer in time
  Truncated,    // the answer did not fit
  Malformed,    // the request cannot be carried, or the answer makes no sense
};

// Milliseconds that only move forward; a seam so tests can run the time-out paths at once.
class LinkClock {
 public:
  virtual ~LinkClock() = default;
  virtual uint64_t NowMs() = 0;
};
LinkClock& SteadyLinkClock();

class Link {
 public:
  virtual ~Link() = default;
  // Opens the link if it is not open yet; false (with LastError set) when it cannot be.
  virtual bool Open() = 0;
  virtual LinkResult Exchange(const LinkRequest& request, LinkResponse& response,
                              int timeoutMs) = 0;
  const std::string& LastError() const { return m_lastError; }

 protected:
  std::string m_lastError;
};

}  // namespace Imbapi
