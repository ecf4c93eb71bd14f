#pragma once
// The process-wide in-band IPMI sender: selects the interface, sends with retries under the
// transport lock, and hands back the completion code and data.
#include <cstdint>

namespace Module::BMCConfig {

class IpmiTransport;

class BMCController {
 public:
  // Creates the sender, and loads the driver, on first call. Throws 1274 when the driver cannot
  // be loaded; the next call tries again.
  static BMCController* GetInstance();

  // response (at least 256 bytes) receives the completion code then the data; responseLength
  // the data count plus 1. A non-zero completion code is the caller's to judge; no response, or
  // completion code D6h, throws 1026.
  void SendIPMI(uint8_t rsSa, uint8_t command, uint8_t netFn, uint8_t lun, int interface,
                const uint8_t* data, uint32_t dataLength, uint8_t* response,
                uint32_t* responseLength);

  ~BMCController();
  BMCController(const BMCController&) = delete;
  BMCController& operator=(const BMCController&) = delete;

 private:
  BMCController();
  // The process's transport, initialised; a transport installed since the last send starts
  // with no interface selected.
  IpmiTransport& Transport();
  void SelectIPMBInterface(IpmiTransport& transport, int interface);

  IpmiTransport* m_transport = nullptr;
  // Interface last asked for; a USB request that fell back to KCS still counts as USB.
  int m_selectedInterface = -1;
};

}  // namespace Module::BMCConfig
