#include "modules/module_table.h"

#include "core/x_director.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/update/bmc_update.h"
#include "modules/bmc/update/system_dib.h"
#include "modules/image/platform_update_module.h"
#include "platform/clock.h"

namespace Module {

void RegisterModules() {
  SDK::ModuleFactories f;
  f.file = Module::PlatformUpdate::MakePlatformUpdateModule;
  f.bmc = Module::BMCConfig::MakeBMCConfigModule;
  f.systemDib = Module::Update::MakeSystemDib;
  SDK::XDirectorImpl::CreateInstance()->SetModuleFactories(std::move(f));
}

SDK::System::UpdateRunner BmcUpdateRunner(Platform::BlockDevices& disks) {
  return [&disks](const QuorlHexFile_NS::QuorlHexFile& file) {
    Module::BMCConfig::BMCConfigModule module;
    Module::Update::BMCUpdate update(module, BMCConfig::CurrentPlatformFamily(), Platform::GetClock(), disks);
    update.Update(file);
    return update.getACCycleFlag();
  };
}

}  // namespace Module
