#pragma once
// The error catalog as constexpr rows: number, name, exit status, the shell's table, the engine's
// text and the shell's text. ErrorMgr and the shell's tables are both read from it.
#include <cstdint>
#include <span>
#include <string_view>

namespace ErrorManager {

// Which of the shell's tables lists a row.
enum class ShellTable : uint8_t {
  kNone,      // none: the shell knows the failure only by the engine's words
  kGeneral,   // the general table
  kReserved,  // the general table, with the reserved-error text for the row's number
  kAbort,     // the abort table: the operator's refusals, and the refused downgrade
};

struct ErrorRow {
  uint16_t code;
  std::string_view name;
  uint8_t exitStatus;
  ShellTable shellTable;
  const char* engineText;  // nullptr: the engine has no text for the code
  const char* shellText;   // nullptr: the shell shows the engine's words

  constexpr bool InEngine() const { return engineText != nullptr; }
  constexpr bool InShell() const { return shellTable != ShellTable::kNone; }
};

inline constexpr const char* kNoText = nullptr;
inline constexpr const char* kSameText = nullptr;

inline constexpr ErrorRow kErrorRows[] = {
#define BEXMOND_ERROR(number, name, exit, table, engine, shell) \
  {number, #name, exit, ShellTable::k##table, engine, shell},
#include "core/error_catalog.inc"
#undef BEXMOND_ERROR
};

std::span<const ErrorRow> ErrorRows();

// The row by which the engine knows code (the one with the engine's text), or nullptr.
constexpr const ErrorRow* EngineRow(uint16_t code) {
  for (const ErrorRow& row : kErrorRows) {
    if (row.code == code && row.InEngine()) return &row;
  }
  return nullptr;
}

// The row by which the shell's tables know code, or nullptr.
constexpr const ErrorRow* ShellRow(uint16_t code) {
  for (const ErrorRow& row : kErrorRows) {
    if (row.code == code && row.InShell()) return &row;
  }
  return nullptr;
}

// True when the engine and the shell use code for two different failures.
constexpr bool HasTwoMeanings(uint16_t code) {
  const ErrorRow* engine = EngineRow(code);
  const ErrorRow* shell = ShellRow(code);
  return engine && shell && engine != shell;
}

}  // namespace ErrorManager
