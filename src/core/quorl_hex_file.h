#pragma once
// The update request the BMC update front end builds and SDK::System::Update hands on.
#include <cstdint>
#include <string>

namespace QuorlHexFile_NS {

enum QuorlFwController : int32_t { QUORL_FW_BMC = 1, QUORL_FW_HSC = 2, QUORL_FW_LCP = 3, QUORL_FW_ME = 4 };

struct QuorlHexFile {
  std::string fileName;
  uint8_t ipmbAddress = 0x20;
  QuorlFwController controller = QUORL_FW_BMC;
  uint32_t options = 0;          // option word, bit values as the update front end defines them
  uint16_t transferSize = 0xFFFF;  // "interface selector": 128 forces KCS
};

}  // namespace QuorlHexFile_NS
