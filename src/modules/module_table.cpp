#include "modules/module_table.h"

#include "core/x_director.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/image/platform_update_module.h"

namespace Module {

void RegisterModules() {
  SDK::ModuleFactories f;
  f.file = Module::PlatformUpdate::MakePlatformUpdateModule;
  f.bmc = Module::BMCConfig::MakeBMCConfigModule;
  // Still to come: f.systemDib.
  SDK::XDirectorImpl::CreateInstance()->SetModuleFactories(std::move(f));
}

}  // namespace Module
