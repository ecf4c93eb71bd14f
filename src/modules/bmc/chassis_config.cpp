#include "modules/bmc/component_rows.h"
#include "modules/bmc/components.h"

// The front panel is locked while a controller is in transfer mode. The value ("LOCK" or
// "UNLOCK") arrives as "$VALUE".
namespace Module::BMCConfig {
namespace {

constexpr SymbolRow kSymbols[] = {kBaseAddressSymbol};
constexpr TokenRow kFilters[] = {kCompletionCodeFilter};

constexpr TokenRow kPackets[] = {
    {"SET://BMC/CHASSIS/FRONT_PANEL_ENABLES", {"$/BMC/BASE_ADDRESS", "00", "00", "0A", "$ENABLES"}},
};

// Set Front Panel Enables: a set bit disables a button (power, reset, diagnostic, standby).
constexpr TablePair kEnables[] = {{"LOCK", "0F"}, {"UNLOCK", "00"}};
constexpr TableRow kTables[] = {
    {"SET://BMC/CHASSIS/FRONT_PANEL_ENABLES", kEnables},
};

constexpr InstrRow kFrontPanel[] = {
    {LookupTable, {"$VALUE", "SET://BMC/CHASSIS/FRONT_PANEL_ENABLES", "$ENABLES"}},
    {IPMI, {"SET://BMC/CHASSIS/FRONT_PANEL_ENABLES", "$BUFFER"}},
    {Filter, {"$BUFFER", "GET://BMC/COMPLETION_CODE", "$COMPLETION_CODE"}},
    {If, {"$COMPLETION_CODE", "==", "0"}},
    {Return, {"SUCCESS"}},
    {End, {}},
    {Copy, {"FAILURE", "$RESULT"}},
};

constexpr TemplateRow kTemplates[] = {
    {"SET://BMC/CHASSIS/FRONT_PANEL_ENABLES", kFrontPanel},
    {"SET://BMC/CHASSIS/FRONT_PANEL", kFrontPanel},
};

}  // namespace

ChassisConfig::ChassisConfig(SymbolTable& symbols, IPMIFilterDB& filters, TableDB& tables,
                             IPMIPacketDB& packets, TemplateDB& templates) {
  AddSymbols(symbols, kSymbols);
  AddFilters(filters, kFilters);
  AddPackets(packets, kPackets);
  AddTables(tables, kTables);
  AddTemplates(templates, kTemplates);
}

}  // namespace Module::BMCConfig
