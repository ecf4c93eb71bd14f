#include "modules/bmc/component_rows.h"
#include "modules/bmc/components.h"

// A controller's mode. The subscript of "/BMC/CONTROLLER[n]" is the controller's IPMB address
// in decimal (32 is the BMC at 20h, 192 the HSC at C0h, 44 the ME at 2Ch), so the templates turn
// it into the hexadecimal address the packets carry.
namespace Module::BMCConfig {
namespace {

constexpr SymbolRow kSymbols[] = {kBaseAddressSymbol, kAppNetFnSymbol, kGetDeviceIdSymbol,
                                  kFirmwareNetFnSymbol, kExitTransferSymbol};
constexpr TokenRow kFilters[] = {kCompletionCodeFilter, {"GET://BMC/INFO/MODE", {"3"}}};

constexpr TokenRow kPackets[] = {
    kDeviceIdPacket,
    {"SET://BMC/CONTROLLER/ENTERFWXFERMODE",
     {"$CONTROLLER_NUMBER", "$/IPMI/FIRMWARE_NET_FUNCTION", "00", "00",
      "$/IPMI/FIRMWARE_SECRET_KEY"}},
    {"SET://BMC/CONTROLLER/EXITFWXFERMODE",
     {"$CONTROLLER_NUMBER", "$/IPMI/FIRMWARE_NET_FUNCTION", "00", "$/IPMI/FW_EXIT_XFER_MODE"}},
};

constexpr TablePair kModeNames[] = {{"0", "OPERATIONAL"}, {"1", "TRANSFER"}};
constexpr TableRow kTables[] = {
    {"GET://BMC/CONTROLLER/MODE", kModeNames},
};

// Get Device ID to the controller; bit 7 of the firmware revision (response position 3) is set
// in transfer mode. "ERROR" when the controller does not answer with completion code 0.
constexpr InstrRow kGetMode[] = {
    {Map, {"$CONTROLLER_NUMBER", "DEC2HEX", "$/BMC/BASE_ADDRESS"}},
    {IPMI_Without_Throw, {"GET://BMC/INFO/DEVICE_ID", "$RESULT"}},
    {Filter, {"$RESULT", "GET://BMC/COMPLETION_CODE", "$COMPLETION_CODE"}},
    {If, {"$COMPLETION_CODE", "==", "0"}},
    {Filter, {"$RESULT", "GET://BMC/INFO/MODE", "$MODE_BYTE"}},
    {Map, {"$MODE_BYTE", "MASK", "80", "$DATA"}},
    {Map, {"$DATA", "RIGHT_SHIFT", "7", "$DATA"}},
    {LookupTable, {"$DATA", "GET://BMC/CONTROLLER/MODE", "$RESULT"}},
    {Return, {"$RESULT"}},
    {End, {}},
    {Copy, {"ERROR", "$RESULT"}},
};

// Parameter "$MODE": "TRANSFER" or "OPERATIONAL". The ME (44) is switched by its resets, every
// other controller by the transfer-mode commands; then the mode is polled. The result is the
// poll's "TRUE" or "FALSE", or "ERROR" for another mode.
constexpr InstrRow kSetMode[] = {
    {Copy, {"$CONTROLLER_NUMBER", "$CONTROLLER_NUMBER_IN_DEC"}},
    {FormatString, {"GET://BMC/CONTROLLER[", "$CONTROLLER_NUMBER_IN_DEC", "]/MODE", "$QUERY"}},
    {Map, {"$CONTROLLER_NUMBER_IN_DEC", "DEC2HEX", "$CONTROLLER_NUMBER"}},
    {Copy, {"$/IPMI/FW_TRANSFER_KEY", "$/IPMI/FIRMWARE_SECRET_KEY"}},
    {Map, {"$/IPMI/FIRMWARE_SECRET_KEY", "STR2HEX", "$/IPMI/FIRMWARE_SECRET_KEY"}},
    {If, {"$MODE", "==", "TRANSFER"}},
    {If, {"$CONTROLLER_NUMBER_IN_DEC", "==", "44"}},
    {IPMI, {"SET://BMC/FIRMWARE/RESETME", "$RESULT"}},
    {End, {}},
    {If, {"$CONTROLLER_NUMBER_IN_DEC", "!=", "44"}},
    {IPMI, {"SET://BMC/CONTROLLER/ENTERFWXFERMODE", "$RESULT"}},
    {End, {}},
    {Poll, {"$QUERY", "TRANSFER", "1", "5", "$RESULT"}},
    {Return, {"$RESULT"}},
    {End, {}},
    {If, {"$MODE", "==", "OPERATIONAL"}},
    {If, {"$CONTROLLER_NUMBER_IN_DEC", "==", "44"}},
    {IPMI, {"SET://BMC/FIRMWARE/COLDRESETME", "$RESULT"}},
    {End, {}},
    {If, {"$CONTROLLER_NUMBER_IN_DEC", "!=", "44"}},
    {IPMI, {"SET://BMC/CONTROLLER/EXITFWXFERMODE", "$RESULT"}},
    {End, {}},
    {Poll, {"$QUERY", "OPERATIONAL", "3", "20", "$RESULT"}},
    {Return, {"$RESULT"}},
    {End, {}},
    {Copy, {"ERROR", "$RESULT"}},
};

constexpr TemplateRow kTemplates[] = {
    {"GET://BMC/CONTROLLER[]/MODE", kGetMode},
    {"SET://BMC/CONTROLLER[]/MODE", kSetMode},
};

}  // namespace

ControllerConfig::ControllerConfig(SymbolTable& symbols, IPMIFilterDB& filters, TableDB& tables,
                                   IPMIPacketDB& packets, TemplateDB& templates) {
  AddSymbols(symbols, kSymbols);
  AddFilters(filters, kFilters);
  AddPackets(packets, kPackets);
  AddTables(tables, kTables);
  AddTemplates(templates, kTemplates);
}

}  // namespace Module::BMCConfig
