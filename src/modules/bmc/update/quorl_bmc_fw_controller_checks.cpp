// The checks of an image against the firmware a controller runs, read back from its flash:
// the versions area by area, and the platform.
#include <initializer_list>

#include "modules/bmc/update/quorl_bmc_fw_controller.h"

namespace Module::QuorlBMCFWController_NS {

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
