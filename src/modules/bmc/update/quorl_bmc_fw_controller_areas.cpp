// The firmware controller's work on a whole image: the areas in order, each programmed and
// checked, the verification pass, and the revision and platform checks against what the
// controller runs.
#include <algorithm>
#include <cstring>

#include "core/error_codes.h"
#include "core/error_mgr.h"
#include "core/hex_text.h"
#include "core/logger.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/transport_log.h"
#include "modules/bmc/update/quorl_bmc_fw_controller.h"
#include "platform/clock.h"

namespace Module::QuorlBMCFWController_NS {
namespace {

using QuorlHexFileParser_NS::ImageArea;

// One row per area, in the order the areas are written.
struct AreaRow {
  ImageArea area;
  const char* updateName;   // "Updating BootCode Area: \n"
  const char* missingName;  // "We cannot update boot area since ..."
  const char* verifyTitle;  // "Verifying Boot Code.\n"
  const char* verifyName;   // "Boot Area Verification Successful.\n"
};

constexpr AreaRow kAreas[] = {
    {ImageArea::kBoot, "BootCode", "boot", "Verifying Boot Code.\n", "Boot"},
    {ImageArea::kOpCode, "OpCode", "Opcode", "Verifying OpCode.\n", "OpCode"},
    {ImageArea::kPia, "PIA", "PIA", "Verifying PIA Area.\n", "PIA"},
    {ImageArea::kQvb, "QVB", "QVB", "Verifying QVB Area.\n", "QVB"},
};

bool Present(const QuorlHexFileParser& image, ImageArea area) {
  switch (area) {
    case ImageArea::kBoot: return image.isBootAreaPresent();
    case ImageArea::kOpCode: return image.isOpCodeAreaPresent();
    case ImageArea::kPia: return image.isPiaAreaPresent();
    case ImageArea::kQvb: return image.isQvbAreaPresent();
  }
  return false;
}

// First address and the address behind the last one.
void Bounds(const QuorlHexFileParser& image, ImageArea area, uint32_t& start, uint32_t& end) {
  switch (area) {
    case ImageArea::kBoot: start = image.getBootStartAddr(), end = image.getBootEndAddr(); break;
    case ImageArea::kOpCode: start = image.getOpCodeStartAddr(), end = image.getOpCodeEndAddr(); break;
    case ImageArea::kPia: start = image.getPiaStartAddr(), end = image.getPiaEndAddr(); break;
    case ImageArea::kQvb: start = image.getEfsStartAddr(), end = image.getEfsEndAddr(); break;
  }
  end += 1;
}

// An area the image declares but does not hold all of, or holds nothing of, is never written.
bool Writable(const QuorlHexFileParser& image, ImageArea area) {
  if (!Present(image, area) || image.isAreaTruncated(area)) return false;
  uint32_t start = 0, end = 0;
  Bounds(image, area, start, end);
  return start < end && end <= image.getRawHexDataVectorSize();
}

void Log(const std::string& text) {
  if (LOGGER::Logger::CreateInstance()->enabled == 1) XLOG(2, "%s", text.c_str());
}

}  // namespace

bool QuorlBMCFWController::selected(int index) const {
  switch (kAreas[index].area) {
    case ImageArea::kBoot: return m_plan.areas.boot;
    case ImageArea::kOpCode: return m_plan.areas.opCode;
    case ImageArea::kPia: return m_plan.areas.pia;
    case ImageArea::kQvb: return m_plan.areas.qvb3 && m_qvbStatus;
  }
  return false;
}

bool QuorlBMCFWController::checkArea(QuorlHexFileParser& image, int index, uint32_t blockSize) {
  const ImageArea area = kAreas[index].area;
  uint32_t start = 0, end = 0;
  Bounds(image, area, start, end);
  const uint8_t* data = image.getRawHexDataVector();
  if (row().readBackPiece && (area == ImageArea::kBoot || area == ImageArea::kOpCode)) {
    return verifyArea(start, end, row().readBackPiece, data + start, kAreas[index].updateName);
  }
  return verifyRange(0, start, end, blockSize, data, kAreas[index].updateName);
}

bool QuorlBMCFWController::updateArea(QuorlHexFileParser& image, int index) {
  const AreaRow& a = kAreas[index];
  show(std::string("Updating ") + a.updateName + " Area: \n");
  uint32_t start = 0, end = 0;
  Bounds(image, a.area, start, end);
  bool written;
  if (row().writing == Writing::kStagedBoot && a.area == ImageArea::kBoot) {
    written = updateStagingArea(FW_UPDATE_TYPE_STAGED, 0, start, end - 1, m_bufferSize,
                                image.getRawHexDataVector(), a.updateName);
  } else {
    const QuorlHexFileParser_NS::DibPlace dib = image.getDibPlace(a.area);
    written = updateRangeVersionLast(0, start, end, static_cast<uint32_t>(dib.address),
                                     static_cast<uint32_t>(dib.address + dib.size), m_bufferSize,
                                     image.getRawHexDataVector(), a.updateName);
  }
  // Checked even when the run is not asked to verify: a block the controller took wrongly must
  // never be reported as written.
  const bool ok = written && checkArea(image, index, kVerifyBlock);
  show(std::string(a.updateName) + (ok ? " Area Update Successful.\n" : " Area Update failed.\n"));
  return ok;
}

// The lines of the interface choice go where the transport's own do: the debug log.
void QuorlBMCFWController::chooseUsbInterface() {
  auto select = [this] { return m_module.SelectIPMIInterface(BMCConfig::kInterfaceUsb); };
  auto useUsb = [this] {
    show("Using USB Interface...\n");
    m_bufferSize = kUsbBufferSize;
    m_usbInterface = true;
  };
  auto usbLog = [](const std::string& line) { BMCConfig::TransportLog(line); };
  // Asked at once: the BMC usually has the interface up already. Only when it has not is it given
  // the time it may need to bring it up, and the retries after that.
  if (select()) {
    useUsb();
    usbLog("Found USB Interface in first try");
    return;
  }
  Platform::GetClock().SleepMs(10000);
  if (select()) {
    useUsb();
    usbLog("Found USB Interface in first try");
    return;
  }
  usbLog("Could not find USB Interface, will retry 3 times again");
  for (int retry = 0; retry < 3; ++retry) {
    usbLog("Retry Count is " + std::to_string(retry) + " ");
    Platform::GetClock().SleepMs(3000);
    usbLog("Lets Sleep for 3 Seconds");
    if (select()) {
      useUsb();
      usbLog("Found USB Interface while retrying.");
      return;
    }
  }
  usbLog("Could not find USB Interface even after 3 retries .. Lets give up now and use KCS");
  m_usbFallback = true;
  m_module.SelectIPMIInterface(BMCConfig::kInterfaceKcs);
  show("Could not Initialize USB Interface using KCS Interface...\n");
}

bool QuorlBMCFWController::updateController(QuorlHexFileParser& image) {
  show(std::string("\nProcessing ") + row().name + " FW Controller\n");
  bool result = true;
  for (int i = 0; i < 4; ++i) {
    if (!selected(i) || Writable(image, kAreas[i].area)) continue;
    if (Present(image, kAreas[i].area)) {
      Log(std::string(kAreas[i].updateName) + " area runs past the end of " + image.getFileName());
    }
    show(std::string("We cannot update ") + kAreas[i].missingName +
         " area since the file does not contain it.\n");
    result = false;
  }
  if (row().writing == Writing::kStagedBoot && m_plan.areas.boot && Writable(image, ImageArea::kBoot) &&
      !eraseStagingArea()) {
    show("ME Firmware Erase failed...\n");
    return false;
  }
  if (row().usbInterface && !m_plan.kcsOnly()) {
    show("Querying USB Interface ...\n");
    chooseUsbInterface();
  }
  // A signed image is handed over whole and checked by the BMC itself.
  if (row().signedImages && image.isSignedAreaPresent()) {
    return updateSignedImage(image) && result;
  }
  for (int i = 0; i < 4; ++i) {
    if (!selected(i) || !Writable(image, kAreas[i].area)) continue;
    if (!updateArea(image, i)) {
      result = false;
      break;  // a controller that took an area wrongly gets nothing more
    }
    if (kAreas[i].area == ImageArea::kBoot && m_plan.restartBoot) {
      if (!leaveTransferMode(true)) {
        restoreFirmwareConfiguration();
        Common::ThrowError(ErrorCode::kExitTransferMode);
      }
      if (!enterUpdate(BmcKey())) Common::ThrowError(ErrorCode::kEnterTransferMode);
      // Leaving went back to KCS; the blocks that follow are still of the USB size.
      if (m_usbInterface) m_module.SelectIPMIInterface(BMCConfig::kInterfaceUsb);
      show("After Boot Update Restart Successful.\n");
    }
  }
  return result;
}

bool QuorlBMCFWController::verifyController(QuorlHexFileParser& image) {
  bool result = true;
  for (int i = 0; i < 4; ++i) {
    if (!selected(i)) continue;
    const AreaRow& a = kAreas[i];
    if (!Writable(image, a.area)) {
      show(std::string("We cannot verify ") + a.missingName + " area since the file does not contain it.\n");
      result = false;
      continue;
    }
    show(a.verifyTitle);
    const bool ok = checkArea(image, i, kVerifyBlock);
    if (!ok) markFailure(FailureMark::kVerifyFailure);
    show(std::string(a.verifyName) + (ok ? " Area Verification Successful.\n" : " Area Verification failed.\n"));
    result = result && ok;
  }
  return result;
}

namespace {

// The first of the pairs in which system and file differ decides: true when the system's is the
// greater (a downgrade).
struct Number {
  uint32_t system, file;
  const char* message;
};

const char* FirstGreater(std::initializer_list<Number> numbers) {
  for (const Number& n : numbers) {
    if (n.system > n.file) return n.message;
    if (n.system < n.file) return nullptr;
  }
  return nullptr;
}

}  // namespace

bool QuorlBMCFWController::verifyRevision(QuorlHexFileParser& image) {
  if (!m_system) return true;  // nothing read back: nothing to compare
  const QuorlHexFileParser& sys = *m_system;
  const char* violation = nullptr;
  if (!violation && m_plan.areas.boot && sys.isBootAreaPresent() && image.isBootAreaPresent()) {
    violation = FirstGreater(
        {{sys.getBootMajor(), image.getBootMajor(), "System Boot Area Major Number is > HexFile Boot Area Major Number.\n"},
         {sys.getBootMinor(), image.getBootMinor(), "System Boot Area Minor Number is > HexFile Boot Area Minor Number.\n"},
         {sys.getBootVersion(), image.getBootVersion(), "System Boot Area Version Number is > HexFile Boot Area Version Number.\n"}});
  }
  if (!violation && m_plan.areas.opCode && sys.isOpCodeAreaPresent() && image.isOpCodeAreaPresent()) {
    violation = FirstGreater(
        {{sys.getOpCodeMajor(), image.getOpCodeMajor(), "System OpCode Area Major Number is > HexFile OpCode Area Major Number.\n"},
         {sys.getOpCodeMinor(), image.getOpCodeMinor(), "System OpCode Area Minor Number is > HexFile OpCode Area Minor Number.\n"},
         {sys.getOpCodeVersion(), image.getOpCodeVersion(), "System OpCode Area Version Number is > HexFile OpCode Area Version Number.\n"}});
  }
  if (!violation && m_plan.areas.pia && sys.isPiaAreaPresent() && image.isPiaAreaPresent()) {
    if (static_cast<int32_t>(sys.getPiaVersion()) < 0 || static_cast<int32_t>(image.getPiaVersion()) < 0) {
      violation = "piaVersion invalid.\n";
    } else {
      violation = FirstGreater(
          {{sys.getPiaVersion(), image.getPiaVersion(), "System PIA Version > HexFile PIA Version\n"},
           {sys.getPiaRevision(), image.getPiaRevision(), "System PIA Revision > HexFile PIA Version\n"},
           {sys.getPiaInstance(), image.getPiaInstance(), "System PIA Instance Version > HexFile PIA Instance Version\n"}});
    }
  }
  if (!violation && m_plan.areas.qvb3 && sys.isQvbAreaPresent() && image.isQvbAreaPresent()) {
    violation = FirstGreater(
        {{sys.getqvbMajor(), image.getqvbMajor(), "System QVB Area Major Number is > HexFile QVB Area Major Number.\n"},
         {sys.getqvbMinor(), image.getqvbMinor(), "System QVB Area Minor Number is > HexFile QVB Area Minor Number.\n"}});
  }
  if (violation) show(violation);
  return violation == nullptr;
}

bool QuorlBMCFWController::verifyPlatForm(QuorlHexFileParser& image) {
  if (row().platform == PlatformSource::kBootPlatform) return verifyBootPlatform(image);
  // A signed image carries no platform identity to compare: the BMC checks it itself, asked to
  // by the update options. An image without a PIA names no platform either.
  if (!image.isPiaAreaPresent() || image.isSignedAreaPresent()) return true;
  // The platform is the running firmware's PIA, read back from this controller; a flash without
  // one (blank, or never given a PIA) is platform group and id 0 and fits no image that has one.
  const bool running = m_system && m_system->isPiaAreaPresent();
  const uint16_t group = running ? m_system->getPiaPlatformGroup() : 0;
  const uint16_t id = running ? m_system->getPiaPlatformId() : 0;
  if (group != image.getPiaPlatformGroup()) {
    show("PlatFrom Group MisMatch!\n");
    return false;
  }
  if (id != image.getPiaPlatformId()) {
    show("PlatFrom Id MisMatch!\n");
    return false;
  }
  return true;
}

bool QuorlBMCFWController::verifyBootPlatform(QuorlHexFileParser& image) {
  if (!m_system || !m_system->isBootAreaPresent()) return true;
  if (m_system->getBootAreaDibPlatformName() != image.getBootAreaDibPlatformName()) {
    show("PlatFrom Id MisMatch!\n");
    return false;
  }
  return true;
}

}  // namespace Module::QuorlBMCFWController_NS
