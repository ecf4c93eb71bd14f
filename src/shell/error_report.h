#pragma once
// The shell's error catalogue: codes to messages and exit statuses, the report that ends the
// process, and the single-key console prompt.
#include <cstdint>
#include <string>

void BuildErrorTables();
[[noreturn]] void ReportErrorAndExit(int32_t code);
int ExitStatusForError(int32_t code);
// Message of code from the general table, else the abort table, else the reserved-error text.
std::string ErrorText(int32_t code);
char ReadKey();
