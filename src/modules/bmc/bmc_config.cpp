#include "modules/bmc/component_rows.h"
#include "modules/bmc/components.h"
#include "modules/bmc/transfer_keys.h"

namespace Module::BMCConfig {
namespace {

constexpr SymbolRow kSymbols[] = {
    {"$/BMC/BASE_ADDRESS", "20"},  // templates overwrite it to address other controllers
    {"$/IPMI/APP_NET_FUNCTION", "06"},
    {"$/IPMI/GET_DEVICE_ID", "01"},
    {"$/IPMI/FIRMWARE_NET_FUNCTION", "08"},
    {"$/IPMI/FW_EXIT_XFER_MODE", "04"},
};

}  // namespace

BmcConfig::BmcConfig(SymbolTable& symbols, IPMIFilterDB&, TableDB&, IPMIPacketDB&, TemplateDB&) {
  AddSymbols(symbols, kSymbols);
  ApplyTransferKeys(symbols, false);
}

}  // namespace Module::BMCConfig
