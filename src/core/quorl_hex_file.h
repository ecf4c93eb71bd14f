#pragma once
// The update request the BMC update front end builds and SDK::System::Update hands on.
#include <cstdint>
#include <memory>
#include <string>

class UpdateCallBackBase;

namespace Module::QuorlHexFileParser_NS {
class QuorlHexFileParser;
}

namespace QuorlHexFile_NS {

enum QuorlFwController : int32_t { QUORL_FW_BMC = 1, QUORL_FW_HSC = 2, QUORL_FW_LCP = 3, QUORL_FW_ME = 4 };

struct QuorlHexFile {
  std::string fileName;
  uint8_t ipmbAddress = 0x20;
  QuorlFwController controller = QUORL_FW_BMC;
  uint32_t options = 0;          // option word, bit values as the update front end defines them
  uint16_t transferSize = 0xFFFF;  // "interface selector": 128 forces KCS
  bool restartBoot = false;        // leave and re-enter transfer mode after a boot-area update
  bool forceUpdate = false;        // take the controller whatever its mode
  UpdateCallBackBase* callback = nullptr;  // messages and progress; may be absent
  // The file as this run already loaded it (as binary exactly when kOptBinary is set), whatever
  // the outcome of that load: the update takes it instead of reading the file again, so it
  // writes what the operator was shown. Null: the update loads the file itself.
  std::shared_ptr<Module::QuorlHexFileParser_NS::QuorlHexFileParser> image;
};

// Option word bits.
enum : uint32_t {
  kOptFourthOperation = 0x1,
  kOptNoPlatformCheck = 0x2,
  kOptNoDownRevision = 0x4,
  kOptBootBlock = 0x8,
  kOptOpCode = 0x10,
  kOptPia = 0x20,
  kOptPrimary = 0x40,
  kOptSecondary = 0x80,
  kOptUpdateAndVerify = 0x100,
  kOptVerifyOnly = 0x200,
  kOptReserved400 = 0x400,
  kOptInvalidSetting = 0x800,
  kOptUpdateOnly = 0x1000,
  kOptBinary = 0x2000,
  kOptQvb3 = 0x4000,
  kOptArea8000 = 0x8000,
  kOptStepWise = 0x10000,
  kOptInTransferMode = 0x20000,
  kOptRestore = 0x100000,
  kOptFullRestore = 0x200000,
};

}  // namespace QuorlHexFile_NS
