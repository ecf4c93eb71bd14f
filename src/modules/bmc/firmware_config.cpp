#include "modules/bmc/component_rows.h"
#include "modules/bmc/components.h"

// Firmware transfer commands. Parameters arrive as "$" + their key (a single SET value also as
// "$VALUE"); "TARGET" aims a command at another controller (IPMB address in hexadecimal).
// Byte parameters are two-digit hexadecimal texts; "$DATA", "$SIZE" and "$CHECKSUM" may hold
// several, blank-separated, low byte first.
//
// Results: commands answer "SUCCESS" on completion code 0 and "FAILURE" on any other, so a SET
// fails with 1099 and the caller reads the code from "$BMC_COMPLETION_CODE"; reads answer their
// data bytes, blank-separated upper-case hexadecimal, and fail with the completion code's name.
namespace Module::BMCConfig {
namespace {

constexpr SymbolRow kSymbols[] = {kBaseAddressSymbol};

constexpr TokenRow kPackets[] = {
    {"SET://BMC/FIRMWARE/ENTERFWXFERMODE",
     {"$/BMC/BASE_ADDRESS", "08", "00", "00", "$/IPMI/FIRMWARE_SECRET_KEY"}},
    {"SET://BMC/FIRMWARE/PROGRAM", {"$/BMC/BASE_ADDRESS", "08", "00", "01", "$OFFSET_LOW",
                                    "$OFFSET_HIGH", "$DATA"}},
    {"GET://BMC/FIRMWARE/READ", {"$/BMC/BASE_ADDRESS", "08", "00", "02", "$OFFSET_LOW",
                                 "$OFFSET_HIGH", "$LENGTH"}},
    {"GET://BMC/FIRMWARE/RANGE_CHECKSUM", {"$/BMC/BASE_ADDRESS", "08", "00", "03", "$START_LOW",
                                           "$START_HIGH", "$END_LOW", "$END_HIGH"}},
    {"SET://BMC/FIRMWARE/EXITFWXFERMODE", {"$/BMC/BASE_ADDRESS", "08", "00", "04"}},
    {"SET://HSC/FIRMWARE/EXITFWXFERMODE", {"$/BMC/BASE_ADDRESS", "08", "00", "04", "01"}},
    {"SET://BMC/FIRMWARE/PROGRAM_SEGMENT",
     {"$/BMC/BASE_ADDRESS", "08", "00", "05", "$SEGMENT_LOW", "$SEGMENT_HIGH"}},
    {"GET://BMC/FIRMWARE/FORCE_UPDATE", {"20", "08", "00", "23"}},
    {"SET://BMC/FIRMWARE/RESTORE_CONFIGURATION",
     {"20", "30", "00", "02", "$/IPMI/RESTORE_SECRET_KEY", "$OPERATION"}},
    {"SET://BMC/FIRMWARE/RESETME", {"2C", "30", "00", "DF", "01"}},
    {"SET://BMC/FIRMWARE/COLDRESETME", {"2C", "06", "00", "02"}},
    {"SET://BMC/FIRMWARE/RESET", {"20", "06", "00", "02"}},
    {"SET://BMC/PREPARE_AREA", {"$/BMC/BASE_ADDRESS", "30", "00", "A0"}},
    {"SET://BMC/FIRMWARE/OPEN_AREA", {"$/BMC/BASE_ADDRESS", "30", "00", "A1", "$AREA_TYPE", "00"}},
    {"SET://BMC/FIRMWARE/WRITE_AREA", {"$/BMC/BASE_ADDRESS", "30", "00", "A2", "$SEQUENCE", "$DATA"}},
    {"SET://BMC/FIRMWARE/CLOSE_AREA",
     {"$/BMC/BASE_ADDRESS", "30", "00", "A3", "$SIZE", "$CHECKSUM"}},
    {"SET://BMC/FIRMWARE/REGISTER_AREA", {"$/BMC/BASE_ADDRESS", "30", "00", "A4", "01", "00"}},
    {"GET://BMC/UPDATE_STATUS", {"$/BMC/BASE_ADDRESS", "30", "00", "A6"}},
    {"GET://BMC/INFO/BUFFER_SIZE", {"$/BMC/BASE_ADDRESS", "30", "00", "66"}},
};

constexpr TokenRow kFilters[] = {
    kCompletionCodeFilter,
    {"GET://BMC/FIRMWARE/FORCE_UPDATE", {"1"}},
    {"GET://BMC/UPDATE_STATUS", {"2"}},
    {"GET://BMC/INFO/BUFFER_SIZE", {"1"}},
    {"GET://BMC/INFO/IPMB_BUFFER_SIZE", {"2"}},
};

constexpr TablePair kRestoreOperations[] = {{"AA", "AA"}, {"BB", "BB"}};
constexpr TableRow kTables[] = {
    {"SET://BMC/FIRMWARE/RESTORE_CONFIGURATION", kRestoreOperations},
};

#define BEXMOND_TARGET_PRELUDE                  \
  {If, {"$TARGET", "!=", ""}},                  \
  {Copy, {"$TARGET", "$/BMC/BASE_ADDRESS"}},    \
  {End, {}}

#define BEXMOND_KEY(setting)                                                          \
  {Copy, {setting, "$/IPMI/FIRMWARE_SECRET_KEY"}},                                    \
  {Map, {"$/IPMI/FIRMWARE_SECRET_KEY", "STR2HEX", "$/IPMI/FIRMWARE_SECRET_KEY"}}

// Returns "FAILURE" unless the completion code is 0.
#define BEXMOND_SEND_CHECK(packet)                                          \
  {IPMI, {packet, "$BUFFER"}},                                              \
  {Filter, {"$BUFFER", "GET://BMC/COMPLETION_CODE", "$COMPLETION_CODE"}},  \
  {If, {"$COMPLETION_CODE", "!=", "0"}},                                    \
  {Return, {"FAILURE"}},                                                    \
  {End, {}}

// "SUCCESS" on completion code 0, else "FAILURE": a refused command never reads as done.
#define BEXMOND_SEND_CC(packet)                                             \
  BEXMOND_TARGET_PRELUDE,                                                   \
  BEXMOND_SEND_CHECK(packet),                                               \
  {Return, {"SUCCESS"}}

// The data bytes; the completion code's name is thrown unless it is 0.
#define BEXMOND_SEND_READ(packet)                                           \
  BEXMOND_TARGET_PRELUDE,                                                   \
  {IPMI, {packet, "$BUFFER"}},                                              \
  {IPMIResponse, {"$BUFFER", "GET://BMC/COMPLETION_CODE", "$RESPONSE"}},   \
  {If, {"$RESPONSE", "!=", "0"}},                                           \
  {Throw, {"$RESPONSE"}},                                                   \
  {End, {}}

constexpr InstrRow kEnter[] = {BEXMOND_KEY("$/IPMI/FW_TRANSFER_KEY"),
                               BEXMOND_SEND_CC("SET://BMC/FIRMWARE/ENTERFWXFERMODE")};
constexpr InstrRow kExit[] = {BEXMOND_SEND_CC("SET://BMC/FIRMWARE/EXITFWXFERMODE")};
constexpr InstrRow kExitHsc[] = {{Copy, {"C0", "$/BMC/BASE_ADDRESS"}},
                                 BEXMOND_SEND_CC("SET://HSC/FIRMWARE/EXITFWXFERMODE")};
constexpr InstrRow kProgram[] = {BEXMOND_SEND_CC("SET://BMC/FIRMWARE/PROGRAM")};
constexpr InstrRow kSegment[] = {BEXMOND_SEND_CC("SET://BMC/FIRMWARE/PROGRAM_SEGMENT")};
constexpr InstrRow kWriteArea[] = {BEXMOND_SEND_CC("SET://BMC/FIRMWARE/WRITE_AREA")};

constexpr InstrRow kRead[] = {
    BEXMOND_SEND_READ("GET://BMC/FIRMWARE/READ"),
    {Read, {"$BUFFER", "1-SIZE", "$RESULT"}},
    {Return, {"$RESULT"}},
};
constexpr InstrRow kRangeChecksum[] = {
    BEXMOND_SEND_READ("GET://BMC/FIRMWARE/RANGE_CHECKSUM"),
    {Read, {"$BUFFER", "1-SIZE", "$RESULT"}},
    {Return, {"$RESULT"}},
};
// The open succeeds when the answer carries a value.
constexpr InstrRow kOpenArea[] = {
    BEXMOND_SEND_READ("SET://BMC/FIRMWARE/OPEN_AREA"),
    {Read, {"$BUFFER", "1-SIZE", "$RESULT"}},
    {Return, {"$RESULT"}},
};
constexpr InstrRow kUpdateStatus[] = {
    BEXMOND_SEND_READ("GET://BMC/UPDATE_STATUS"),
    {IPMIResponse, {"$BUFFER", "GET://BMC/UPDATE_STATUS", "$RESULT"}},
    {Return, {"$RESULT"}},
};
// Buffer sizes in bytes (decimal): the answer counts in units of 4.
#define BEXMOND_BUFFER_SIZE(filter)                                      \
  BEXMOND_SEND_READ("GET://BMC/INFO/BUFFER_SIZE"),                       \
  {IPMIResponse, {"$BUFFER", filter, "$UNITS"}},                         \
  {Map, {"$UNITS", "HEX2DEC", "$UNITS"}},                                \
  {Mathematical, {"$UNITS", "MULTIPLY", "4", "$RESULT"}},                \
  {Return, {"$RESULT"}}
constexpr InstrRow kKcsBuffer[] = {BEXMOND_BUFFER_SIZE("GET://BMC/INFO/BUFFER_SIZE")};
constexpr InstrRow kIpmbBuffer[] = {BEXMOND_BUFFER_SIZE("GET://BMC/INFO/IPMB_BUFFER_SIZE")};

// "TRUE" when the BMC answers 11h: it must take the image whatever its mode.
constexpr InstrRow kForceUpdate[] = {
    {IPMI, {"GET://BMC/FIRMWARE/FORCE_UPDATE", "$BUFFER"}},
    {IPMIResponse, {"$BUFFER", "GET://BMC/FIRMWARE/FORCE_UPDATE", "$CAPABILITY"}},
    {If, {"$CAPABILITY", "==", "11"}},
    {Return, {"TRUE"}},
    {End, {}},
    {Copy, {"FALSE", "$RESULT"}},
};

// Value "AA" restores the configuration, "BB" restores it fully; the BMC needs 2 s after.
constexpr InstrRow kRestore[] = {
    {LookupTable, {"$VALUE", "SET://BMC/FIRMWARE/RESTORE_CONFIGURATION", "$OPERATION"}},
    {Copy, {"$/IPMI/RESTORE_KEY", "$/IPMI/RESTORE_SECRET_KEY"}},
    {Map, {"$/IPMI/RESTORE_SECRET_KEY", "STR2HEX", "$/IPMI/RESTORE_SECRET_KEY"}},
    BEXMOND_SEND_CHECK("SET://BMC/FIRMWARE/RESTORE_CONFIGURATION"),
    {Sleep, {"2"}},
    {Copy, {"SUCCESS", "$RESULT"}},
};
#define BEXMOND_SEND_PAUSE(packet) \
  BEXMOND_SEND_CHECK(packet), {Sleep, {"2"}}, {Copy, {"SUCCESS", "$RESULT"}}
constexpr InstrRow kResetMe[] = {BEXMOND_SEND_PAUSE("SET://BMC/FIRMWARE/RESETME")};
constexpr InstrRow kColdResetMe[] = {BEXMOND_SEND_PAUSE("SET://BMC/FIRMWARE/COLDRESETME")};
// The BMC restarts: its answer may be lost, then it is polled until it runs its op code again.
constexpr InstrRow kResetBmc[] = {
    {IPMI_Without_Throw, {"SET://BMC/FIRMWARE/RESET", "$BUFFER"}},
    {Poll, {"GET://BMC/INFO/MODE", "OPER_MODE", "3", "10", "$RESULT"}},
    {Return, {"$RESULT"}},
};
#define BEXMOND_SEND_SUCCESS(packet) \
  BEXMOND_TARGET_PRELUDE, BEXMOND_SEND_CHECK(packet), {Copy, {"SUCCESS", "$RESULT"}}
constexpr InstrRow kPrepareArea[] = {BEXMOND_SEND_SUCCESS("SET://BMC/PREPARE_AREA")};
constexpr InstrRow kCloseArea[] = {BEXMOND_SEND_SUCCESS("SET://BMC/FIRMWARE/CLOSE_AREA")};
constexpr InstrRow kRegisterArea[] = {BEXMOND_SEND_SUCCESS("SET://BMC/FIRMWARE/REGISTER_AREA")};

// "$VALUE" "ENTER" or "EXIT": send the key or the exit, then poll the controller's mode. The
// result is the poll's "TRUE" or "FALSE" ("FAILURE" when the key is refused, "ERROR" for another
// value); the caller reads the mode. The poll asks the controller mode query with the address
// in its path: each try of a poll runs as a template of its own, whose clean-up would take an
// address kept in a symbol away from every later try.
#define BEXMOND_XFER_MODE(key, exitPacket, exitInterval, exitCount)                     \
  BEXMOND_KEY(key),                                                                     \
  {Map, {"$/BMC/BASE_ADDRESS", "HEX2DEC", "$MODE_ADDRESS"}},                            \
  {FormatString, {"GET://BMC/CONTROLLER[", "$MODE_ADDRESS", "]/MODE", "$MODE_QUERY"}},  \
  {If, {"$VALUE", "==", "ENTER"}},                                                      \
  BEXMOND_SEND_CHECK("SET://BMC/FIRMWARE/ENTERFWXFERMODE"),                             \
  {Poll, {"$MODE_QUERY", "TRANSFER", "1", "5", "$RESULT"}},                             \
  {Return, {"$RESULT"}},                                                                \
  {End, {}},                                                                            \
  {If, {"$VALUE", "==", "EXIT"}},                                                       \
  {IPMI, {exitPacket, "$BUFFER"}},                                                      \
  {Poll, {"$MODE_QUERY", "OPERATIONAL", exitInterval, exitCount, "$RESULT"}},           \
  {Return, {"$RESULT"}},                                                                \
  {End, {}},                                                                            \
  {Copy, {"ERROR", "$RESULT"}}

constexpr InstrRow kBmcXferMode[] = {
    BEXMOND_TARGET_PRELUDE,
    BEXMOND_XFER_MODE("$/IPMI/FW_TRANSFER_KEY", "SET://BMC/FIRMWARE/EXITFWXFERMODE", "30", "3"),
};
constexpr InstrRow kHscXferMode[] = {
    {Copy, {"C0", "$/BMC/BASE_ADDRESS"}},
    BEXMOND_TARGET_PRELUDE,
    BEXMOND_XFER_MODE("$/IPMI/FW_TRANSFER_KEY", "SET://HSC/FIRMWARE/EXITFWXFERMODE", "3", "20"),
};
constexpr InstrRow kLcpXferMode[] = {
    {Copy, {"22", "$/BMC/BASE_ADDRESS"}},
    BEXMOND_TARGET_PRELUDE,
    BEXMOND_XFER_MODE("$/IPMI/LCP_BOOT_KEY", "SET://BMC/FIRMWARE/EXITFWXFERMODE", "3", "20"),
};

constexpr TemplateRow kTemplates[] = {
    {"SET://BMC/FIRMWARE/XFERMODE", kBmcXferMode},
    {"SET://HSC/FIRMWARE/XFERMODE", kHscXferMode},
    {"SET://LCP_BOOTCODE/FIRMWARE/XFERMODE", kLcpXferMode},
    {"SET://BMC/FIRMWARE/ENTERFWXFERMODE", kEnter},
    {"SET://BMC/FIRMWARE/EXITFWXFERMODE", kExit},
    {"SET://HSC/FIRMWARE/EXITFWXFERMODE", kExitHsc},
    {"SET://BMC/FIRMWARE/PROGRAM", kProgram},
    {"SET://BMC/FIRMWARE/PROGRAM_SEGMENT", kSegment},
    {"GET://BMC/FIRMWARE/READ", kRead},
    {"GET://BMC/FIRMWARE/RANGE_CHECKSUM", kRangeChecksum},
    {"GET://BMC/FIRMWARE/FORCE_UPDATE", kForceUpdate},
    {"SET://BMC/FIRMWARE/RESTORE_CONFIGURATION", kRestore},
    {"SET://BMC/FIRMWARE/RESETME", kResetMe},
    {"SET://BMC/FIRMWARE/COLDRESETME", kColdResetMe},
    {"SET://BMC/FIRMWARE/RESET", kResetBmc},
    {"SET://BMC/PREPARE_AREA", kPrepareArea},
    {"SET://BMC/FIRMWARE/OPEN_AREA", kOpenArea},
    {"SET://BMC/FIRMWARE/WRITE_AREA", kWriteArea},
    {"SET://BMC/FIRMWARE/CLOSE_AREA", kCloseArea},
    {"SET://BMC/FIRMWARE/REGISTER_AREA", kRegisterArea},
    {"GET://BMC/UPDATE_STATUS", kUpdateStatus},
    {"GET://BMC/INFO/BUFFER_SIZE", kKcsBuffer},
    {"GET://BMC/INFO/IPMB_BUFFER_SIZE", kIpmbBuffer},
};

}  // namespace

FirmwareConfig::FirmwareConfig(SymbolTable& symbols, IPMIFilterDB& filters, TableDB& tables,
                               IPMIPacketDB& packets, TemplateDB& templates) {
  AddSymbols(symbols, kSymbols);
  AddPackets(packets, kPackets);
  AddFilters(filters, kFilters);
  AddTables(tables, kTables);
  AddTemplates(templates, kTemplates);
}

}  // namespace Module::BMCConfig
