#pragma once
// The classic route of every kind: transfer mode entered by the update, then the chosen areas
// in order, each programmed by segment and offset in blocks of the controller's buffer (32 KiB
// on the BMC's USB interface) or, where the kind stages its boot area, through the staged-area
// commands, and each checked at once; and the verification pass, which compares the chosen
// areas without writing.
#include "modules/bmc/update/mode_guard.h"
#include "modules/bmc/update/quorl_bmc_fw_controller.h"
#include "modules/bmc/update/update_areas.h"

namespace Module::Update {

class ClassicRoute {
 public:
  // transfer: the run's transfer mode, entered before Write or Verify.
  ClassicRoute(QuorlBMCFWController_NS::QuorlBMCFWController& controller, ModeGuard& transfer);

  // True when every chosen area was in the image, written and checked; a controller that took
  // an area wrongly gets nothing more. A restart after the boot area leaves through transfer:
  // a failed leave is repaired as the pair says and throws 1124 (even when the mode could not
  // be read); a refused enter throws 1123, the mode left.
  bool Write(QuorlHexFileParser_NS::QuorlHexFileParser& image);
  // True when every chosen area is in the image and matches the controller's.
  bool Verify(QuorlHexFileParser_NS::QuorlHexFileParser& image);

 private:
  bool WriteArea(QuorlHexFileParser_NS::QuorlHexFileParser& image, const AreaRow& a);
  // The area compared with what the controller holds (read-back or range checksums).
  bool CheckArea(QuorlHexFileParser_NS::QuorlHexFileParser& image, const AreaRow& a);
  // The same for [start, end) of the area.
  bool CheckRange(QuorlHexFileParser_NS::QuorlHexFileParser& image, const AreaRow& a, uint32_t start, uint32_t end);
  // Transfer mode left and entered again after the boot area.
  void RestartAfterBoot();

  QuorlBMCFWController_NS::QuorlBMCFWController& m_c;
  ModeGuard& m_transfer;
};

}  // namespace Module::Update
