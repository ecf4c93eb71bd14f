#include "modules/bmc/component_rows.h"
#include "modules/bmc/components.h"

// "/BMC/INFO" and the running versions of the controllers, all read from Get Device ID.
//
// Get Device ID response list (position 0 is the completion code, as IPMIResponse counts):
//   1      device id (the BMC answers 21h)
//   2      device revision
//   3      firmware revision 1: op-code major in bits 0-6; bit 7 set in transfer mode
//   4      firmware revision 2: op-code minor
//   5      IPMI version (low nibble major, high nibble minor)
//   6      additional device support
//   7-9    manufacturer id, low byte first
//   10-11  product id, low byte first
//   12     auxiliary revision 1: boot-block major
//   13     auxiliary revision 2: boot-block minor
//   14     auxiliary revision 3: PIA revision (ME: third boot version number)
//   15     auxiliary revision 4: PIA instance (ME: fourth boot version number)
// Versions are printed as the file inventory prints them: two lower-case hexadecimal digits per
// number ("01.0c"). The op code has no build number on the wire, so its running version is major
// and minor only. The BMC's boot-area version keeps the digits as the response gives them
// (upper case), as its template has always done.
namespace Module::BMCConfig {
namespace {

constexpr TokenRow kPackets[] = {
    kDeviceIdPacket,
    {"GET://BMC/CONTROLLER/FIRMWARE_VERSION",
     {"$ADDRESS", "$/IPMI/APP_NET_FUNCTION", "00", "$/IPMI/GET_DEVICE_ID"}},
};

// The remote-management add-in module answers Get Device ID at its own IPMB address.
constexpr SymbolRow kSymbols[] = {kBaseAddressSymbol, kAppNetFnSymbol, kGetDeviceIdSymbol,
                                  {"$/BMC/ADDIN_ADDRESS", "28"}};

constexpr TokenRow kFilters[] = {
    kCompletionCodeFilter,
    {"GET://BMC/INFO/ID", {"1"}},
    {"GET://BMC/INFO/MODE", {"3"}},
    {"GET://BMC/INFO/OPCODE_MAJOR", {"3"}},
    {"GET://BMC/INFO/OPCODE_MINOR", {"4"}},
    {"GET://BMC/INFO/IPMIVERSION", {"5"}},
    {"GET://BMC/INFO/PRODUCT_LOW", {"10"}},
    {"GET://BMC/INFO/PRODUCT_HIGH", {"11"}},
    {"GET://BMC/INFO/BOOT_MAJOR", {"12"}},
    {"GET://BMC/INFO/BOOT_MINOR", {"13"}},
    {"GET://BMC/INFO/PIA_MAJOR", {"14"}},
    {"GET://BMC/INFO/PIA_MINOR", {"15"}},
};

constexpr TablePair kCompletionCodes[] = {
    {"0", "SUCCESS"},      {"CC", "FAILURE"},    {"C1", "INVALID_COMMAND"},
    {"C2", "COMMAND_INVALID_FOR_GIVEN_LUN"},     {"C3", "TIMEOUT"},
    {"C0", "NODE_BUSY"},   {"FF", "UNSPECIFIED_ERROR"},
    {"C4", "FAILURE"},     {"C5", "FAILURE"},
};
constexpr TablePair kModes[] = {{"0", "OPER_MODE"}, {"1", "XFER_MODE"}};
constexpr TableRow kTables[] = {
    {"GET://BMC/COMPLETION_CODE", kCompletionCodes},
    {"GET://BMC/INFO/MODE", kModes},
};

// A caller may aim a template at another controller with the parameter "TARGET" (its IPMB
// address in hexadecimal).
#define BEXMOND_TARGET_PRELUDE(address_symbol)  \
  {If, {"$TARGET", "!=", ""}},                  \
  {Copy, {"$TARGET", address_symbol}},          \
  {End, {}}

// Sends Get Device ID and fails with the completion code's name unless it is 0.
#define BEXMOND_DEVICE_ID(packet)                                          \
  {IPMI, {packet, "$BUFFER"}},                                             \
  {IPMIResponse, {"$BUFFER", "GET://BMC/COMPLETION_CODE", "$RESPONSE"}},  \
  {If, {"$RESPONSE", "!=", "0"}},                                          \
  {Throw, {"$RESPONSE"}},                                                  \
  {End, {}}

// One response byte as two lower-case digits ("ERROR" when the answer is too short for it).
#define BEXMOND_BYTE(filter, mask, symbol)                 \
  {IPMIResponse, {"$BUFFER", filter, symbol}},             \
  {Map, {symbol, "MASK", mask, symbol}},                   \
  {Prepend, {symbol, "0", "2", symbol}}

// A version whose bytes the answer did not carry has no value: a short answer must never read
// as a version.
#define BEXMOND_NULL_IF_MISSING(a, b)                                     \
  {If, {a, "==", "ERROR", "OR", b, "==", "ERROR"}},                      \
  {Return, {":NULL"}},                                                    \
  {End, {}}

constexpr InstrRow kInfo[] = {
    BEXMOND_DEVICE_ID("GET://BMC/INFO/DEVICE_ID"),
    {IPMIResponse, {"$BUFFER", "GET://BMC/INFO/ID", "$BMC_DEVICE_ID"}},
    {Copy, {":NULL", "$APPEND"}},
    {Append, {"VERSION", "ID", "MODE", "IPMIVERSION", "PRODUCTID", "OP_AREA_VERSION",
              "PIA_AREA_VERSION", "$APPEND"}},
    {If, {"$BMC_DEVICE_ID", "==", "21"}},
    {Append, {"BOOT_AREA_VERSION", "$APPEND"}},
    {End, {}},
    // The LCP's versions are not listed: behind a kernel that bridges by itself an absent LCP
    // costs seconds per request, and the BMC's inventory has no use for them.
    {Return, {"$APPEND"}},
};

constexpr InstrRow kBootAreaVersion[] = {
    {IPMI, {"GET://BMC/INFO/DEVICE_ID", "$BUFFER"}},
    {IPMIResponse, {"$BUFFER", "GET://BMC/COMPLETION_CODE", "$RESPONSE"}},
    {If, {"$RESPONSE", "==", "0"}},
    {IPMIResponse, {"$BUFFER", "GET://BMC/INFO/ID", "$BMC_DEVICE_ID"}},
    {If, {"$BMC_DEVICE_ID", "!=", "21"}},
    {Return, {":NULL"}},
    {End, {}},
    {IPMIResponse, {"$BUFFER", "GET://BMC/INFO/BOOT_MAJOR", "$BOOT_MAJOR"}},
    {IPMIResponse, {"$BUFFER", "GET://BMC/INFO/BOOT_MINOR", "$BOOT_MINOR"}},
    {Prepend, {"$BOOT_MAJOR", "0", "2", "$BOOT_MAJOR"}},
    {Prepend, {"$BOOT_MINOR", "0", "2", "$BOOT_MINOR"}},
    BEXMOND_NULL_IF_MISSING("$BOOT_MAJOR", "$BOOT_MINOR"),
    {FormatString, {"$BOOT_MAJOR", ".", "$BOOT_MINOR", "$RESULT"}},
    {Return, {"$RESULT"}},
    {End, {}},
    {Copy, {"0.0", "$RESULT"}},
};

constexpr InstrRow kOpVersion[] = {
    BEXMOND_DEVICE_ID("GET://BMC/INFO/DEVICE_ID"),
    BEXMOND_BYTE("GET://BMC/INFO/OPCODE_MAJOR", "7F", "$MAJOR"),
    BEXMOND_BYTE("GET://BMC/INFO/OPCODE_MINOR", "FF", "$MINOR"),
    BEXMOND_NULL_IF_MISSING("$MAJOR", "$MINOR"),
    {FormatString, {"$MAJOR", ".", "$MINOR", "$RESULT"}},
    {Return, {"$RESULT"}},
};

constexpr InstrRow kPiaVersion[] = {
    BEXMOND_DEVICE_ID("GET://BMC/INFO/DEVICE_ID"),
    BEXMOND_BYTE("GET://BMC/INFO/PIA_MAJOR", "FF", "$MAJOR"),
    BEXMOND_BYTE("GET://BMC/INFO/PIA_MINOR", "FF", "$MINOR"),
    BEXMOND_NULL_IF_MISSING("$MAJOR", "$MINOR"),
    {FormatString, {"$MAJOR", ".", "$MINOR", "$RESULT"}},
    {Return, {"$RESULT"}},
};

constexpr InstrRow kIpmiVersion[] = {
    BEXMOND_DEVICE_ID("GET://BMC/INFO/DEVICE_ID"),
    {IPMIResponse, {"$BUFFER", "GET://BMC/INFO/IPMIVERSION", "$VERSION_BYTE"}},
    {Map, {"$VERSION_BYTE", "MASK", "F", "$MAJOR"}},
    {Map, {"$VERSION_BYTE", "RIGHT_SHIFT", "4", "$MINOR"}},
    BEXMOND_NULL_IF_MISSING("$MAJOR", "$MINOR"),
    {FormatString, {"$MAJOR", ".", "$MINOR", "$RESULT"}},
    {Return, {"$RESULT"}},
};

constexpr InstrRow kProductId[] = {
    BEXMOND_DEVICE_ID("GET://BMC/INFO/DEVICE_ID"),
    BEXMOND_BYTE("GET://BMC/INFO/PRODUCT_HIGH", "FF", "$HIGH"),
    BEXMOND_BYTE("GET://BMC/INFO/PRODUCT_LOW", "FF", "$LOW"),
    BEXMOND_NULL_IF_MISSING("$HIGH", "$LOW"),
    {FormatString, {"$HIGH", "$LOW", "$RESULT"}},
    {Return, {"$RESULT"}},
};

// "OPER_MODE", "XFER_MODE", or "ERROR" when the controller does not answer.
constexpr InstrRow kMode[] = {
    BEXMOND_TARGET_PRELUDE("$/BMC/BASE_ADDRESS"),
    {IPMI_Without_Throw, {"GET://BMC/INFO/DEVICE_ID", "$BUFFER"}},
    {Filter, {"$BUFFER", "GET://BMC/COMPLETION_CODE", "$COMPLETION_CODE"}},
    {If, {"$COMPLETION_CODE", "==", "0"}},
    {Filter, {"$BUFFER", "GET://BMC/INFO/MODE", "$MODE_BYTE"}},
    {Map, {"$MODE_BYTE", "MASK", "80", "$DATA"}},
    {Map, {"$DATA", "RIGHT_SHIFT", "7", "$DATA"}},
    {LookupTable, {"$DATA", "GET://BMC/INFO/MODE", "$RESULT"}},
    {Return, {"$RESULT"}},
    {End, {}},
    {Copy, {"ERROR", "$RESULT"}},
};

// Versions of the controller at "$ADDRESS", called by the per-controller templates below.
constexpr InstrRow kControllerBoot[] = {
    BEXMOND_DEVICE_ID("GET://BMC/CONTROLLER/FIRMWARE_VERSION"),
    BEXMOND_BYTE("GET://BMC/INFO/BOOT_MAJOR", "FF", "$MAJOR"),
    BEXMOND_BYTE("GET://BMC/INFO/BOOT_MINOR", "FF", "$MINOR"),
    BEXMOND_NULL_IF_MISSING("$MAJOR", "$MINOR"),
    {FormatString, {"$MAJOR", ".", "$MINOR", "$RESULT"}},
    {Return, {"$RESULT"}},
};
constexpr InstrRow kControllerOp[] = {
    BEXMOND_DEVICE_ID("GET://BMC/CONTROLLER/FIRMWARE_VERSION"),
    BEXMOND_BYTE("GET://BMC/INFO/OPCODE_MAJOR", "7F", "$MAJOR"),
    BEXMOND_BYTE("GET://BMC/INFO/OPCODE_MINOR", "FF", "$MINOR"),
    BEXMOND_NULL_IF_MISSING("$MAJOR", "$MINOR"),
    {FormatString, {"$MAJOR", ".", "$MINOR", "$RESULT"}},
    {Return, {"$RESULT"}},
};
// The ME's boot version carries four numbers, as its image does: 04.01.0c2a.
constexpr InstrRow kControllerMe[] = {
    BEXMOND_DEVICE_ID("GET://BMC/CONTROLLER/FIRMWARE_VERSION"),
    BEXMOND_BYTE("GET://BMC/INFO/BOOT_MAJOR", "FF", "$MAJOR"),
    BEXMOND_BYTE("GET://BMC/INFO/BOOT_MINOR", "FF", "$MINOR"),
    BEXMOND_BYTE("GET://BMC/INFO/PIA_MAJOR", "FF", "$THIRD"),
    BEXMOND_BYTE("GET://BMC/INFO/PIA_MINOR", "FF", "$FOURTH"),
    BEXMOND_NULL_IF_MISSING("$MAJOR", "$MINOR"),
    BEXMOND_NULL_IF_MISSING("$THIRD", "$FOURTH"),
    {FormatString, {"$MAJOR", ".", "$MINOR", ".", "$THIRD", "$FOURTH", "$RESULT"}},
    {Return, {"$RESULT"}},
};

// A satellite controller's version: fails when the controller does not answer.
#define BEXMOND_SATELLITE(address, helper)          \
  {Copy, {address, "$ADDRESS"}},                    \
  BEXMOND_TARGET_PRELUDE("$ADDRESS"),               \
  {Template, {helper}},                             \
  {Return, {"$RESULT"}}

constexpr InstrRow kHscBoot[] = {BEXMOND_SATELLITE("C0", "GET://BMC/CONTROLLER/BOOT_VERSION")};
constexpr InstrRow kHscOp[] = {BEXMOND_SATELLITE("C0", "GET://BMC/CONTROLLER/OP_VERSION")};
constexpr InstrRow kMeBoot[] = {BEXMOND_SATELLITE("2C", "GET://BMC/CONTROLLER/ME_VERSION")};
constexpr InstrRow kLcpProbe[] = {BEXMOND_SATELLITE("22", "GET://BMC/CONTROLLER/OP_VERSION")};

// The LCP is optional: "/BMC/INFO" lists its versions, which stay empty when it does not answer.
#define BEXMOND_OPTIONAL_LCP(helper)                \
  {Copy, {"22", "$ADDRESS"}},                       \
  {Template_with_Catch, {helper}},                  \
  {If, {"$RESULT", "==", "FAILURE"}},               \
  {Return, {":NULL"}},                              \
  {End, {}},                                        \
  {Return, {"$RESULT"}}

// The add-in module's probe: present only when a controller answers Get Device ID (a
// read-only command every IPMB controller knows) at the module's address with completion code
// 0; its version is that answer's firmware revision. Anything else, including silence, is
// "QVB NOT PRESENT", so a BMC that knows nothing of the module never reports one.
constexpr InstrRow kAddInVersion[] = {
    {Copy, {"$/BMC/ADDIN_ADDRESS", "$ADDRESS"}},
    {IPMI_Without_Throw, {"GET://BMC/CONTROLLER/FIRMWARE_VERSION", "$BUFFER"}},
    {Filter, {"$BUFFER", "GET://BMC/COMPLETION_CODE", "$COMPLETION_CODE"}},
    {If, {"$COMPLETION_CODE", "!=", "0"}},
    {Return, {"QVB NOT PRESENT"}},
    {End, {}},
    BEXMOND_BYTE("GET://BMC/INFO/OPCODE_MAJOR", "7F", "$MAJOR"),
    BEXMOND_BYTE("GET://BMC/INFO/OPCODE_MINOR", "FF", "$MINOR"),
    {If, {"$MAJOR", "==", "ERROR", "OR", "$MINOR", "==", "ERROR"}},
    {Return, {"QVB NOT PRESENT"}},
    {End, {}},
    {FormatString, {"$MAJOR", ".", "$MINOR", "$RESULT"}},
    {Return, {"$RESULT"}},
};

constexpr InstrRow kLcpBoot[] = {BEXMOND_OPTIONAL_LCP("GET://BMC/CONTROLLER/BOOT_VERSION")};
constexpr InstrRow kLcpOp[] = {BEXMOND_OPTIONAL_LCP("GET://BMC/CONTROLLER/OP_VERSION")};

// Single Get Device ID fields, raw, at the current address (the update's inventory probe).
#define BEXMOND_FIELD(key)                                       \
  constexpr InstrRow key##_FIELD[] = {                           \
      BEXMOND_TARGET_PRELUDE("$/BMC/BASE_ADDRESS"),              \
      BEXMOND_DEVICE_ID("GET://BMC/INFO/DEVICE_ID"),             \
      {IPMIResponse, {"$BUFFER", "GET://BMC/INFO/" #key, "$RESULT"}}, \
      {Return, {"$RESULT"}},                                     \
  };
BEXMOND_FIELD(ID)
BEXMOND_FIELD(BOOT_MAJOR)
BEXMOND_FIELD(BOOT_MINOR)
BEXMOND_FIELD(OPCODE_MAJOR)
BEXMOND_FIELD(OPCODE_MINOR)
BEXMOND_FIELD(PIA_MAJOR)
BEXMOND_FIELD(PIA_MINOR)

constexpr TemplateRow kTemplates[] = {
    {"GET://BMC/INFO", kInfo},
    {"GET://BMC/INFO/VERSION", kOpVersion},
    {"GET://BMC/INFO/OP_AREA_VERSION", kOpVersion},
    {"GET://BMC/INFO/PIA_AREA_VERSION", kPiaVersion},
    {"GET://BMC/INFO/BOOT_AREA_VERSION", kBootAreaVersion},
    {"GET://BMC/INFO/IPMIVERSION", kIpmiVersion},
    {"GET://BMC/INFO/PRODUCTID", kProductId},
    {"GET://BMC/INFO/MODE", kMode},
    {"GET://BMC/INFO/ID", ID_FIELD},
    {"GET://BMC/INFO/BOOT_MAJOR", BOOT_MAJOR_FIELD},
    {"GET://BMC/INFO/BOOT_MINOR", BOOT_MINOR_FIELD},
    {"GET://BMC/INFO/OPCODE_MAJOR", OPCODE_MAJOR_FIELD},
    {"GET://BMC/INFO/OPCODE_MINOR", OPCODE_MINOR_FIELD},
    {"GET://BMC/INFO/PIA_MAJOR", PIA_MAJOR_FIELD},
    {"GET://BMC/INFO/PIA_MINOR", PIA_MINOR_FIELD},
    {"GET://BMC/CONTROLLER/BOOT_VERSION", kControllerBoot},
    {"GET://BMC/CONTROLLER/OP_VERSION", kControllerOp},
    {"GET://BMC/CONTROLLER/ME_VERSION", kControllerMe},
    {"GET://BMC/INFO/HSC_BOOT_AREA_VERSION", kHscBoot},
    {"GET://BMC/INFO/HSC_OP_AREA_VERSION", kHscOp},
    {"GET://BMC/INFO/HSCVERSION", kHscOp},
    {"GET://BMC/INFO/ME_BOOT_AREA_VERSION", kMeBoot},
    {"GET://BMC/INFO/LCPVERSION", kLcpProbe},
    {"GET://BMC/INFO/QVB/VERSION", kAddInVersion},
    {"GET://BMC/INFO/LCP_BOOT_AREA_VERSION", kLcpBoot},
    {"GET://BMC/INFO/LCP_OP_AREA_VERSION", kLcpOp},
};

}  // namespace

InfoConfig::InfoConfig(SymbolTable& symbols, IPMIFilterDB& filters, TableDB& tables, IPMIPacketDB& packets,
                       TemplateDB& templates) {
  AddSymbols(symbols, kSymbols);
  AddPackets(packets, kPackets);
  AddFilters(filters, kFilters);
  AddTables(tables, kTables);
  AddTemplates(templates, kTemplates);
}

}  // namespace Module::BMCConfig
