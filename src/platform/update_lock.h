#pragma once
// One firmware update at a time on a machine: two updates against one BMC would interleave their
// transfer commands and corrupt its flash. An exclusive lock on a file (flock), which the kernel
// releases when the process ends however it ends.
#include <cstdint>
#include <functional>
#include <string>

namespace Platform {

class UpdateLock {
 public:
  // The lock file: the setting BEXMOND_UPDATE_LOCK, else /run/lock/bexmond-update.lock, else
  // the same name in the temporary folder when /run/lock cannot be written.
  static std::string DefaultPath();

  explicit UpdateLock(std::string path = DefaultPath());
  ~UpdateLock();
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

  // Takes the lock, trying once a second through the clock seam for at most waitSeconds; false
  // when another process held it all along or the file cannot be opened (why() says which).
  // The holder writes its pid into the file; onWait hears the holder's pid (0 when unknown) once,
  // when the first try finds the lock taken.
  bool Acquire(uint32_t waitSeconds, const std::function<void(long pid)>& onWait = {});
  // Shares the lock without waiting, as an inventory does: no update starts while it is shared.
  // False only while an update holds it; a lock file that cannot be opened shares nothing.
  bool Share();
  void Release();
  const std::string& why() const { return m_why; }

 private:
  bool Open();

  std::string m_path;
  int m_fd = -1;
  std::string m_why;
};

// Seconds an update waits for another one to end: the setting BEXMOND_UPDATE_LOCK_WAIT, else 30.
uint32_t UpdateLockWaitSeconds();

}  // namespace Platform
