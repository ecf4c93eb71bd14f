// The driver library's entry points. The link is chosen once, from the environment:
//   BEXMOND_IPMI      unset or a device path: the Linux IPMI device; "vm:HOST:PORT" or
//                     "vm:unix:PATH": a BMC speaking the VM serial protocol.
//   BEXMOND_IPMI_USB  "vm:..." endpoint standing for the BMC's USB interface (interface 1).
//   BEXMOND_IPMI_TIMEOUT_MS  replaces the caller's time-out per request (positive milliseconds).
//   BEXMOND_IPMI_STATS  set: at exit, the exchanges made and the time spent in them go to stderr
//                       ("imbapi: exchanges=N exchange_ms=M"), for the QEMU test's figures.
//   BEXMOND_IPMI_RECORD FILE: each request is appended to FILE as one line, "TIMEOUT_MS RSSA
//                       NETFN LUN CMD DATA..." (bytes in hexadecimal), for the QEMU test's
//                       replay of the same requests.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "kernel_link.h"
#include "modules/bmc/imb_api.h"
#include "vm_link.h"

namespace {

using Imbapi::Link;
using Imbapi::LinkResult;
using Module::BMCConfig::ImbRequest;

constexpr int kKcs = 0;
constexpr int kUsb = 1;
const char kVmPrefix[] = "vm:";

struct Driver {
  std::mutex mutex;
  bool configured = false;
  std::unique_ptr<Link> links[2];
  std::string unavailable[2];  // why an interface has no link
  int selected = kKcs;
  int timeoutOverrideMs = 0;
  std::string lastError;
  std::FILE* record = nullptr;
  uint64_t exchanges = 0;
  std::chrono::steady_clock::duration exchangeTime{};

  ~Driver() {
    if (record) std::fclose(record);
    if (exchanges == 0 || !std::getenv("BEXMOND_IPMI_STATS")) return;
    std::fprintf(stderr, "imbapi: exchanges=%llu exchange_ms=%lld\n",
                 static_cast<unsigned long long>(exchanges),
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(exchangeTime).count()));
  }

  std::unique_ptr<Link> MakeVmLink(const std::string& endpoint, size_t maxRequestData, std::string& why) {
    std::unique_ptr<Imbapi::ByteStream> stream = Imbapi::MakeSocketStream(endpoint, why);
    if (!stream) return nullptr;
    return std::make_unique<Imbapi::VmLink>(std::move(stream), Imbapi::SteadyLinkClock(), maxRequestData);
  }

  void Configure() {
    if (configured) return;
    configured = true;
    const char* link = std::getenv("BEXMOND_IPMI");
    const std::string kcs = link ? link : "";
    if (kcs.rfind(kVmPrefix, 0) == 0) {
      links[kKcs] = MakeVmLink(kcs.substr(std::strlen(kVmPrefix)), Imbapi::VmLink::kKcsRequestData,
                               unavailable[kKcs]);
    } else {
      links[kKcs] = std::make_unique<Imbapi::KernelLink>(kcs);
    }
    const char* usbEnv = std::getenv("BEXMOND_IPMI_USB");
    const std::string usb = usbEnv ? usbEnv : "";
    if (usb.rfind(kVmPrefix, 0) == 0) {
      links[kUsb] = MakeVmLink(usb.substr(std::strlen(kVmPrefix)), Imbapi::VmLink::kUsbRequestData,
                               unavailable[kUsb]);
    } else {
      unavailable[kUsb] = usb.empty()
          ? "no USB interface: the IPMI device has none, and BEXMOND_IPMI_USB is not set"
          : "BEXMOND_IPMI_USB must be a vm: endpoint";
    }
    if (const char* path = std::getenv("BEXMOND_IPMI_RECORD")) record = std::fopen(path, "a");
    if (const char* t = std::getenv("BEXMOND_IPMI_TIMEOUT_MS")) {
      const long ms = std::strtol(t, nullptr, 10);
      if (ms > 0 && ms <= 600000) timeoutOverrideMs = static_cast<int>(ms);
    }
  }
};

Driver& TheDriver() {
  static Driver driver;
  return driver;
}

}  // namespace

#define IMBAPI_EXPORT extern "C" __attribute__((visibility("default")))

IMBAPI_EXPORT int SendTimedImbpRequest(ImbRequest* request, int timeoutMs, uint8_t* responseData,
                                       int* responseDataLength, uint8_t* completionCode) {
  Driver& d = TheDriver();
  std::lock_guard<std::mutex> guard(d.mutex);
  d.Configure();
  if (!request || !responseData || !responseDataLength || !completionCode ||
      request->dataLength < 0 || (request->dataLength > 0 && !request->data)) {
    d.lastError = "bad request record";
    return static_cast<int>(LinkResult::Malformed);
  }
  Link* link = d.links[d.selected].get();
  if (!link) {
    d.lastError = d.unavailable[d.selected];
    return static_cast<int>(LinkResult::OpenFailed);
  }
  Imbapi::LinkRequest req;
  req.rsSa = request->rsSa;
  req.netFn = request->netFn;
  req.lun = request->rsLun;
  req.cmd = request->cmdType;
  if (request->dataLength > 0) req.data.assign(request->data, request->data + request->dataLength);
  const int effectiveMs = d.timeoutOverrideMs > 0 ? d.timeoutOverrideMs : timeoutMs;
  if (d.record) {
    std::fprintf(d.record, "%d %02X %02X %02X %02X", effectiveMs, req.rsSa, req.netFn, req.lun, req.cmd);
    for (uint8_t b : req.data) std::fprintf(d.record, " %02X", b);
    std::fputc('\n', d.record);
  }
  Imbapi::LinkResponse rsp;
  const auto started = std::chrono::steady_clock::now();
  const LinkResult result =
      link->Exchange(req, rsp, effectiveMs);
  d.exchangeTime += std::chrono::steady_clock::now() - started;
  ++d.exchanges;
  if (result != LinkResult::Ok) {
    d.lastError = link->LastError();
    return static_cast<int>(result);
  }
  if (rsp.data.size() > static_cast<size_t>(Module::BMCConfig::kImbResponseDataMax)) {
    d.lastError = "answer longer than the response buffer";
    return static_cast<int>(LinkResult::Truncated);
  }
  if (!rsp.data.empty()) std::memcpy(responseData, rsp.data.data(), rsp.data.size());
  *responseDataLength = static_cast<int>(rsp.data.size());
  *completionCode = rsp.completionCode;
  return 0;
}

// The program never asks for asynchronous messages; there are none to give.
IMBAPI_EXPORT int GetAsyncImbpMessage(uint8_t*, uint32_t* messageLength, uint32_t, uint32_t*,
                                      uint32_t) {
  if (messageLength) *messageLength = 0;
  return 1;
}

IMBAPI_EXPORT int SelectInterface(int interfaceNumber) {
  Driver& d = TheDriver();
  std::lock_guard<std::mutex> guard(d.mutex);
  d.Configure();
  if (interfaceNumber != kKcs && interfaceNumber != kUsb) {
    d.lastError = "no interface " + std::to_string(interfaceNumber);
    return 0;
  }
  Link* link = d.links[interfaceNumber].get();
  if (!link) {
    d.lastError = d.unavailable[interfaceNumber];
    return 0;
  }
  if (!link->Open()) {
    d.lastError = link->LastError();
    return 0;
  }
  d.selected = interfaceNumber;
  return 1;
}

IMBAPI_EXPORT const char* ImbapiLastError() {
  Driver& d = TheDriver();
  std::lock_guard<std::mutex> guard(d.mutex);
  return d.lastError.c_str();
}
