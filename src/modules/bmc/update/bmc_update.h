#pragma once
// One firmware update request carried out, in the phases it always runs in: request decoded
// into its plan, target chosen and probed, image loaded and checked, transfer mode entered,
// areas written, transfer mode left, verification pass. Every way out of a phase that entered
// transfer mode leaves it (ModeGuard).
#include <cstdint>
#include <memory>

#include "core/quorl_hex_file.h"
#include "modules/bmc/platform_family.h"
#include "modules/bmc/update/mode_guard.h"
#include "modules/bmc/update/quorl_bmc_fw_controller.h"
#include "modules/bmc/update/update_plan.h"

namespace Module::BMCConfig {
class BMCConfigModule;
}
namespace Platform {
class BlockDevices;
class Clock;
}

namespace Module::Update {

class BMCUpdate {
 public:
  // Every exchange goes through module's transport, every wait through clock; family decides the
  // route; the next-generation route looks for the BMC's USB disk among disks.
  BMCUpdate(BMCConfig::BMCConfigModule& module, BMCConfig::PlatformFamily family, Platform::Clock& clock,
            Platform::BlockDevices& disks);
  ~BMCUpdate();

  // Process, then doUpdate; a failure passes on once the controller was taken out of transfer
  // mode. Returns 0.
  int Update(const QuorlHexFile_NS::QuorlHexFile& file);
  // Decodes the request and prepares the run: target, image, checks.
  void Process(const QuorlHexFile_NS::QuorlHexFile& file);
  // The transfer of the prepared run.
  int doUpdate();

  // An AC power cycle finishes the update.
  bool getACCycleFlag() const { return m_acCycle; }
  QuorlBMCFWController_NS::QuorlBMCFWController* controller() { return m_controller.get(); }

 private:
  void ChooseTarget();
  void LoadImage();
  void CheckImageAndTarget();
  void CheckRunningFirmware();
  const QuorlBMCFWController_NS::ControllerKindRow& Row() const {
    return QuorlBMCFWController_NS::KindRow(m_plan.kind);
  }
  // The whole image goes through the BMC's next-generation update.
  bool NextGeneration() const {
    return Row().nextGeneration && m_family == BMCConfig::PlatformFamily::kNextGeneration;
  }
  void EnterTransferMode();
  // Leaves transfer mode: a failed leave throws 1237 or 1124, a front panel left locked 1245.
  void LeaveTransferMode();
  bool ReadRunningFirmware();
  void WriteAreas();
  void VerificationPass();

  BMCConfig::BMCConfigModule& m_module;
  BMCConfig::PlatformFamily m_family;
  Platform::Clock& m_clock;
  Platform::BlockDevices& m_disks;
  UpdatePlan m_plan;
  std::unique_ptr<QuorlBMCFWController_NS::QuorlBMCFWController> m_controller;
  // Shared with the front end that loaded it for its version lines.
  std::shared_ptr<QuorlHexFileParser_NS::QuorlHexFileParser> m_image;
  // Leaves transfer mode on every way out, from the phase that entered it on.
  std::unique_ptr<ModeGuard> m_guard;
  bool m_acCycle = false;
};

}  // namespace Module::Update
