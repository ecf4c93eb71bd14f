/*
 * Keeps the error-log name chosen on the command line in the shared g_errorLogFileName and appends
 * reported errors to that file, or to DBGLOG.txt when no name is set. SaveErrorToLog checks the
 * debug switches, formats the line and hands it to AppendToLogFile. AppendToLogFile opens, checks,
 * writes and closes the file on each call, and returns an error text rather than failing.
 */
#include "shell/error_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/shell_state.h"

namespace BEXMOND {
namespace {

constexpr unsigned kErrorLevel = 1;
// Longer texts are cut, so a saved line is at most 6 + 1023 + 2 = 1031 bytes.
constexpr size_t kMaxSavedText = 1023;
constexpr char kDefaultLog[] = "DBGLOG.txt";

bool g_errorLogNameRefused = false;

// Why the file was not opened, in the words of the system's error texts.
std::string OpenFailure(const char* name, int error) {
  struct stat st {};
  // O_NOFOLLOW makes open fail with ELOOP on a symbolic link; lstat tells that case apart from
  // other ELOOP failures.
  if (error == ELOOP && lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
    return "Is a symbolic link, which is not followed";
  }
  // O_NONBLOCK turns a FIFO without a reader (or a device without its driver) into ENXIO.
  if (error == ENXIO) return "Not a regular file";
  return std::strerror(error);
}

}  // namespace

void SetErrorLogFileName(const char* name) {
  const size_t length = std::strlen(name);
  // A name of exactly 255 characters is kept; 256 sets the refused flag and empties the stored
  // name.
  g_errorLogNameRefused = length > kMaxErrorLogName;
  if (g_errorLogNameRefused) {
    g_errorLogFileName[0] = '\0';
    return;
  }
  std::memcpy(g_errorLogFileName, name, length + 1);
}

std::string AppendToLogFile(const char* name, std::string_view bytes) {
  const int fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                        0644);
  if (fd < 0) return OpenFailure(name, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return std::strerror(error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return "Not a regular file";
  }
  int error = 0;
  // Loops over partial writes and retries on EINTR; a write returning 0 is reported as EIO so the
  // loop cannot spin.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // A close failure is reported only when the writes themselves succeeded.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error == 0 ? std::string() : std::strerror(error);
}

void SaveErrorToLog(const std::string& text) {
  if (!g_debugEnabled || kErrorLevel > g_debugMask) return;
  // The prompt and its echoed answer leave the line open.
  const char* lead = g_interactive ? "\n" : "";
  if (g_errorLogNameRefused) {
    // Flushing stdout first keeps buffered screen output ahead of the message on standard error.
    std::fflush(stdout);
    std::fprintf(stderr,
                 "%sThe error could not be saved: the error log's name is longer than %zu "
                 "characters\n",
                 lead, kMaxErrorLogName);
    return;
  }
  const char* name = g_errorLogFileName[0] ? g_errorLogFileName : kDefaultLog;
  const std::string line = "ERROR " + text.substr(0, kMaxSavedText) + "\r\n";
  const std::string failure = AppendToLogFile(name, line);
  if (!failure.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%sThe error could not be saved to \"%s\": %s\n", lead, name,
                 failure.c_str());
  }
}

}  // namespace BEXMOND
