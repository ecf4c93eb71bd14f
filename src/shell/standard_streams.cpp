#include "shell/standard_streams.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace BEXMOND {
namespace {

// The exit status of a failure that has no row of its own in the exit-status table.
constexpr int kOutputLost = 16;

void CheckStandardOutput(int status, void*) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int reason = errno;
  if (flushed && !std::ferror(stdout)) return;
  if (reason != 0) {
    std::fprintf(stderr, "Error writing to standard output: %s\n", std::strerror(reason));
  } else {
    std::fputs("Error writing to standard output\n", stderr);
  }
  if (status == 0) ::_exit(kOutputLost);
}

}  // namespace

void GuardStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Read-only for an output, write-only for the input: any use of the stream then fails.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  ::on_exit(CheckStandardOutput, nullptr);
}

}  // namespace BEXMOND
