#include "modules/bmc/update/bmc_update.h"

#include <mutex>

#include "core/error_codes.h"
#include "core/error_mgr.h"
#include "core/logger.h"
#include "core/result_status.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/update/area_bounds_check.h"
#include "modules/bmc/update/transfer_mode_guard.h"

namespace Module::Update {
namespace {

using namespace QuorlHexFile_NS;
using QuorlBMCFWController_NS::FailureMark;
using QuorlBMCFWController_NS::QuorlBMCFWController;
using QuorlHexFileParser_NS::QuorlHexFileParser;

std::mutex g_routeGuard;
BMCUpdate::NextGenerationRoute g_nextGeneration;

void Log(const std::string& text) {
  if (LOGGER::Logger::CreateInstance()->enabled == 1) XLOG(2, "%s", text.c_str());
}

// The marks in the order they are turned into codes.
struct MarkCode {
  FailureMark mark;
  uint16_t code;
};
constexpr MarkCode kMarkCodes[] = {
    {FailureMark::kAllocation, ErrorCode::kAllocation},
    {FailureMark::kByteMismatch, ErrorCode::kVerifyByteMismatch},
    {FailureMark::kRangeChecksum, ErrorCode::kRangeChecksum},
    {FailureMark::kVerifyFailure, ErrorCode::kVerifyFailure},
    {FailureMark::kReadError, ErrorCode::kReadError},
    {FailureMark::kWriteError, ErrorCode::kWriteError},
    {FailureMark::kControllerBusy, ErrorCode::kControllerBusy},
    {FailureMark::kCrcMismatch, ErrorCode::kCrcMismatch},
    {FailureMark::kForbiddenByPolicy, ErrorCode::kForbiddenByPolicy},
    {FailureMark::kSetSegment, ErrorCode::kSetSegmentFailure},
};

}  // namespace

bool BMCUpdate::s_hscInXferMode = false;

UpdateRequest::UpdateRequest(const QuorlHexFile& f)
    : file(f),
      fourthOperation(f.options & kOptFourthOperation),
      platformCheck(!(f.options & kOptNoPlatformCheck)),
      downRevision(!(f.options & kOptNoDownRevision)),
      boot(f.options & kOptBootBlock),
      opCode(f.options & kOptOpCode),
      pia(f.options & kOptPia),
      qvb3(f.options & kOptQvb3),
      area8000(f.options & kOptArea8000),
      primary(f.options & kOptPrimary),
      secondary(f.options & kOptSecondary),
      // Update only clears update-and-verify.
      updateAndVerify((f.options & kOptUpdateAndVerify) && !(f.options & kOptUpdateOnly)),
      verifyOnly(f.options & kOptVerifyOnly),
      updateOnly(f.options & kOptUpdateOnly),
      binary(f.options & kOptBinary),
      stepWise(f.options & kOptStepWise),
      inTransferMode(f.options & kOptInTransferMode),
      restore(f.options & kOptRestore),
      fullRestore(f.options & kOptFullRestore),
      invalidSetting(f.options & kOptInvalidSetting) {}

BMCUpdate::BMCUpdate(BMCConfig::BMCConfigModule& module)
    : BMCUpdate(module, BMCConfig::CurrentPlatformFamily()) {}

BMCUpdate::BMCUpdate(BMCConfig::BMCConfigModule& module, BMCConfig::PlatformFamily family)
    : m_module(module), m_family(family) {}

BMCUpdate::~BMCUpdate() = default;

void BMCUpdate::SetNextGenerationRoute(NextGenerationRoute route) {
  std::lock_guard<std::mutex> hold(g_routeGuard);
  g_nextGeneration = std::move(route);
}

int BMCUpdate::Update(const QuorlHexFile& file) {
  try {
    Process(file);
    if (!m_done) doUpdate(file);
  } catch (const ResultStatus&) {
    if (m_guard && m_guard->armed()) m_guard->LeaveQuietly();
    if (s_hscInXferMode) ExitHscFromXferMode();
    throw;
  }
  return 0;
}

void BMCUpdate::ExitHscFromXferMode() {
  if (!s_hscInXferMode) return;
  if (m_controller) {
    try {
      m_controller->exitHSCUpdate();
    } catch (const ResultStatus&) {
    }
  }
  s_hscInXferMode = false;
}

uint16_t BMCUpdate::RecordedFailure(uint16_t fallback) const {
  for (const MarkCode& m : kMarkCodes) {
    if (m_controller && m_controller->hasFailure(m.mark)) return m.code;
  }
  return fallback;
}

// Phase 1: the option word holds one operation, one controller, and areas to work on.
void BMCUpdate::CheckOptions(const UpdateRequest& rq) {
  if (rq.invalidSetting) Common::ThrowError(ErrorCode::kInvalidSetting);
  const int operations = rq.fourthOperation + rq.updateAndVerify + rq.verifyOnly + rq.updateOnly;
  if (operations != 1) Common::ThrowError(ErrorCode::kInvalidParameters, "one operation");
  if (rq.stepWise && !rq.writes()) Common::ThrowError(ErrorCode::kInvalidParameters, "step-wise");
  if (!rq.fourthOperation) {
    if (rq.primary == rq.secondary) Common::ThrowError(ErrorCode::kInvalidParameters, "controller");
    if (rq.secondary && m_kind == QUORL_FW_BMC) Common::ThrowError(ErrorCode::kInvalidQuery);
  }
  const bool areas = rq.boot || rq.opCode || rq.pia || rq.qvb3 || rq.area8000;
  if (rq.writes() && !areas) Common::ThrowError(ErrorCode::kNoAreasToUpdate);
  if (rq.verifyOnly && !areas) Common::ThrowError(ErrorCode::kNoAreasToVerify);
}

// Phase 2: the controller at its address, present and answering.
void BMCUpdate::ChooseTarget(const UpdateRequest& rq) {
  const QuorlHexFile& f = rq.file;
  auto make = [&](uint8_t address) {
    m_address = address;
    m_controller = std::make_unique<QuorlBMCFWController>(m_module, address, m_kind);
    m_controller->setCallBackClass(f.callback);
  };
  auto given = [&](uint8_t fallback) { return f.addressGiven ? f.ipmbAddress : fallback; };
  switch (m_kind) {
    case QUORL_FW_ME:
      make(given(0x2C));
      if (!m_controller->getInventoryFromDevice()) Common::ThrowError(ErrorCode::kMeNotPresent);
      break;
    case QUORL_FW_LCP:
      make(given(0x22));
      if (!m_controller->probeLCP()) Common::ThrowError(ErrorCode::kLcpNotPresent);
      break;
    case QUORL_FW_HSC:
      make(given(0xC0));
      if (!m_controller->probeHSC()) {
        if (f.addressGiven) Common::ThrowError(ErrorCode::kHscNotPresent);
        make(0xC2);
        if (!m_controller->probeHSC()) Common::ThrowError(ErrorCode::kHscNotPresent);
      }
      break;
    default:
      make(0x20);
      break;
  }
  m_controller->setBufferSize(f.transferSize);
  m_controller->setRestartBoot(f.restartBoot);
  m_controller->setForceUpdate(f.forceUpdate);
  m_controller->setPlatFormCheck(rq.platformCheck);
  m_controller->setDownRevision(rq.downRevision);
  m_controller->setPrimaryControllerUpdate(rq.primary);
  m_controller->setSecondaryControllerUpdate(rq.secondary);
  m_controller->setVerifyOnlyFlag(rq.verifyOnly);
  m_controller->setRestoreConfiguration(rq.restore);
  m_controller->setFullRestoreConfiguration(rq.fullRestore);
  if (m_family == BMCConfig::PlatformFamily::kOldest) {
    m_controller->setFrontPanelQuery("/BMC/CHASSIS/FRONT_PANEL");
  }
  m_guard = std::make_unique<TransferModeGuard>(*m_controller,
                                                m_kind == QUORL_FW_HSC ? &s_hscInXferMode : nullptr);
}

// Phase 3: the image, with every file fault as its own code.
void BMCUpdate::LoadImage(const UpdateRequest& rq) {
  m_image = std::make_unique<QuorlHexFileParser>();
  m_image->Init(rq.file.fileName, rq.binary);
  const std::string why = rq.file.fileName + ": " + m_image->getLoadDiagnostic();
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
  // The read-back of the running firmware covers what this image covers.
  m_controller->setFlashExtent(m_image->getUsedLength());
}

// Phase 4: the image fits the target, its areas are there, its platform and revision are right.
void BMCUpdate::CheckImageAndTarget(const UpdateRequest& rq) {
  QuorlBMCFWController& c = *m_controller;
  QuorlHexFileParser& image = *m_image;
  c.setBootAreaUpdate(rq.boot);
  c.setOpCodeAreaUpdate(rq.opCode);
  c.setPiaAreaUpdate(rq.pia);
  c.setQvbAreaUpdate(rq.qvb3);
  if (m_kind == QUORL_FW_BMC && (rq.opCode || rq.qvb3)) {
    const bool module = c.probeQVB3();
    if (rq.opCode && module && image.isQvbAreaPresent()) c.setQvbAreaUpdate(true);
    if (rq.qvb3 && !module) {
      Log("QVB Verify/Update: the add-in module is not present");
      Common::ThrowError(ErrorCode::kQvbNotPresent);
    }
  }
  // Areas go by their DIBs' bounds; a signed or next-generation image goes whole, checked by the
  // BMC itself.
  const bool whole = image.isSignedAreaPresent() || c.getBySegment() ||
                     (m_family == BMCConfig::PlatformFamily::kNextGeneration && m_kind == QUORL_FW_BMC);
  if (!whole) {
    const std::string why = ImplausibleAreas(
        image, {rq.boot, rq.opCode, rq.pia, c.getQvbAreaUpdate() && c.getQvbStatus()});
    if (!why.empty()) {
      Log(image.getFileName() + ": " + why);
      Common::ThrowError(ErrorCode::kCorruptFile, image.getFileName() + ": " + why);
    }
  }
  // An image for another kind of controller is never written into this one.
  if (!c.imageIsFor(image)) {
    c.show("Update File is not compatible with the platform.\n");
    Common::ThrowError(ErrorCode::kPlatformCheck, image.getFileName());
  }
  if (rq.platformCheck && m_kind != QUORL_FW_HSC && !c.verifyPlatForm(image)) {
    Common::ThrowError(ErrorCode::kPlatformCheck);
  }
  if (m_kind == QUORL_FW_HSC) {
    if (!c.isHSCPresent()) Common::ThrowError(ErrorCode::kHscNotPresent);
    if (rq.opCode || rq.pia) Common::ThrowError(ErrorCode::kHscHasNoPiaOrOpCode);
  }
  if (m_kind == QUORL_FW_LCP && rq.pia) Common::ThrowError(ErrorCode::kLcpHasNoPia);
  if (m_family != BMCConfig::PlatformFamily::kNextGeneration) {
    if (!c.getInventoryFromDevice()) Common::ThrowError(ErrorCode::kGetVersionError);
    if (rq.pia && image.isPiaAreaPresent() && static_cast<int32_t>(image.getPiaVersion()) < 0) {
      Common::ThrowError(ErrorCode::kUnknownPiaHeader);
    }
  }
  if (m_kind == QUORL_FW_HSC) {
    EnterTransferMode();
    if (!ReadRunningFirmware()) m_guard->Fail(ErrorCode::kLoadFirmwareConfiguration);
    if (rq.platformCheck) {
      // The platform of an HSC is its Boot DIB's: one that holds none cannot be checked.
      if (!c.systemImage() || !c.systemImage()->isBootAreaPresent()) {
        m_guard->Fail(ErrorCode::kUnknownBootDib);
      }
      if (!c.verifyPlatFormforHSC(image)) m_guard->Fail(ErrorCode::kPlatformCheck);
    }
    if (!rq.downRevision && !c.verifyRevision(image)) m_guard->Fail(ErrorCode::kDownRevision);
  }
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
    Common::ThrowError(m_controller->hasFailure(FailureMark::kModeError) ? ErrorCode::kGetModeError
                                                                         : ErrorCode::kEnterTransferMode);
  }
  m_guard->Armed();
}

void BMCUpdate::Process(const QuorlHexFile& file) {
  m_kind = file.controller >= QUORL_FW_BMC && file.controller <= QUORL_FW_ME ? file.controller
                                                                             : QUORL_FW_BMC;
  m_done = false;
  const UpdateRequest rq(file);
  CheckOptions(rq);
  ChooseTarget(rq);
  LoadImage(rq);
  CheckImageAndTarget(rq);
}

// Phases 5 and 6: enter, write, leave.
void BMCUpdate::WriteAreas(const UpdateRequest& rq) {
  QuorlBMCFWController& c = *m_controller;
  if (m_kind != QUORL_FW_HSC) EnterTransferMode();
  // A signed image carries no platform identity and not every area's version: the BMC checks
  // both itself, told by the update options.
  if (!m_skipWrites && !rq.inTransferMode && (rq.platformCheck || !rq.downRevision) &&
      m_kind != QUORL_FW_HSC && !m_image->isSignedAreaPresent()) {
    if (!ReadRunningFirmware()) m_guard->Fail(ErrorCode::kLoadFirmwareConfiguration);
    if (rq.platformCheck && m_kind == QUORL_FW_BMC && !c.verifyPlatForm(*m_image)) {
      m_guard->Fail(ErrorCode::kPlatformCheck);
    }
    if (!rq.downRevision && !c.verifyRevision(*m_image)) m_guard->Fail(ErrorCode::kDownRevision);
  }
  if (!c.updateController(*m_image, rq.updateOnly, rq.kcsOnly(), m_skipWrites)) {
    // The marks say what went wrong; without one, a refused downgrade is the likely cause.
    const uint16_t code =
        RecordedFailure(rq.downRevision ? ErrorCode::kUpdateFailed : ErrorCode::kDowngradeNotAllowed);
    if (m_guard->armed()) {
      try {
        c.restoreFirmwareConfiguration();
      } catch (const ResultStatus&) {
      }
    }
    m_guard->Fail(code);
  }
  m_guard->Leave();
}

// Phase 7: transfer mode again, every chosen area compared, transfer mode left.
void BMCUpdate::VerificationPass() {
  if (!m_guard->armed()) EnterTransferMode();  // an HSC verified without writing is still in it
  const bool verified = m_controller->verifyController(*m_image);
  m_guard->Leave();
  if (!verified) Common::ThrowError(RecordedFailure(ErrorCode::kVerifyFailure));
}

int BMCUpdate::doUpdate(const QuorlHexFile& file) {
  const UpdateRequest rq(file);
  if (!m_controller || !m_image) Common::ThrowError(ErrorCode::kInvalidParameters, "no update prepared");
  const bool writes = rq.writes() || (rq.verifyOnly && m_skipWrites);
  if (writes) {
    if (m_family == BMCConfig::PlatformFamily::kNextGeneration && m_kind == QUORL_FW_BMC) {
      NextGenerationRoute route;
      {
        std::lock_guard<std::mutex> hold(g_routeGuard);
        route = g_nextGeneration;
      }
      if (!route) {
        Log("next-generation update route is not available");
        Common::ThrowError(ErrorCode::kUpdateFailed, "next-generation update route is not available");
      }
      m_controller->setInterfaceChoice(rq.file.transferSize < 0xFFFF, false);
      if (route(*m_controller, *m_image, rq.kcsOnly())) {
        m_acCycle = m_controller->hasFailure(FailureMark::kAcCycleRequired);
        return 0;
      }
    }
    WriteAreas(rq);
  }
  if ((rq.updateAndVerify || rq.verifyOnly) && !m_skipWrites) VerificationPass();
  m_acCycle = m_controller->hasFailure(FailureMark::kAcCycleRequired);
  return 0;
}

}  // namespace Module::Update
