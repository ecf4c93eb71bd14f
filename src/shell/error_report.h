#pragma once
// The shell's error catalogue: codes to messages and exit statuses, the report that ends the
// process, and the single-key console prompt.
#include <cstdint>
#include <string>

#include "core/result_status.h"

// Shell codes are 32-bit; a failure the engine threw keeps its 16-bit number. Where the shell's
// tables use that number for a failure of their own (the operator's aborts 2001 and 2002, the
// shell's wording of 1026), the code also carries kFromEngine, so that the report shows the
// engine's text and exit status rather than the shell's. Compare such codes by ErrorNumber.
inline constexpr int32_t kFromEngine = 0x40000000;

// The shell code of an engine failure: the first code of status, marked as above where needed;
// a status without a code is the shell's own failure (-1), never success.
int32_t CodeOfEngineFailure(const ResultStatus& status);
int32_t CodeOfEngineFailure(uint16_t code);
constexpr bool IsFromEngine(int32_t code) { return (code & ~0xFFFF) == kFromEngine; }
// The error number of a shell code, without its origin mark.
constexpr int32_t ErrorNumber(int32_t code) { return IsFromEngine(code) ? code & 0xFFFF : code; }

void BuildErrorTables();
// The code a report shows for code: a missing controller as the transport reports it (56) is the
// engine's "Controller Not Present".
int32_t ReportedCode(int32_t code);
[[noreturn]] void ReportErrorAndExit(int32_t code);
int ExitStatusForError(int32_t code);
// Message of code: for a marked engine failure the engine's text; otherwise the general table,
// else the abort table, else the engine's text for a number only the engine uses, else the
// reserved-error text.
std::string ErrorText(int32_t code);
char ReadKey();
