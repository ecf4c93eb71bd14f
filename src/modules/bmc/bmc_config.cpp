#include "modules/bmc/component_rows.h"
#include "modules/bmc/components.h"
#include "modules/bmc/transfer_keys.h"

namespace Module::BMCConfig {
namespace {

// The symbols every template may take for granted; the components that use them add them too.
constexpr SymbolRow kSymbols[] = {kBaseAddressSymbol, kAppNetFnSymbol, kGetDeviceIdSymbol,
                                  kFirmwareNetFnSymbol, kExitTransferSymbol};

}  // namespace

BmcConfig::BmcConfig(SymbolTable& symbols, IPMIFilterDB&, TableDB&, IPMIPacketDB&, TemplateDB&) {
  AddSymbols(symbols, kSymbols);
  ApplyTransferKeys(symbols, false);
}

}  // namespace Module::BMCConfig
