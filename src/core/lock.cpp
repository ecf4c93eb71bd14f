#include "core/lock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/error_mgr.h"
#include "core/logger.h"
#include "platform/clock.h"

namespace Common {
namespace {

constexpr int kCreateAttempts = 100;
constexpr uint32_t kWaitStepMs = 1000;
constexpr uint32_t kWaitSteps = 300000;

enum class Kind { Counting, Mutex };

// A named lock object of this process. Opening a name that is held as the other kind fails,
// as a named object of another type does.
struct LockObject {
  explicit LockObject(Kind k) : kind(k) {}
  const Kind kind;
  std::mutex guard;
  int available = 1;  // counting form: count of 1, maximum 1
  std::thread::id owner;  // mutex form: owning thread and its recursion
  int depth = 0;
};

using Handle = std::shared_ptr<LockObject>;

std::atomic<bool> g_locksOn{false};
std::mutex g_registryGuard;
std::map<std::string, std::weak_ptr<LockObject>> g_registry;

int ThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

// Creates or opens the named object; nullptr when the name belongs to the other kind.
Handle* OpenLock(const std::string& name, Kind kind, bool& created) {
  std::lock_guard<std::mutex> hold(g_registryGuard);
  Handle object = g_registry[name].lock();
  created = !object;
  if (!object) {
    object = std::make_shared<LockObject>(kind);
    g_registry[name] = object;
  } else if (object->kind != kind) {
    return nullptr;
  }
  return new Handle(std::move(object));
}

void CloseLock(_MY_LOCK& lock) {
  delete static_cast<Handle*>(lock.handle);
  lock.handle = nullptr;
}

bool TryTake(LockObject& object) {
  std::lock_guard<std::mutex> hold(object.guard);
  if (object.kind == Kind::Counting) {
    if (object.available == 0) return false;
    --object.available;
    return true;
  }
  const auto self = std::this_thread::get_id();
  if (object.depth > 0 && object.owner != self) return false;
  object.owner = self;
  ++object.depth;
  return true;
}

int Acquire(_MY_LOCK& lock, const std::string& name, Kind kind) {
  if (!g_locksOn) return 1;
  // The process id in the name keeps separate processes from serialising each other.
  std::snprintf(lock.name, sizeof lock.name, "%d_%s", static_cast<int>(getpid()), name.c_str());
  LOGGER::Logger* log = LOGGER::Logger::CreateInstance();

  for (int attempt = 1; attempt <= kCreateAttempts; ++attempt) {
    bool created = false;
    Handle* handle = OpenLock(lock.name, kind, created);
    if (!handle) {
      XLOG(2, "Error Code: %d: Retrying - %d: Failed to get lock \"%s\" for thread %d.", EEXIST,
           attempt, lock.name, ThreadId());
      continue;
    }
    lock.handle = handle;
    LockObject& object = **handle;
    if (kind == Kind::Mutex && created) TryTake(object);  // a new mutex starts owned by its creator
    for (uint32_t step = 1; step <= kWaitSteps; ++step) {
      if (TryTake(object)) {
        if (log->lockLogging == 1) XLOG(2, "%d: Got mutex object for %s", ThreadId(), lock.name);
        return 0;
      }
      Platform::GetClock().SleepMs(kWaitStepMs);
      if (log->lockLogging == 1) {
        XLOG(2, "%d: Trying %d to get mutex object for %s", ThreadId(), static_cast<int>(step),
             lock.name);
      }
    }
    // Waited out: report it rather than let the caller run unguarded.
    if (kind == Kind::Mutex && created) {
      std::lock_guard<std::mutex> hold(object.guard);
      object.depth = 0;
    }
    CloseLock(lock);
    break;
  }
  ThrowError(ErrorCode::kGetLock);
}

}  // namespace

int CMySemLock::AcquireSymLock(_MY_LOCK& lock, const std::string& name) {
  return Acquire(lock, name, Kind::Counting);
}

void CMySemLock::ReleaseSymLock(_MY_LOCK& lock) {
  if (!lock.handle) return;
  LockObject& object = **static_cast<Handle*>(lock.handle);
  {
    std::lock_guard<std::mutex> hold(object.guard);
    if (object.available < 1) ++object.available;
  }
  CloseLock(lock);
}

int CMySemLock::AcquireMutexLock(_MY_LOCK& lock, const std::string& name) {
  return Acquire(lock, name, Kind::Mutex);
}

void CMySemLock::ReleaseMutexLock(_MY_LOCK& lock) {
  if (!lock.handle) return;
  LockObject& object = **static_cast<Handle*>(lock.handle);
  {
    // Releases every level this thread holds, including the one it was created with.
    std::lock_guard<std::mutex> hold(object.guard);
    if (object.depth > 0 && object.owner == std::this_thread::get_id()) object.depth = 0;
  }
  CloseLock(lock);
}

void CMySemLock::SetThreadFlag(bool on) { g_locksOn = on; }

bool CMySemLock::ThreadFlag() { return g_locksOn; }

}  // namespace Common
