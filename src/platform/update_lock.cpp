/*
 * Allows one update at a time through flock on one file. Open creates the file once and keeps the
 * descriptor. Acquire polls once a second for the exclusive lock, then writes its pid; Share takes
 * a shared lock without waiting. Closing the descriptor in Release or the destructor drops either
 * lock.
 */
#include "platform/update_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/clock.h"

namespace Platform {
namespace {

constexpr const char kLockName[] = "bexmond-update.lock";
constexpr uint32_t kDefaultWaitSeconds = 30;

// The holder's pid as text, so a waiting update can say whom it waits for.
void RecordPid(int fd) {
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating first leaves no digits of a longer old pid behind, as "123\n" written over
  // "45678\n" would.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) return;  // only a hint
}

long HolderPid(int fd) {
  char text[24] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  // At most 23 bytes are read, so the buffer keeps a terminating zero; an empty file or a failed
  // read gives 0, the unknown pid.
  return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

}  // namespace

std::string UpdateLock::DefaultPath() {
  if (const char* set = std::getenv("BEXMOND_UPDATE_LOCK"); set && *set) return set;
  if (::access("/run/lock", W_OK) == 0) return std::string("/run/lock/") + kLockName;
  std::error_code ec;
  return (std::filesystem::temp_directory_path(ec) / kLockName).string();
}

uint32_t UpdateLockWaitSeconds() {
  const char* set = std::getenv("BEXMOND_UPDATE_LOCK_WAIT");
  if (!set || !*set) return kDefaultWaitSeconds;
  char* end = nullptr;
  const unsigned long v = std::strtoul(set, &end, 10);
  // Trailing text or a value above 3600 falls back to 30: "10s" and "7200" both give 30, while "0"
  // means one try with no wait.
  return *end == '\0' && v <= 3600 ? static_cast<uint32_t>(v) : kDefaultWaitSeconds;
}

UpdateLock::UpdateLock(std::string path) : m_path(std::move(path)) {}

UpdateLock::~UpdateLock() { Release(); }

bool UpdateLock::Open() {
  if (m_fd < 0) {
    // No symlink is followed: the lock lives in a folder others can write.
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_fd < 0) m_why = "cannot open " + m_path + ": " + std::strerror(errno);
  }
  return m_fd >= 0;
}

bool UpdateLock::Share() {
  if (!Open()) return true;
  // Only another process's exclusive lock refuses; any other flock failure lets the inventory go
  // on.
  if (::flock(m_fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) return true;
  m_why = m_path + " is held by an update";
  return false;
}

bool UpdateLock::Acquire(uint32_t waitSeconds, const std::function<void(long pid)>& onWait) {
  if (!Open()) return false;
  // With waitSeconds 30 the loop tries at waited 0 to 30, which makes 31 tries and 30 one-second
  // sleeps.
  for (uint32_t waited = 0;; ++waited) {
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
      RecordPid(m_fd);
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      m_why = "cannot lock " + m_path + ": " + std::strerror(errno);
      return false;
    }
    if (waited == 0 && onWait) onWait(HolderPid(m_fd));
    if (waited >= waitSeconds) break;
    GetClock().SleepMs(1000);
  }
  m_why = m_path + " is held by another update";
  return false;
}

void UpdateLock::Release() {
  if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
  m_fd = -1;
}

}  // namespace Platform
