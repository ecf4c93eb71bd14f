#include "modules/bmc/update/classic_route.h"

#include <algorithm>

#include "core/error_codes.h"
#include "core/error_mgr.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/update/usb_interface_choice.h"

namespace Module::Update {
namespace {

using QuorlBMCFWController_NS::QuorlBMCFWController;
using QuorlBMCFWController_NS::Writing;
using QuorlHexFileParser_NS::ImageArea;
using QuorlHexFileParser_NS::QuorlHexFileParser;

}  // namespace

ClassicRoute::ClassicRoute(QuorlBMCFWController& controller, ModeGuard& transfer)
    : m_c(controller), m_transfer(transfer) {}

bool ClassicRoute::CheckArea(QuorlHexFileParser& image, const AreaRow& a) {
  uint32_t start = 0, end = 0;
  AreaBounds(image, a.area, start, end);
  return CheckRange(image, a, start, end);
}

bool ClassicRoute::CheckRange(QuorlHexFileParser& image, const AreaRow& a, uint32_t start, uint32_t end) {
  const uint8_t* data = image.getRawHexDataVector();
  const uint16_t piece = m_c.kindRow().readBackPiece;
  if (piece && (a.area == ImageArea::kBoot || a.area == ImageArea::kOpCode)) {
    return m_c.verifyArea(start, end, piece, data + start, a.updateName);
  }
  return m_c.verifyRange(0, start, end, QuorlBMCFWController::kVerifyBlock, data, a.updateName);
}

bool ClassicRoute::WriteArea(QuorlHexFileParser& image, const AreaRow& a) {
  m_c.show(std::string("Updating ") + a.updateName + " Area: \n");
  uint32_t start = 0, end = 0;
  AreaBounds(image, a.area, start, end);
  bool written;
  uint32_t checkFrom = start, checkTo = end;
  if (m_c.kindRow().writing == Writing::kStagedBoot && a.area == ImageArea::kBoot) {
    written = m_c.updateStagingArea(QuorlBMCFWController_NS::FW_UPDATE_TYPE_STAGED, 0, start, end - 1,
                                    m_c.getTransferBufferSize(), image.getRawHexDataVector(), a.updateName);
  } else {
    const QuorlHexFileParser_NS::DibPlace dib = image.getDibPlace(a.area);
    written = m_c.updateRangeVersionLast(0, start, end, static_cast<uint32_t>(dib.address),
                                         static_cast<uint32_t>(dib.address + dib.size),
                                         m_c.getTransferBufferSize(), image.getRawHexDataVector(), a.updateName);
    // The rest was checked before the information block went in: what is left to check is the
    // check block (or blocks) holding it.
    const uint32_t from = std::clamp(static_cast<uint32_t>(dib.address), start, end);
    const uint32_t to = std::clamp(static_cast<uint32_t>(dib.address + dib.size), from, end);
    if (from < to) {
      constexpr uint32_t kBlock = QuorlBMCFWController::kVerifyBlock;
      checkFrom = start + (from - start) / kBlock * kBlock;
      checkTo = std::min(end, start + (to - start + kBlock - 1) / kBlock * kBlock);
    }
  }
  // Checked even when the run is not asked to verify: a block the controller took wrongly must
  // never be reported as written.
  const bool ok = written && CheckRange(image, a, checkFrom, checkTo);
  m_c.show(std::string(a.updateName) + (ok ? " Area Update Successful.\n" : " Area Update failed.\n"));
  return ok;
}

void ClassicRoute::RestartAfterBoot() {
  // The run's own leave: the guard knows the mode is left, so nothing leaves it a second time.
  // Whether or not the mode could be read, a restart that does not get out is 1124.
  if (!m_transfer.LeaveQuietly()) Common::ThrowError(ErrorCode::kExitTransferMode);
  // A refused enter took the controller out again itself.
  if (!m_c.enterUpdate(QuorlBMCFWController::BmcKey())) Common::ThrowError(ErrorCode::kEnterTransferMode);
  m_transfer.Entered();
  // Leaving went back to KCS; the blocks that follow are still of the USB size.
  if (m_c.usbInterface()) m_c.module().SelectIPMIInterface(BMCConfig::kInterfaceUsb);
  m_c.show("After Boot Update Restart Successful.\n");
}

bool ClassicRoute::Write(QuorlHexFileParser& image) {
  bool result = AnnounceAreas(m_c, image);
  if (m_c.kindRow().writing == Writing::kStagedBoot && m_c.plan().areas.boot &&
      AreaWritable(image, ImageArea::kBoot) && !m_c.eraseStagingArea()) {
    m_c.show("ME Firmware Erase failed...\n");
    return false;
  }
  TakeUsbInterfaceIfAny(m_c);
  for (const AreaRow& a : kAreaRows) {
    if (!AreaSelected(m_c, a.area) || !AreaWritable(image, a.area)) continue;
    if (!WriteArea(image, a)) return false;
    if (a.area == ImageArea::kBoot && m_c.plan().restartBoot) RestartAfterBoot();
  }
  return result;
}

bool ClassicRoute::Verify(QuorlHexFileParser& image) {
  bool result = true;
  for (const AreaRow& a : kAreaRows) {
    if (!AreaSelected(m_c, a.area)) continue;
    if (!AreaWritable(image, a.area)) {
      m_c.show(std::string("We cannot verify ") + a.missingName + " area since the file does not contain it.\n");
      result = false;
      continue;
    }
    m_c.show(a.verifyTitle);
    const bool ok = CheckArea(image, a);
    if (!ok) m_c.markFailure(QuorlBMCFWController_NS::FailureMark::kVerifyFailure);
    m_c.show(std::string(a.verifyName) + (ok ? " Area Verification Successful.\n" : " Area Verification failed.\n"));
    result = result && ok;
  }
  return result;
}

}  // namespace Module::Update
