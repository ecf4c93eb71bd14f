/*
 * Exercises CMySemLock's named locks under a fake clock. A process-wide thread flag switches
 * locking on. While it is off, each acquisition returns 1 at once and leaves the handle null and
 * the name empty. While it is on, a name is prefixed with the process id and acquisition returns
 * 0. A busy name is retried after each 1000 ms sleep; after 300000 sleeps the call throws
 * ResultStatus 1266. The mutex form is recursive per thread, and a name held as the other kind
 * fails after 100 immediate logged retries. LockTest turns the flag on in SetUp and off in
 * TearDown.
 */
#include "core/lock.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/logger.h"
#include "core/result_status.h"
#include "platform/clock.h"
#include "temp_folder.h"

namespace {

using Common::CMySemLock;
using Common::_MY_LOCK;

// A fake clock that runs an action when the waiting code has slept a given number of times.
class ActingClock : public Platform::FakeClock {
 public:
  // atSleep is compared with the base clock's own sleep count. With 3, the action fires inside the
  // third sleep, after sleeps() has reached 3.
  ActingClock(uint64_t atSleep, std::function<void()> action)
      : m_atSleep(atSleep), m_action(std::move(action)) {}
  void SleepMs(uint32_t ms) override {
    FakeClock::SleepMs(ms);
    // Equality fires the action once, at that sleep only, not on every later one.
    if (sleeps() == m_atSleep) m_action();
  }

 private:
  uint64_t m_atSleep;
  std::function<void()> m_action;
};

class LockTest : public ::testing::Test {
 protected:
  // The flag is static state shared by every test, so TearDown's reset keeps LockOff, which
  // asserts the flag is off, independent of test order.
  void SetUp() override { CMySemLock::SetThreadFlag(true); }
  void TearDown() override { CMySemLock::SetThreadFlag(false); }

  // Expects the acquisition to fail with 1266 "Failed to get lock.".
  template <typename F>
  void ExpectLockFailure(F acquire) {
    try {
      acquire();
      // Reached only if acquire returned instead of throwing.
      ADD_FAILURE() << "lock was granted";
    } catch (const ResultStatus& e) {
      EXPECT_EQ(e.getval(), 1266);
      EXPECT_EQ(e.Get()[0].message, "Failed to get lock.");
      // A lock failure carries no detail and command 0.
      EXPECT_EQ(e.Get()[0].detail, "");
      EXPECT_EQ(e.Get()[0].command, 0);
    }
  }
};

TEST(LockOff, AcquireSucceedsAtOnceAndHoldsNothing) {
  ASSERT_FALSE(CMySemLock::ThreadFlag());
  _MY_LOCK a, b;
  // With locks off, both acquisitions of the same name return 1, so a second holder of a name is
  // never blocked.
  EXPECT_EQ(CMySemLock::AcquireSymLock(a, "GLOBAL_SYSTEM_LOCK"), 1);
  EXPECT_EQ(CMySemLock::AcquireSymLock(b, "GLOBAL_SYSTEM_LOCK"), 1);
  EXPECT_EQ(CMySemLock::AcquireMutexLock(b, "GLOBAL_LIST_LOCK"), 1);
  EXPECT_EQ(a.handle, nullptr);
  EXPECT_STREQ(a.name, "");
  CMySemLock::ReleaseSymLock(a);
  CMySemLock::ReleaseMutexLock(b);
}

TEST_F(LockTest, NamedPerProcessAndFreeAgainAfterRelease) {
  Platform::FakeClock clock;
  Platform::ScopedClock useClock(clock);
  _MY_LOCK a, other;
  EXPECT_EQ(CMySemLock::AcquireSymLock(a, "GLOBAL_SET_MAP_LOCK"), 0);
  EXPECT_NE(a.handle, nullptr);
  // The process id and an underscore are prefixed, e.g. pid 4242 gives "4242_GLOBAL_SET_MAP_LOCK".
  EXPECT_EQ(std::string(a.name), std::to_string(getpid()) + "_GLOBAL_SET_MAP_LOCK");
  EXPECT_EQ(CMySemLock::AcquireSymLock(other, "GLOBAL_BIOS_LOCK"), 0);  // other names don't wait
  CMySemLock::ReleaseSymLock(a);
  EXPECT_EQ(a.handle, nullptr);
  EXPECT_EQ(CMySemLock::AcquireSymLock(a, "GLOBAL_SET_MAP_LOCK"), 0);
  CMySemLock::ReleaseSymLock(a);
  CMySemLock::ReleaseSymLock(other);
  // No acquisition here met a busy name, so the clock never slept.
  EXPECT_EQ(clock.sleeps(), 0u);
}

TEST_F(LockTest, WaitsInSecondStepsUntilTheHolderReleases) {
  _MY_LOCK holder, waiter;
  ASSERT_EQ(CMySemLock::AcquireSymLock(holder, "GLOBAL_CACHE_LOCK"), 0);
  // The holder is released inside the waiter's third sleep, so the next attempt succeeds: 3 sleeps
  // of 1000 ms give the 3000 ms checked below.
  ActingClock clock(3, [&] { CMySemLock::ReleaseSymLock(holder); });
  Platform::ScopedClock useClock(clock);
  EXPECT_EQ(CMySemLock::AcquireSymLock(waiter, "GLOBAL_CACHE_LOCK"), 0);
  EXPECT_EQ(clock.sleeps(), 3u);
  EXPECT_EQ(clock.sleptMs(), 3000u);
  CMySemLock::ReleaseSymLock(waiter);
}

TEST_F(LockTest, GivesUpWith1266AfterTheLongestWait) {
  _MY_LOCK holder, waiter;
  ASSERT_EQ(CMySemLock::AcquireSymLock(holder, "GLOBAL_SWAP_LOCK"), 0);
  Platform::FakeClock clock;
  Platform::ScopedClock useClock(clock);
  ExpectLockFailure([&] { CMySemLock::AcquireSymLock(waiter, "GLOBAL_SWAP_LOCK"); });
  // The waiter gives up at 300000 sleeps; at the 1000 ms per sleep seen above, that is 300000 s of
  // waiting.
  EXPECT_EQ(clock.sleeps(), 300000u);
  // A failed acquisition leaves the handle null, so the same _MY_LOCK can be used again once the
  // holder lets go.
  EXPECT_EQ(waiter.handle, nullptr);
  CMySemLock::ReleaseSymLock(holder);
  EXPECT_EQ(CMySemLock::AcquireSymLock(waiter, "GLOBAL_SWAP_LOCK"), 0);
  CMySemLock::ReleaseSymLock(waiter);
}

// The scoped form takes nothing while locks are off; switched on, it holds its name until the
// scope ends.
TEST_F(LockTest, ScopedLockHoldsItsNameForTheScopeOnly) {
  Platform::FakeClock clock;
  Platform::ScopedClock useClock(clock);
  _MY_LOCK waiter;
  {
    Common::ScopedSymLock held("IPMI_EXEC_LOCK");
    // The same thread already holds the name through ScopedSymLock, yet the waiter still fails, so
    // this lock form is not recursive.
    ExpectLockFailure([&] { CMySemLock::AcquireSymLock(waiter, "IPMI_EXEC_LOCK"); });
  }
  // Records the sleeps spent on that failure so later waits can be told apart from it.
  const uint64_t slept = clock.sleeps();
  EXPECT_EQ(CMySemLock::AcquireSymLock(waiter, "IPMI_EXEC_LOCK"), 0);
  // No new sleeps were added, because the end of the scope released the name.
  EXPECT_EQ(clock.sleeps(), slept);
  CMySemLock::SetThreadFlag(false);
  {
    Common::ScopedSymLock off("IPMI_EXEC_LOCK");  // would wait for the waiter were it taken
  }
  EXPECT_EQ(clock.sleeps(), slept);
  // The flag is turned back on before the release, matching the state in which the waiter was
  // acquired.
  CMySemLock::SetThreadFlag(true);
  CMySemLock::ReleaseSymLock(waiter);
}

TEST_F(LockTest, NameHeldAsOtherKindFailsAfterHundredLoggedRetries) {
  TempFolder folder;
  LOGGER::Logger& log = *LOGGER::Logger::CreateInstance();
  log.SetFolder(folder.path());
  log.enabled = 1;
  Platform::FakeClock clock;
  Platform::ScopedClock useClock(clock);

  _MY_LOCK counting, mutex;
  // The counting form holds the name, so the mutex form below meets the name held as the other
  // kind.
  ASSERT_EQ(CMySemLock::AcquireSymLock(counting, "GLOBAL_LIST_LOCK"), 0);
  ExpectLockFailure([&] { CMySemLock::AcquireMutexLock(mutex, "GLOBAL_LIST_LOCK"); });
  EXPECT_EQ(clock.sleeps(), 0u);  // retries are immediate

  // Each retry writes one line, numbered 1 to 100, with the process-prefixed name and the thread.
  const auto lines = ReadLines(log.CurrentFileName());
  ASSERT_EQ(lines.size(), 100u);
  const std::string name = std::to_string(getpid()) + "_GLOBAL_LIST_LOCK";
  EXPECT_NE(lines[0].find("Retrying - 1: Failed to get lock \"" + name + "\" for thread "),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[99].find("Retrying - 100: "), std::string::npos) << lines[99];
  CMySemLock::ReleaseSymLock(counting);
  // The logger is a singleton, so switching it off and clearing its folder keeps later tests from
  // writing into this test's folder.
  log.enabled = 0;
  log.SetFolder("");
}

TEST_F(LockTest, MutexFormIsRecursiveAndReleasedWhole) {
  Platform::FakeClock clock;  // a mutex left held makes the other thread fail fast, not hang
  Platform::ScopedClock useClock(clock);
  _MY_LOCK mine, again;
  ASSERT_EQ(CMySemLock::AcquireMutexLock(mine, "GLOBAL_LIST_LOCK"), 0);
  // A second acquisition on the owning thread returns 0 without sleeping.
  ASSERT_EQ(CMySemLock::AcquireMutexLock(again, "GLOBAL_LIST_LOCK"), 0);  // same thread: no wait
  EXPECT_EQ(clock.sleeps(), 0u);

  // Runs one acquisition on a fresh thread and returns either its result or the code it threw. The
  // recursive holds belong to this thread, so the other thread is refused while any remain.
  auto fromOtherThread = [] {
    int result = -1;
    std::thread other([&] {
      try {
        _MY_LOCK theirs;
        result = CMySemLock::AcquireMutexLock(theirs, "GLOBAL_LIST_LOCK");
        CMySemLock::ReleaseMutexLock(theirs);
      } catch (const ResultStatus& e) {
        result = e.getval();
      }
    });
    other.join();
    return result;
  };
  EXPECT_EQ(fromOtherThread(), 1266);
  // One release gives up every level, the one the mutex was created with included, while the
  // second handle keeps the named object alive.
  CMySemLock::ReleaseMutexLock(mine);
  // After one release the other thread gets the lock, even though `again` still has a handle.
  EXPECT_EQ(fromOtherThread(), 0);
  CMySemLock::ReleaseMutexLock(again);
}

}  // namespace
