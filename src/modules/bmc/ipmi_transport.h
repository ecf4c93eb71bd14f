#pragma once
// The one way every in-band IPMI exchange leaves the program: the driver library in production,
// the virtual BMC in-process in tests. Callers build request records or raw packet texts; the
// transport carries one try at a time, and the attempt rules, the D6h rule and the response
// record layout live here once, whoever carries the bytes.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "modules/bmc/imb_api.h"

namespace Module::BMCConfig {

// Held around every in-band exchange.
inline constexpr char kIpmiExecLock[] = "IPMI_EXEC_LOCK";

// Driver status: the result of one send.
constexpr uint32_t kDriverOk = 0;                    // a response arrived; its code may be non-zero
constexpr uint32_t kDriverCompletionD6 = 1;          // completion code D6h; record left as it was
constexpr uint32_t kDriverNotLoaded = 0x80F00001;    // library not loaded or could not be loaded
constexpr uint32_t kDriverAttemptsFailed = 0x80F00009;  // every attempt failed, or none was made
constexpr uint32_t kDriverNoRequest = 0x80FA0008;    // no request record

constexpr int kInterfaceKcs = 0;
constexpr int kInterfaceUsb = 1;

// Response data bytes one try may return, and the time-out of one try: the driver library's.
constexpr int kResponseDataMax = kImbResponseDataMax;
constexpr int kResponseTimeoutMs = kImbTimeoutMs;
// The one try a probe of an optional controller (Get Device ID to the add-in module at 28h or
// the LCP at 22h) gets: short enough that under the kernel's bridging an absent one costs about
// a second, not the ten or twenty of a full time-out with its retries.
constexpr int kOptionalProbeTimeoutMs = 1500;

// What every caller inside the program builds; the caller owns it and its data.
struct IPMIRequest {
  uint8_t rsSa = 0;
  uint8_t command = 0;
  uint8_t netFn = 0;
  uint8_t lun = 0;
  uint32_t dataLength = 0;
  const uint8_t* data = nullptr;
};

// The IMB response record, zeroed by the caller before the send.
struct ImbResponseLayout {
  static constexpr size_t kSize = 1031;
  static constexpr size_t kCount = 0;  // low 8 bits of the data count, written only when > 0
  static constexpr size_t kCompletionCode = 1;
  static constexpr size_t kCommand = 2;
  static constexpr size_t kNetFn = 4;  // request netFn + 1
  static constexpr size_t kSlaveAddress = 5;
  static constexpr size_t kData = 7;
};
using ImbResponseRecord = std::array<uint8_t, ImbResponseLayout::kSize>;

class IpmiTransport {
 public:
  virtual ~IpmiTransport() = default;

  // 0 once the transport can carry requests (at once when it already can), else
  // kDriverNotLoaded.
  virtual uint32_t Initialize() = 0;
  virtual bool Initialized() const = 0;
  // Forgets the link; the next Initialize opens it again.
  virtual void Release() = 0;
  // True when the transport now uses interface number (0 KCS, 1 USB).
  virtual bool SelectInterface(int number) = 0;
  // Why the last try or selection failed, for the debug log ("" when nothing is known).
  virtual std::string LastError() const { return {}; }

  // A request with up to attempts tries: a driver status. response: an ImbResponseRecord's bytes.
  // A probe of an optional controller goes once, with one short try; when the controller is not
  // there (no answer, or the bridge's time-out or NAK code) that outcome is kept for the run and
  // given to the same probe again without sending it.
  // A Get Device ID answered with completion code 0 by a controller that is not in transfer mode,
  // or answered by the bridge that no controller takes it (83h NAK, C3h time-out), is kept and
  // given to the same request again until anything else is sent: any other request may change
  // the answer (a mode change, a reset, a write), so it forgets every kept answer. A controller
  // in transfer mode, any other error, or no answer at all is always asked again, so a wait for
  // a controller to come back is never answered from what was kept.
  uint32_t SendRequest(const IPMIRequest* request, uint8_t* response, int attempts);

  // Held by a poll that waits for an answer to change: while one is held on this thread, Get
  // Device ID is sent even when an answer is kept (and what it answers is kept).
  class AskingAgain {
   public:
    AskingAgain();
    ~AskingAgain();
    AskingAgain(const AskingAgain&) = delete;
    AskingAgain& operator=(const AskingAgain&) = delete;
  };

  // Forgets the kept Get Device ID answers, for whoever knows a controller changed without a
  // request of this process (a tool that restarts its controller between runs).
  void ForgetKeptAnswers() { m_deviceIds.clear(); }

 protected:
  // One try: 0 when a response arrived (its data count and completion code written through the
  // pointers, at most kResponseDataMax bytes), anything else when none did.
  virtual int SendOnce(const IPMIRequest& request, int timeoutMs, uint8_t* data, int* count,
                       uint8_t* completionCode) = 0;

 private:
  // Optional controllers found absent in this run, by address: the completion code of the
  // answer, or -1 when none came.
  std::map<uint8_t, int> m_absent;
  // Kept Get Device ID answers, by address and LUN (address << 8 | LUN).
  struct KeptAnswer {
    uint8_t completionCode;
    std::vector<uint8_t> data;
  };
  std::map<uint16_t, KeptAnswer> m_deviceIds;
};

}  // namespace Module::BMCConfig
