#pragma once
// The error-log file: the name given with "-errlog=", the saving of a reported error, and the
// one safe way the shell appends to a log file.
#include <cstddef>
#include <string>
#include <string_view>

namespace BEXMOND {

inline constexpr size_t kMaxErrorLogName = 255;

// Takes the name that follows "-errlog=". A name longer than kMaxErrorLogName is refused rather
// than cut (a cut name is another file): the default log stays in use for the debug traces, and
// an error the operator asks to save is reported as not saved.
void SetErrorLogFileName(const char* name);

// Appends bytes to the file in one write. Never follows a symbolic link, never blocks on a FIFO
// or a device, refuses what is not a regular file, and keeps the descriptor from child
// processes; a new file gets mode 0644. Returns "" when written, else why not.
std::string AppendToLogFile(const char* name, std::string_view bytes);

// The report's saving of an error: "ERROR <text>" and CR LF, a level-1 debug message, into the
// error log or "DBGLOG.txt". When it cannot be written, standard error says so and why; nothing
// else changes (the run still ends with the status of the error).
void SaveErrorToLog(const std::string& text);

}  // namespace BEXMOND
