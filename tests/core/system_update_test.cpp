/*
 * Tests SDK::System's firmware update wrapper and its flag switch. A System is built with an
 * UpdateRunner callback, and Update calls the runner with the file. While the runner runs, SIGINT
 * and SIGQUIT are ignored, and requests to end are caught and held. Afterwards the earlier
 * handlers are back, and BreakGuard reports the held signal. The runner's return value becomes
 * PowerCycleRequired. SetFlags maps each bit of a byte onto the lock flag and the logger's
 * switches.
 */
#include "core/system.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "core/lock.h"
#include "core/logger.h"
#include "core/result_status.h"
#include "platform/break_guard.h"

namespace {

// Counts deliveries to the test's break-key handler. The counter is volatile sig_atomic_t so the
// test code sees writes made in the handler.
volatile sig_atomic_t g_interrupts = 0;
void CountInterrupt(int) { g_interrupts = g_interrupts + 1; }
void OtherHandler(int) {}

// Passing a null new action reads the current disposition without changing it.
sighandler_t Current(int signal) {
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_interrupts = 0;
    struct sigaction count {};
    count.sa_handler = CountInterrupt;
    // The previous actions are saved here and restored in TearDown, so the test framework's own
    // handlers come back.
    sigaction(SIGINT, &count, &m_savedInt);
    sigaction(SIGQUIT, &count, &m_savedQuit);
    struct sigaction other {};
    other.sa_handler = OtherHandler;
    // SIGTERM gets a distinct handler so the test can tell whether Update replaced it and then put
    // it back.
    sigaction(SIGTERM, &other, &m_savedTerm);
  }
  void TearDown() override {
    sigaction(SIGINT, &m_savedInt, nullptr);
    sigaction(SIGQUIT, &m_savedQuit, nullptr);
    sigaction(SIGTERM, &m_savedTerm, nullptr);
  }

  // What the runner saw of the signal dispositions, and a break key pressed during it.
  struct Seen {
    sighandler_t intr = nullptr, quit = nullptr, term = nullptr;
    int interruptsDuring = -1;
  };
  // signal: a request to end (0: none) that arrives during the update, twice.
  SDK::System::UpdateRunner Runner(Seen& seen, bool powerCycle, bool fail, int signal = 0) {
    // raise runs any handler before it returns on this single thread, so g_interrupts read
    // afterwards shows whether either break key reached CountInterrupt during the update.
    return [&seen, powerCycle, fail, signal](const QuorlHexFile_NS::QuorlHexFile&) {
      seen.intr = Current(SIGINT);
      seen.quit = Current(SIGQUIT);
      seen.term = Current(SIGTERM);
      raise(SIGINT);
      raise(SIGQUIT);
      if (signal) {
        raise(signal);
        raise(signal);
      }
      seen.interruptsDuring = g_interrupts;
      if (fail) throw ResultStatus(1123, "Device did not enter FW transfer mode", "", 0);
      return powerCycle;
    };
  }

 private:
  struct sigaction m_savedInt {}, m_savedQuit {}, m_savedTerm {};
};

// The break keys are ignored while the update runs; a request to end it (SIGTERM, SIGHUP,
// SIGPIPE) is held until it has ended, then ends it with 2047 unless it failed of its own.
TEST_F(UpdateTest, BreakKeysIgnoredAndRequestsToEndHeldOnlyWhileTheUpdateRuns) {
  struct Case {
    bool powerCycle;
    bool fail;
    int signal;
    uint16_t code;
  };
  // A failing update keeps its own 1123 even with SIGTERM held. Without a failure, a held SIGTERM,
  // SIGHUP or SIGPIPE ends it with 2047.
  for (const Case c : {Case{true, false, 0, 0}, Case{false, false, 0, 0}, Case{false, true, 0, 1123},
                       Case{true, false, SIGTERM, 2047}, Case{false, false, SIGHUP, 2047},
                       Case{false, false, SIGPIPE, 2047}, Case{false, true, SIGTERM, 1123}}) {
    SCOPED_TRACE(std::string(c.fail ? "failing update" : "update") + ", signal " + std::to_string(c.signal));
    g_interrupts = 0;
    Seen seen;
    SDK::System system(Runner(seen, c.powerCycle, c.fail, c.signal));
    QuorlHexFile_NS::QuorlHexFile file;
    file.fileName = "bmc.hex";
    uint16_t code = 0;
    try {
      system.Update(file);
    } catch (const ResultStatus& e) {
      code = e.getval();
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(system.PowerCycleRequired(), c.powerCycle);
    EXPECT_EQ(seen.intr, SIG_IGN);
    EXPECT_EQ(seen.quit, SIG_IGN);
    // During the update SIGTERM has neither the test's handler nor the default, so Update
    // installed its own handler.
    EXPECT_NE(seen.term, &OtherHandler);
    EXPECT_NE(seen.term, SIG_DFL);
    EXPECT_EQ(seen.interruptsDuring, 0);
    // The signal was raised twice, yet HeldSignal reads the signal number itself, not a count.
    EXPECT_EQ(Platform::BreakGuard::HeldSignal(), c.signal);
    EXPECT_EQ(Current(SIGTERM), &OtherHandler);

    // After Update the break keys are back on the test's handler, and a raise counts again.
    EXPECT_EQ(Current(SIGINT), &CountInterrupt);
    EXPECT_EQ(Current(SIGQUIT), &CountInterrupt);
    g_interrupts = 0;
    raise(SIGINT);
    EXPECT_EQ(g_interrupts, 1);
  }
}

TEST_F(UpdateTest, NoUpdateProcedureFailsWith1126) {
  SDK::System system;
  try {
    // A System built without a runner fails with 1126 and leaves the signal handlers as they were.
    system.Update(QuorlHexFile_NS::QuorlHexFile{});
    ADD_FAILURE() << "update without a procedure succeeded";
  } catch (const ResultStatus& e) {
    EXPECT_EQ(e.getval(), 1126);
    EXPECT_EQ(e.Get()[0].message, "Firmware update failed");
  }
  EXPECT_FALSE(system.PowerCycleRequired());
  EXPECT_EQ(Current(SIGINT), &CountInterrupt);
}

TEST(SetFlags, BitsSwitchLocksAndLogger) {
  struct Case {
    uint8_t flags;
    bool locks;
    uint8_t enabled, second, lockLogging, fourth;
    uint32_t suppress;
  };
  // 0x01 turns locks on, 0x02 enabled, 0x04 secondSwitch, and 0x08 both lockLogging and
  // fourthSwitch. 0x10 changes none of the checked values, and 0x20 sets suppress. 0x00 after 0x3F
  // clears everything, which shows each call sets every switch from the byte rather than only
  // adding bits.
  const Case cases[] = {
      {0x01, true, 0, 0, 0, 0, 0},  {0x02, false, 1, 0, 0, 0, 0}, {0x04, false, 0, 1, 0, 0, 0},
      {0x08, false, 0, 0, 1, 1, 0}, {0x10, false, 0, 0, 0, 0, 0}, {0x20, false, 0, 0, 0, 0, 1},
      {0x3F, true, 1, 1, 1, 1, 1},  {0x00, false, 0, 0, 0, 0, 0},
  };
  SDK::System system;
  const LOGGER::Logger& log = *LOGGER::Logger::CreateInstance();
  // The last case, 0x00, leaves locks and logging off for later tests.
  for (const Case& c : cases) {
    system.SetFlags(c.flags);
    SCOPED_TRACE(static_cast<int>(c.flags));
    EXPECT_EQ(Common::CMySemLock::ThreadFlag(), c.locks);
    EXPECT_EQ(log.enabled, c.enabled);
    EXPECT_EQ(log.secondSwitch, c.second);
    EXPECT_EQ(log.lockLogging, c.lockLogging);
    EXPECT_EQ(log.fourthSwitch, c.fourth);
    EXPECT_EQ(log.suppress, c.suppress);
  }
}

}  // namespace
