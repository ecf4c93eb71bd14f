#pragma once
// The driver layer: loads the IPMI driver library once per process, carries one request through
// it with a number of attempts, and selects the in-band interface it uses.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

// Where the library is looked for: the program's own folder, then the folder in "sb_dll_dir".
struct DriverSearch {
  std::function<std::optional<std::string>()> programPath;
  std::function<std::optional<std::string>(const char*)> getEnv;
  static DriverSearch Process();
};

class ImbDriver {
 public:
  static constexpr const char* kLibraryName = "libimbapi.so";

  explicit ImbDriver(DriverSearch search);
  ~ImbDriver();
  ImbDriver(const ImbDriver&) = delete;
  ImbDriver& operator=(const ImbDriver&) = delete;

  // The process's driver.
  static ImbDriver& Process();

  // 0 once loaded (at once when it already is), else kDriverNotLoaded.
  uint32_t Initialize();
  // A driver status; response is an ImbResponseRecord's bytes.
  uint32_t Send(const IPMIRequest* request, uint8_t* response, int attempts);
  // True when the library now uses interface number (0 KCS, 1 USB).
  bool SelectInterface(int number);
  void Release();

  bool Initialized() const { return m_initialized; }
  const std::string& LoadedPath() const { return m_loadedPath; }

 private:
  uint32_t Load();
  std::string LibraryReason() const;

  DriverSearch m_search;
  void* m_handle = nullptr;
  SendTimedImbpRequestFn m_send = nullptr;
  GetAsyncImbpMessageFn m_getAsync = nullptr;
  SelectInterfaceFn m_select = nullptr;
  ImbapiLastErrorFn m_lastError = nullptr;
  bool m_initialized = false;
  std::string m_loadedPath;
};

// The driver layer's operations on the process's driver.
uint32_t InitializeDriver();
uint32_t SendDriverRequest(const IPMIRequest* request, uint8_t* response, int attempts);
bool SelectDriverInterface(int number);
void ReleaseDriver();

}  // namespace Module::BMCConfig
