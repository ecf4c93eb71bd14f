#include "modules/module_table.h"

#include "core/x_director.h"
#include "modules/image/platform_update_module.h"

namespace Module {

void RegisterModules() {
  SDK::ModuleFactories f;
  f.file = Module::PlatformUpdate::MakePlatformUpdateModule;
  // Still to come: f.bmc, f.systemDib.
  SDK::XDirectorImpl::CreateInstance()->SetModuleFactories(std::move(f));
}

}  // namespace Module
