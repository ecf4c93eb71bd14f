#pragma once
// The driver layer: loads the IPMI driver library once per process, carries one request through
// it with a number of attempts, and selects the in-band interface it uses.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "modules/bmc/imb_api.h"
#include "modules/bmc/ipmi_transport.h"

namespace Module::BMCConfig {

// Where the library is looked for: the program's own folder, the folder in "sb_dll_dir", then
// the private folder an installed package keeps it in (kPrivateFolder, beside the program's).
struct DriverSearch {
  std::function<std::optional<std::string>()> programPath;
  std::function<std::optional<std::string>(const char*)> getEnv;
  static DriverSearch Process();
};

// The production transport: the driver library, loaded at run time.
class ImbDriver : public IpmiTransport {
 public:
  static constexpr const char* kLibraryName = "libimbapi.so";
  // Relative to the program's folder; the build sets it from the install layout.
  static const char* const kPrivateFolder;

  explicit ImbDriver(DriverSearch search);
  ~ImbDriver();
  ImbDriver(const ImbDriver&) = delete;
  ImbDriver& operator=(const ImbDriver&) = delete;

  // The process's driver.
  static ImbDriver& Process();

  // 0 once loaded (at once when it already is), else kDriverNotLoaded.
  uint32_t Initialize() override;
  bool SelectInterface(int number) override;
  void Release() override;
  std::string LastError() const override;

  bool Initialized() const override { return m_initialized; }
  const std::string& LoadedPath() const { return m_loadedPath; }

 private:
  int SendOnce(const IPMIRequest& request, int timeoutMs, uint8_t* data, int* count,
               uint8_t* completionCode) override;
  uint32_t Load();

  DriverSearch m_search;
  void* m_handle = nullptr;
  SendTimedImbpRequestFn m_send = nullptr;
  GetAsyncImbpMessageFn m_getAsync = nullptr;
  SelectInterfaceFn m_select = nullptr;
  ImbapiLastErrorFn m_lastError = nullptr;
  bool m_initialized = false;
  std::string m_loadedPath;
  int m_interface = kInterfaceKcs;  // the one last selected
};

}  // namespace Module::BMCConfig
