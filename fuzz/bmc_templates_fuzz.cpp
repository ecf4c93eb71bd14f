// libFuzzer target: the built-in BMC templates run against a controller whose answers are the
// fuzz input: for every try, whether it is answered, its completion code and its data bytes.
// Every query and set of the update's and the inventories' must end as an answer or as the
// engine's thrown status, never as anything else, and never waiting for real.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/result_status.h"
#include "fuzz_check.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/ipmi_transport.h"
#include "platform/clock.h"

namespace {

using namespace Module::BMCConfig;

// Answers taken from the input, one after another; silence once it runs out.
class InputTransport : public IpmiTransport {
 public:
  void Reset(const uint8_t* data, size_t size) {
    m_data = data;
    m_size = size;
    m_at = 0;
  }
  uint32_t Initialize() override { return 0; }
  bool Initialized() const override { return true; }
  void Release() override {}
  bool SelectInterface(int) override { return true; }

 protected:
  int SendOnce(const IPMIRequest&, int, uint8_t* data, int* count, uint8_t* completionCode) override {
    if (m_at + 2 > m_size) return -1;
    const uint8_t head = m_data[m_at++];
    if (head & 0x80) return -1;  // no answer
    *completionCode = (head & 0x40) ? m_data[m_at] : 0;
    ++m_at;
    const size_t n = std::min<size_t>(head & 0x1F, m_size - m_at);
    std::memcpy(data, m_data + m_at, n);
    m_at += n;
    *count = static_cast<int>(n);
    return 0;
  }

 private:
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_at = 0;
};

struct Query {
  const char* path;
  bool set;
  const char* param;  // "NAME=value" or nullptr
};
constexpr Query kQueries[] = {
    {"/BMC/INFO", false, nullptr},
    {"/BMC/INFO/QVB/VERSION", false, nullptr},
    {"/BMC/INFO/MODE", false, "TARGET=C0"},
    {"/BMC/INFO/HSC_BOOT_AREA_VERSION", false, nullptr},
    {"/BMC/INFO/ME_BOOT_AREA_VERSION", false, nullptr},
    {"/BMC/INFO/LCP_OP_AREA_VERSION", false, nullptr},
    {"/BMC/CONTROLLER[192]/MODE", false, nullptr},
    {"/BMC/INFO/BUFFER_SIZE", false, nullptr},
    {"/BMC/FIRMWARE/READ", false, "LENGTH=10"},
    {"/BMC/FIRMWARE/RANGE_CHECKSUM", false, "END_LOW=FF"},
    {"/BMC/UPDATE_STATUS", false, "TARGET=2C"},
    {"/BMC/FIRMWARE/FORCE_UPDATE", false, nullptr},
    {"/BMC/FIRMWARE/XFERMODE", true, "VALUE=ENTER"},
    {"/HSC/FIRMWARE/XFERMODE", true, "VALUE=EXIT"},
    {"/BMC/CONTROLLER[32]/MODE", true, "MODE=OPERATIONAL"},
    {"/BMC/FIRMWARE/RESTORE_CONFIGURATION", true, "VALUE=AA"},
    {"/BMC/FIRMWARE/OPEN_AREA", true, "AREA_TYPE=01"},
    {"/BMC/CHASSIS/FRONT_PANEL_ENABLES", true, "VALUE=LOCK"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Platform::FakeClock clock;  // polls and pauses pass without waiting
  Platform::ScopedClock scoped(clock);
  const Query& q = kQueries[data[0] % (sizeof kQueries / sizeof kQueries[0])];
  // One module for the whole run, as the update keeps one for many queries: each query starts
  // from the loaded symbols again.
  static InputTransport transport;
  static BMCConfigModule module(0, transport, clock);
  transport.Reset(data + 1, size - 1);
  XParamMap params;
  if (q.param) {
    const std::string p = q.param;
    params[p.substr(0, p.find('='))] = p.substr(p.find('=') + 1);
  }
  try {
    XAnswerMap answer;
    if (q.set) {
      module.ProcessXQuery(q.path, params, answer, 1);
    } else {
      module.ProcessXQuery(q.path, params, answer, 0);
    }
    for (const auto& [path, node] : answer) FUZZ_CHECK(!path.empty());
  } catch (const ResultStatus& s) {
    FUZZ_CHECK(s.getval() != 0);
  }
  return 0;
}
