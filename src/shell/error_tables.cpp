/*
 * Turns shell codes into message texts and exit statuses. BuildErrorTables fills a general and an
 * abort map from the shared error rows and must run before ErrorText consults them; exit statuses
 * are read straight from the rows. An unmarked code looks for the shell's words first. A code
 * carrying kFromEngine goes straight to the engine's row. A number no row knows falls back to a
 * reserved-error text or to status 16.
 */
#include <cstdio>
#include <map>

#include "core/error_table.h"
#include "shell/error_report.h"

namespace {

using ErrorManager::ErrorRow;
using ErrorManager::ShellTable;

// Exit status for a number that has neither a shell row nor an engine row.
constexpr int kOtherErrorStatus = 16;

std::map<int32_t, std::string> g_generalErrors;
std::map<int32_t, std::string> g_abortErrors;

std::string ReservedErrorText(int32_t code) {
  char text[64];
  std::snprintf(text, sizeof text, "Reserved Error (Error Code: %d)", code);
  return text;
}

// Rows are looked up by 16-bit number; a shell code outside that range has none.
const ErrorRow* EngineRowOf(int32_t number) {
  // Zero, negatives and anything above 0xFFFF, such as a marked code passed in unstripped, get no
  // row.
  if (number <= 0 || number > 0xFFFF) return nullptr;
  return ErrorManager::EngineRow(static_cast<uint16_t>(number));
}

const ErrorRow* ShellRowOf(int32_t number) {
  if (number <= 0 || number > 0xFFFF) return nullptr;
  return ErrorManager::ShellRow(static_cast<uint16_t>(number));
}

std::string ShellWords(const ErrorRow& row) {
  if (row.shellText) return row.shellText;
  if (row.engineText) return row.engineText;
  return ReservedErrorText(row.code);
}

}  // namespace

int32_t CodeOfEngineFailure(uint16_t code) {
  if (code == 0) return -1;
  // Example: if the rows give 1026 two meanings, it becomes 0x40000402, and ErrorNumber turns that
  // back into 1026.
  return ErrorManager::HasTwoMeanings(code) ? kFromEngine | code : code;
}

int32_t CodeOfEngineFailure(const ResultStatus& status) {
  return CodeOfEngineFailure(status.getval());
}

void BuildErrorTables() {
  g_generalErrors.clear();
  g_abortErrors.clear();
  for (const ErrorRow& row : ErrorManager::ErrorRows()) {
    if (!row.InShell()) continue;
    auto& table = row.shellTable == ShellTable::kAbort ? g_abortErrors : g_generalErrors;
    // A later row with the same code replaces an earlier one in its table.
    table[row.code] = ShellWords(row);
  }
}

std::string ErrorText(int32_t code) {
  const int32_t number = ErrorNumber(code);
  if (!IsFromEngine(code)) {
    for (const auto* table : {&g_generalErrors, &g_abortErrors}) {
      auto it = table->find(number);
      if (it != table->end()) return it->second;
    }
  }
  // A number only the engine uses, or a marked engine failure: the engine's own words.
  const ErrorRow* row = EngineRowOf(number);
  return row ? row->engineText : ReservedErrorText(number);
}

int ExitStatusForError(int32_t code) {
  const int32_t number = ErrorNumber(code);
  const ErrorRow* row = IsFromEngine(code) ? nullptr : ShellRowOf(number);
  if (!row) row = EngineRowOf(number);
  return row ? row->exitStatus : kOtherErrorStatus;
}
