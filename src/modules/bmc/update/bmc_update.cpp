#include "modules/bmc/update/bmc_update.h"

#include "core/error_codes.h"
#include "core/error_mgr.h"
#include "core/image_identity.h"
#include "core/logger.h"
#include "core/result_status.h"
#include "core/update_callback.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/update/area_bounds_check.h"
#include "modules/bmc/update/classic_route.h"
#include "modules/bmc/update/next_gen_route.h"
#include "modules/bmc/update/signed_image_route.h"
#include "platform/block_devices.h"
#include "platform/clock.h"

namespace Module::Update {
namespace {

using namespace QuorlHexFile_NS;
using QuorlBMCFWController_NS::ControllerKindRow;
using QuorlBMCFWController_NS::PlatformSource;
using QuorlBMCFWController_NS::Probe;
using QuorlBMCFWController_NS::QuorlBMCFWController;
using QuorlHexFileParser_NS::QuorlHexFileParser;

void Log(const std::string& text) {
  if (LOGGER::Logger::CreateInstance()->enabled == 1) XLOG(2, "%s", text.c_str());
}

}  // namespace

BMCUpdate::BMCUpdate(BMCConfig::BMCConfigModule& module, BMCConfig::PlatformFamily family,
                     Platform::Clock& clock, Platform::BlockDevices& disks)
    : m_module(module), m_family(family), m_clock(clock), m_disks(disks) {}

BMCUpdate::~BMCUpdate() = default;

int BMCUpdate::Update(const QuorlHexFile& file) {
  try {
    Process(file);
    doUpdate();
  } catch (const ResultStatus&) {
    if (m_guard && m_guard->entered()) m_guard->LeaveQuietly();
    throw;
  }
  return 0;
}

// Phase 3: the controller at its address, present and answering.
void BMCUpdate::ChooseTarget() {
  auto make = [&](uint8_t address) {
    m_plan.address = address;
    m_controller = std::make_unique<QuorlBMCFWController>(m_module, m_plan, m_clock);
  };
  const ControllerKindRow& row = Row();
  auto present = [&] {
    switch (row.probe) {
      case Probe::kNone: return true;
      case Probe::kInventory: return m_controller->getInventoryFromDevice();
      case Probe::kLcpVersion: return m_controller->probeLCP();
    }
    return false;
  };
  make(m_plan.address);
  if (!present()) {
    if (!m_plan.alternateAddress) Common::ThrowError(row.notPresentCode);
    make(m_plan.alternateAddress);
    if (!present()) Common::ThrowError(row.notPresentCode);
  }
  if (m_family == BMCConfig::PlatformFamily::kOldest) {
    m_controller->setFrontPanelQuery("/BMC/CHASSIS/FRONT_PANEL");
  }
  m_guard = std::make_unique<ModeGuard>(m_controller->transferMode(true));
}

// Phase 2: the image, with every file fault as its own code, and the controller it names; both
// are known before any controller is asked anything.
void BMCUpdate::LoadImage() {
  if (!m_image) {
    m_image = std::make_shared<QuorlHexFileParser>();
    m_image->Init(m_plan.fileName, m_plan.binary);
  }
  const std::string why = m_plan.fileName + ": " + m_image->getLoadDiagnostic();
  if (m_image->isFileOpenError()) Common::ThrowError(ErrorCode::kFileNotFound, why);
  if (m_image->isFileReadError()) Common::ThrowError(ErrorCode::kFileRead, why);
  if (m_image->isStartLinearRecordSeen()) Common::ThrowError(ErrorCode::kStartLinearRecord, why);
  if (m_image->isStartSegmentRecordSeen()) Common::ThrowError(ErrorCode::kStartSegmentRecord, why);
  if (m_image->isUnknownRecordTypeSeen()) Common::ThrowError(ErrorCode::kUnknownRecordType, why);
  if (m_image->isDataBeforeExtendedLinearAddress()) {
    Common::ThrowError(ErrorCode::kDataBeforeExtendedLinear, why);
  }
  if (!m_image->isHexFileLoaded()) {
    Log("Given Hex/Bin File is Corrupted. If it is Bin file, make sure you supplied BIN flag. ");
    Common::ThrowError(ErrorCode::kCorruptFile, why);
  }
  const std::string mismatch =
      IdentityMismatch(m_plan.kind, m_image->getBootAreaDibAcronym(), m_image->getBootCodePrimaryAddr(),
                       m_image->getBootCodeSecondaryAddr(), m_image->isSignedAreaPresent());
  if (!mismatch.empty()) {
    if (m_plan.callback) m_plan.callback->notify(UpdateCallBackBase::kMessage, mismatch, 0, 0);
    Log(m_plan.fileName + ": " + mismatch);
    Common::ThrowError(ErrorCode::kCorruptFile, m_plan.fileName + ": " + mismatch);
  }
}

// Phase 4: the image fits the target, its areas are there, its platform and revision are right.
void BMCUpdate::CheckImageAndTarget() {
  QuorlBMCFWController& c = *m_controller;
  QuorlHexFileParser& image = *m_image;
  const Areas& areas = m_plan.areas;
  const ControllerKindRow& row = Row();
  if (row.hasAddInModule && (areas.opCode || areas.qvb3)) {
    const bool module = c.probeQVB3();
    // The op code takes the add-in module's area along when both are there.
    if (areas.opCode && module && image.isQvbAreaPresent()) c.addQvbArea();
    if (areas.qvb3 && !module) {
      Log("QVB Verify/Update: the add-in module is not present");
      Common::ThrowError(ErrorCode::kQvbNotPresent);
    }
  }
  // Areas go by their DIBs' bounds; a signed or next-generation image goes whole, checked by the
  // BMC itself.
  const bool whole = image.isSignedAreaPresent() || NextGeneration();
  if (!whole) {
    const std::string why = ImplausibleAreas(image, {areas.boot, areas.opCode, areas.pia, c.writesQvbArea()});
    if (!why.empty()) {
      Log(image.getFileName() + ": " + why);
      Common::ThrowError(ErrorCode::kCorruptFile, image.getFileName() + ": " + why);
    }
  }
  if (row.presenceQuery && !c.answers(row.presenceQuery)) Common::ThrowError(row.notPresentCode);
  if ((areas.opCode && (row.refusedAreas & QuorlBMCFWController_NS::kAreaOpCode)) ||
      (areas.pia && (row.refusedAreas & QuorlBMCFWController_NS::kAreaPia))) {
    Common::ThrowError(row.refusedAreasCode);
  }
  if (m_family != BMCConfig::PlatformFamily::kNextGeneration) {
    if (!c.getInventoryFromDevice()) Common::ThrowError(ErrorCode::kGetVersionError);
    if (areas.pia && image.isPiaAreaPresent() && static_cast<int32_t>(image.getPiaVersion()) < 0) {
      Common::ThrowError(ErrorCode::kUnknownPiaHeader);
    }
  }
  if (row.checksBeforeWriting) {
    EnterTransferMode();
    CheckRunningFirmware();
  }
}

// The image against the firmware the controller runs: its DIBs read back, its platform, and
// unless down revision is allowed its versions.
void BMCUpdate::CheckRunningFirmware() {
  QuorlBMCFWController& c = *m_controller;
  if (!ReadRunningFirmware()) m_guard->Fail(ErrorCode::kLoadFirmwareConfiguration);
  if (m_plan.platformCheck) {
    // A platform read from the Boot DIB cannot be checked on a flash that holds none.
    if (Row().platform == PlatformSource::kBootPlatform &&
        (!c.systemImage() || !c.systemImage()->isBootAreaPresent())) {
      m_guard->Fail(ErrorCode::kUnknownBootDib);
    }
    if (!c.verifyPlatForm(*m_image)) m_guard->Fail(ErrorCode::kPlatformCheck);
  }
  if (!m_plan.downRevision && !c.verifyRevision(*m_image)) m_guard->Fail(ErrorCode::kDownRevision);
}

// The checks against the running firmware need its DIBs only: they are read where the image
// puts them (a few requests), and the whole flash only when they are not there.
bool BMCUpdate::ReadRunningFirmware() {
  QuorlBMCFWController& c = *m_controller;
  const QuorlHexFileParser& image = *m_image;
  auto address = [](bool present, uint32_t start) { return present && start < 0x80000000u ? start : 0u; };
  if (c.upLoadOptimizedDibFromSystem(
          image.isBootAreaPresent(), image.isOpCodeAreaPresent(), image.isPiaAreaPresent(),
          image.isQvbAreaPresent(), address(image.isBootAreaPresent(), image.getBootStartAddr()),
          address(image.isOpCodeAreaPresent(), image.getOpCodeStartAddr()),
          address(image.isPiaAreaPresent(), image.getPiaStartAddr()),
          address(image.isQvbAreaPresent(), image.getEfsStartAddr()))) {
    return true;
  }
  return c.upLoadFromSystem();
}

void BMCUpdate::EnterTransferMode() {
  if (!m_controller->enterUpdate(QuorlBMCFWController::BmcKey())) {
    Common::ThrowError(m_controller->modeUnread() ? ErrorCode::kGetModeError : ErrorCode::kEnterTransferMode);
  }
  m_guard->Entered();
}

void BMCUpdate::LeaveTransferMode() {
  if (!m_guard->entered()) return;
  m_guard->Leave();
  if (m_controller->frontPanelLeftLocked()) Common::ThrowError(ErrorCode::kFrontPanelLock);
}

void BMCUpdate::Process(const QuorlHexFile& file) {
  m_plan = DecodeRequest(file);
  m_image = file.image && file.image->getFileName() == m_plan.fileName ? file.image : nullptr;
  LoadImage();
  ChooseTarget();
  // The read-back of the running firmware covers what this image covers.
  m_controller->setFlashExtent(m_image->getUsedLength());
  CheckImageAndTarget();
}

// Phases 5 and 6: enter, write, leave.
void BMCUpdate::WriteAreas() {
  QuorlBMCFWController& c = *m_controller;
  if (!Row().checksBeforeWriting) {
    EnterTransferMode();
    // A signed image carries no platform identity and not every area's version: the BMC checks
    // both itself, told by the update options.
    if (!m_plan.inTransferMode && (m_plan.platformCheck || !m_plan.downRevision) &&
        !m_image->isSignedAreaPresent()) {
      CheckRunningFirmware();
    }
  }
  // A signed image goes whole, checked by the BMC itself; any other area by area.
  bool written;
  if (Row().signedImages && m_image->isSignedAreaPresent()) {
    SignedImageRoute route(c);
    written = route.Write(*m_image);
    m_acCycle = route.acCycle();
  } else {
    written = ClassicRoute(c, *m_guard).Write(*m_image);
  }
  if (!written) {
    // The marks say what went wrong; without one, a refused downgrade is the likely cause.
    const uint16_t code =
        m_controller->failures().Code(m_plan.downRevision ? ErrorCode::kUpdateFailed : ErrorCode::kDowngradeNotAllowed);
    if (m_guard->entered()) {
      try {
        c.restoreFirmwareConfiguration();
      } catch (const ResultStatus&) {
      }
    }
    m_guard->Fail(code);
  }
  LeaveTransferMode();
}

// Phase 7: transfer mode again, every chosen area compared, transfer mode left.
void BMCUpdate::VerificationPass() {
  if (!m_guard->entered()) EnterTransferMode();  // an HSC verified without writing is still in it
  const bool verified = ClassicRoute(*m_controller, *m_guard).Verify(*m_image);
  LeaveTransferMode();
  if (!verified) Common::ThrowError(m_controller->failures().Code(ErrorCode::kVerifyFailure));
}

int BMCUpdate::doUpdate() {
  if (!m_controller || !m_image) Common::ThrowError(ErrorCode::kInvalidParameters, "no update prepared");
  if (m_plan.writes()) {
    if (NextGeneration()) {
      // The newest family takes the whole image itself: over its USB disk, or KCS when forced.
      NextGenRoute route(*m_controller, m_disks);
      route.Update(*m_image, m_plan.kcsOnly());
      m_acCycle = route.acCycle();
      return 0;
    }
    WriteAreas();
  }
  if (m_plan.verifies()) VerificationPass();
  return 0;
}

}  // namespace Module::Update
