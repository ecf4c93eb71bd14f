#include "shell/debug_log.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/shell_state.h"

void DebugLog(const char* format, unsigned level, ...) {
  if (!BEXMOND::g_debugEnabled || level > BEXMOND::g_debugMask) return;

  va_list args;
  va_start(args, level);
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
  }
  va_end(args);

  const std::string name(BEXMOND::g_errorLogFileName,
                         strnlen(BEXMOND::g_errorLogFileName, 255));
  // Opened and closed per message so the log is complete however the process ends.
  std::FILE* file = std::fopen(name.empty() ? "DBGLOG.txt" : name.c_str(), "ab");
  if (!file) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fwrite("\r\n", 1, 2, file);
  std::fclose(file);
}
