/*
 * Copies components' static rows into the module databases. Each Add function assigns db[row.key],
 * so a later row with the same key replaces the earlier one. Argument and token arrays are read up
 * to their first nullptr.
 */
#include "modules/bmc/component_rows.h"

namespace Module::BMCConfig {
namespace {

// First token assigned, the others appended with the comma operator.
Symbol ToSymbol(const std::array<const char*, 12>& tokens) {
  Symbol s;
  bool first = true;
  for (const char* t : tokens) {
    // A nullptr ends the list, so any token after a gap is ignored; {"0"} yields a one-token
    // Symbol.
    if (!t) break;
    if (first) {
      s = std::string(t);
      first = false;
    } else {
      s.operator,(std::string(t));
    }
  }
  return s;
}

}  // namespace

Program ToProgram(std::span<const InstrRow> rows) {
  Program program;
  program.reserve(rows.size());
  for (const InstrRow& row : rows) {
    std::vector<std::string> args;
    for (const char* a : row.args) {
      if (!a) break;
      args.emplace_back(a);
    }
    // All of an instruction's argument texts become a single Symbol paired with its opcode.
    program.emplace_back(row.op, Symbol(args));
  }
  return program;
}

void AddTemplates(TemplateDB& db, std::span<const TemplateRow> rows) {
  for (const TemplateRow& row : rows) db[row.key] = ToProgram(row.program);
}

void AddPackets(IPMIPacketDB& db, std::span<const TokenRow> rows) {
  for (const TokenRow& row : rows) db[row.key] = ToSymbol(row.tokens);
}

void AddFilters(IPMIFilterDB& db, std::span<const TokenRow> rows) {
  for (const TokenRow& row : rows) db[row.key] = ToSymbol(row.tokens);
}

void AddTables(TableDB& db, std::span<const TableRow> rows) {
  for (const TableRow& row : rows) {
    TableDB::Table table;
    // Two entries with the same code keep only the last name.
    for (const auto& [code, name] : row.entries) table[code] = name;
    db[row.key] = std::move(table);
  }
}

void AddSymbols(SymbolTable& symbols, std::span<const SymbolRow> rows) {
  // Values are stored as strings, such as "20" for the base address.
  for (const SymbolRow& row : rows) symbols[row.name] = std::string(row.value);
}

}  // namespace Module::BMCConfig
