#include "shell/debug_log.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/error_log.h"
#include "shell/shell_state.h"

void DebugLog(const char* format, unsigned level, ...) {
  if (!BEXMOND::g_debugEnabled || level > BEXMOND::g_debugMask) return;

  va_list args;
  va_start(args, level);
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  std::string line;
  if (length > 0) {
    line.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(line.data(), line.size(), format, args);
    line.resize(static_cast<size_t>(length));
  }
  va_end(args);
  line += "\r\n";

  const std::string name(BEXMOND::g_errorLogFileName,
                         strnlen(BEXMOND::g_errorLogFileName, 255));
  // One write per line, no symlink followed, nothing but a regular file written: the error
  // log's own rules. A debug line that cannot be written is dropped without a word.
  BEXMOND::AppendToLogFile(name.empty() ? "DBGLOG.txt" : name.c_str(), line);
}
