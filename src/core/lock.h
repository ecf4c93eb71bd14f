#pragma once
// Named locks that serialise module families within the process; inactive until switched on.
#include <string>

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

// Holds a named counting lock for one scope.
class ScopedSymLock {
 public:
  explicit ScopedSymLock(const std::string& name) { CMySemLock::AcquireSymLock(m_lock, name); }
  ~ScopedSymLock() { CMySemLock::ReleaseSymLock(m_lock); }
  ScopedSymLock(const ScopedSymLock&) = delete;
  ScopedSymLock& operator=(const ScopedSymLock&) = delete;

 private:
  _MY_LOCK m_lock;
};

}  // namespace Common
