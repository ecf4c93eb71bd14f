#include "modules/module_table.h"

#include "core/x_director.h"

namespace Module {

void RegisterModules() {
  SDK::ModuleFactories f;
  // Filled as the modules arrive: f.file, f.bmc, f.systemDib.
  SDK::XDirectorImpl::CreateInstance()->SetModuleFactories(std::move(f));
}

}  // namespace Module
