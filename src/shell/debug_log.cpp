#include "shell/debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/shell_state.h"

namespace {

// Appends line to the file called name, opened and closed here so the log is complete however
// the process ends. A symlink is not followed and anything but a regular file is refused; the
// open does not wait for a FIFO's reader. The line goes out in one write, which a file opened
// for appending places whole, so the lines of two runs never mix.
void AppendLine(const char* name, const std::string& line) {
  const int fd =
      ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
}

}  // namespace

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
  AppendLine(name.empty() ? "DBGLOG.txt" : name.c_str(), line);
}
