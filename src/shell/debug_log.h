#pragma once
// The shell's debug log: each message is appended to the -errlog file or "DBGLOG.txt" as UTF-8,
// ended by CR LF, in one write; the file is opened and closed per message, never through a
// symlink, and only when it is a regular file. Levels above the debug mask are dropped. The
// level comes first, ahead of the format's values.
#include <cstdarg>

void DebugLog(const char* format, unsigned level, ...) __attribute__((format(printf, 1, 3)));
