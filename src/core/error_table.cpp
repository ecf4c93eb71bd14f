#include "core/error_table.h"

#include <iterator>

namespace ErrorManager {
namespace {

// The catalog's rules, checked when it is compiled rather than when a failure is reported.
constexpr bool RowsAreWellFormed() {
  const size_t count = std::size(kErrorRows);
  for (size_t i = 0; i < count; ++i) {
    const ErrorRow& row = kErrorRows[i];
    if (row.exitStatus < 1 || row.exitStatus > 16) return false;
    if (!row.InEngine() && !row.InShell()) return false;  // a row nobody can show
    if (row.shellTable == ShellTable::kReserved && (row.engineText || row.shellText)) return false;
    if (i == 0) continue;
    const ErrorRow& previous = kErrorRows[i - 1];
    if (previous.code > row.code) return false;
    if (previous.code == row.code) {
      // A shared number: the engine's failure first, then the shell's own, never a third.
      if (previous.InShell() || row.InEngine()) return false;
      if (i >= 2 && kErrorRows[i - 2].code == row.code) return false;
    }
  }
  return true;
}
static_assert(RowsAreWellFormed(), "error_catalog.inc breaks its rules (see its header)");

}  // namespace

std::span<const ErrorRow> ErrorRows() { return kErrorRows; }

}  // namespace ErrorManager
