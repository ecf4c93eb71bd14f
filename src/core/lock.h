#pragma once
// Named locks that serialise module families within the process; inactive until switched on.
#include <optional>
#include <string>
#include <string_view>

namespace Common {

struct _MY_LOCK {
  void* handle = nullptr;
  char name[260] = {};
};

class CMySemLock {
 public:
  // 1: locks are off, nothing held; 0: acquired. Throws 1266 when no lock object can be had.
  static int AcquireSymLock(_MY_LOCK& lock, const std::string& name);
  static void ReleaseSymLock(_MY_LOCK& lock);
  static int AcquireMutexLock(_MY_LOCK& lock, const std::string& name);
  static void ReleaseMutexLock(_MY_LOCK& lock);
  static void SetThreadFlag(bool on);
  static bool ThreadFlag();
  static void SetClearSemaphore(bool) {}
};

// Holds a named counting lock for one scope. While locks are off (the usual case) it holds
// nothing and costs a flag test: it guards every program block of an update.
class ScopedSymLock {
 public:
  explicit ScopedSymLock(std::string_view name) {
    if (CMySemLock::ThreadFlag()) CMySemLock::AcquireSymLock(m_lock.emplace(), std::string(name));
  }
  ~ScopedSymLock() {
    if (m_lock) CMySemLock::ReleaseSymLock(*m_lock);
  }
  ScopedSymLock(const ScopedSymLock&) = delete;
  ScopedSymLock& operator=(const ScopedSymLock&) = delete;

 private:
  std::optional<_MY_LOCK> m_lock;
};

}  // namespace Common
