#pragma once
// The shapes in which components write their database entries as static data, and the loaders
// that copy them into the databases (a later write to a key replaces the earlier one).
#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "modules/bmc/function.h"
#include "modules/bmc/symbol.h"
#include "modules/bmc/template_databases.h"

namespace Module::BMCConfig {

// One instruction: opcode and up to eight argument texts (unused ones stay nullptr).
struct InstrRow {
  int32_t op;
  std::array<const char*, 8> args;
};
struct TemplateRow {
  const char* key;
  std::span<const InstrRow> program;
};
// Packet tokens (rsSa, netFn, LUN, command, data) or filter positions.
struct TokenRow {
  const char* key;
  std::array<const char*, 12> tokens;
};
using TablePair = std::pair<const char*, const char*>;
struct TableRow {
  const char* key;
  std::span<const TablePair> entries;
};
struct SymbolRow {
  const char* name;
  const char* value;
};

// Rows several components use. Each component adds the ones its own rows need, so a module
// loaded with any mask of components can answer the queries of those components alone.
inline constexpr SymbolRow kBaseAddressSymbol{"$/BMC/BASE_ADDRESS", "20"};  // templates aim it
inline constexpr SymbolRow kAppNetFnSymbol{"$/IPMI/APP_NET_FUNCTION", "06"};
inline constexpr SymbolRow kGetDeviceIdSymbol{"$/IPMI/GET_DEVICE_ID", "01"};
inline constexpr SymbolRow kFirmwareNetFnSymbol{"$/IPMI/FIRMWARE_NET_FUNCTION", "08"};
inline constexpr SymbolRow kExitTransferSymbol{"$/IPMI/FW_EXIT_XFER_MODE", "04"};
inline constexpr TokenRow kCompletionCodeFilter{"GET://BMC/COMPLETION_CODE", {"0"}};
inline constexpr TokenRow kDeviceIdPacket{
    "GET://BMC/INFO/DEVICE_ID",
    {"$/BMC/BASE_ADDRESS", "$/IPMI/APP_NET_FUNCTION", "00", "$/IPMI/GET_DEVICE_ID"}};

Program ToProgram(std::span<const InstrRow> rows);
void AddTemplates(TemplateDB& db, std::span<const TemplateRow> rows);
void AddPackets(IPMIPacketDB& db, std::span<const TokenRow> rows);
void AddFilters(IPMIFilterDB& db, std::span<const TokenRow> rows);
void AddTables(TableDB& db, std::span<const TableRow> rows);
void AddSymbols(SymbolTable& symbols, std::span<const SymbolRow> rows);

}  // namespace Module::BMCConfig
