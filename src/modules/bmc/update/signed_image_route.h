#pragma once
// The signed-image update of a BMC: the image's update options, the image programmed over its
// whole range (on the USB interface when the run has it, the options always on KCS), then the
// BMC's own status run, which says whether it took the image.
#include "modules/bmc/update/quorl_bmc_fw_controller.h"

namespace Module::Update {

class SignedImageRoute {
 public:
  explicit SignedImageRoute(QuorlBMCFWController_NS::QuorlBMCFWController& controller);

  // True when the BMC took the image and every chosen area was in it; a refusal by policy is
  // recorded as such.
  bool Write(QuorlHexFileParser_NS::QuorlHexFileParser& image);
  // The BMC said an AC power cycle finishes the update.
  bool acCycle() const { return m_acCycle; }

 private:
  bool SendOptions(const uint8_t (&options)[4]);
  // Each read waits its second first; false when the status cannot be read.
  bool ReadStatus(uint8_t& status, uint8_t& progress);
  bool RunStatus();

  QuorlBMCFWController_NS::QuorlBMCFWController& m_c;
  bool m_acCycle = false;
};

}  // namespace Module::Update
