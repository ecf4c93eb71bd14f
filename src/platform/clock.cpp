/*
 * Gives the process one clock: GetClock returns whatever a test installed with SetClock, or
 * otherwise a steady-clock implementation built on first use.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace Platform {
namespace {

class RealClock : public Clock {
 public:
  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  uint64_t TickMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
};

// nullptr means the real clock is in use.
Clock* g_override = nullptr;

}  // namespace

Clock& GetClock() {
  static RealClock real;
  return g_override ? *g_override : real;
}

Clock* SetClock(Clock* clock) {
  Clock* prev = g_override;
  g_override = clock;
  return prev;
}

}  // namespace Platform
