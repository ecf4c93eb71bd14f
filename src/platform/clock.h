#pragma once
// Every wait of the program goes through this seam, so tests never sleep for real.
#include <cstdint>

namespace Platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void SleepMs(uint32_t ms) = 0;
  virtual uint64_t TickMs() = 0;  // monotonic milliseconds
};

// The process's clock: the real one unless a test installed another.
Clock& GetClock();
// Installs clock (nullptr restores the real one); returns the previous override.
Clock* SetClock(Clock* clock);

// A clock that only advances when asked to sleep; tests inspect what was waited for.
class FakeClock : public Clock {
 public:
  void SleepMs(uint32_t ms) override {
    m_now += ms;
    m_slept += ms;
    ++m_sleeps;
  }
  uint64_t TickMs() override { return m_now; }
  uint64_t sleptMs() const { return m_slept; }
  uint64_t sleeps() const { return m_sleeps; }
  void Advance(uint64_t ms) { m_now += ms; }

 private:
  uint64_t m_now = 0;
  uint64_t m_slept = 0;
  uint64_t m_sleeps = 0;
};

class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) : m_prev(SetClock(&c)) {}
  ~ScopedClock() { SetClock(m_prev); }

 private:
  Clock* m_prev;
};

}  // namespace Platform
