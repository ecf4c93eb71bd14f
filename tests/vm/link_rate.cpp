// ipmi_link_rate COUNT [ADDR]: COUNT Get Device ID exchanges with the controller at ADDR (hex,
// 20 by default) through the driver library, the way the program sends them, and how many a
// second that made. The QEMU test runs it inside the machine (the kernel's IPMI device) and on
// the host (the socket link), so both links are timed through the same code.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "modules/bmc/imb_api.h"

using Module::BMCConfig::ImbRequest;

extern "C" int SendTimedImbpRequest(ImbRequest* request, int timeoutMs, uint8_t* responseData,
                                    int* responseDataLength, uint8_t* completionCode);
extern "C" const char* ImbapiLastError();

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  const long addr = argc > 2 ? std::strtol(argv[2], nullptr, 16) : 0x20;
  if (count <= 0 || count > 1000000 || addr <= 0 || addr > 0xFF || argc > 3) {
    std::fprintf(stderr, "usage: ipmi_link_rate COUNT [ADDR]\n");
    return 2;
  }
  ImbRequest request{};
  request.cmdType = 0x01;  // Get Device ID
  request.rsSa = static_cast<uint8_t>(addr);
  request.netFn = 0x06;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    uint8_t data[Module::BMCConfig::kImbResponseDataMax];
    int length = 0;
    uint8_t cc = 0xFF;
    const int rc = SendTimedImbpRequest(&request, Module::BMCConfig::kImbTimeoutMs, data, &length, &cc);
    if (rc != 0 || cc != 0 || length < 1) {
      std::fprintf(stderr, "exchange %ld: result %d, completion code %02X: %s\n", i + 1, rc, cc,
                   ImbapiLastError());
      return 1;
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("addr=%02lX exchanges=%ld ms=%.0f per_second=%.0f\n", addr, count, ms,
              ms > 0 ? count * 1000.0 / ms : 0.0);
  return 0;
}
