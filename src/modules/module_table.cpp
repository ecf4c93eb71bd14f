/*
 * Registers the factories through which the director builds the file, BMC and system DIB modules,
 * and builds the update runner. Each factory and the runner copies the seams, so the platform
 * family is read when a module or update is made, not at registration.
 */
#include "modules/module_table.h"

#include <memory>

#include "core/x_director.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/update/bmc_update.h"
#include "modules/bmc/update/system_dib.h"
#include "modules/image/platform_update_module.h"

namespace Module {
namespace {

std::unique_ptr<BMCConfig::BMCConfigModule> BmcModule(const HostSeams& seams) {
  return std::make_unique<BMCConfig::BMCConfigModule>(0, seams.transport, seams.clock, seams.family());
}

}  // namespace

void RegisterModules(const HostSeams& seams) {
  SDK::ModuleFactories f;
  f.file = Module::PlatformUpdate::MakePlatformUpdateModule;
  f.bmc = [seams](const std::string&) { return BmcModule(seams); };
  // The system DIB query gets its own BMC module, built on each call, rather than one shared with
  // the bmc factory.
  f.systemDib = [seams](const std::string&) { return std::make_unique<Update::SystemDIB>(BmcModule(seams), seams.clock); };
  SDK::XDirectorImpl::CreateInstance()->SetModuleFactories(std::move(f));
}

SDK::System::UpdateRunner BmcUpdateRunner(const HostSeams& seams) {
  return [seams](const QuorlHexFile_NS::QuorlHexFile& file) {
    const BMCConfig::PlatformFamily family = seams.family();
    BMCConfig::BMCConfigModule module(0, seams.transport, seams.clock, family);
    // The update uses a module that lives only for this run, so the AC cycle flag is read before
    // both go out of scope.
    Update::BMCUpdate update(module, family, seams.clock, seams.disks);
    update.Update(file);
    return update.getACCycleFlag();
  };
}

}  // namespace Module
