/*
 * Supplies the process-wide default LinkClock, which reads milliseconds from the monotonic steady
 * clock, so deadlines never move backward.
 */
#include "ipmi_link.h"

#include <chrono>

namespace Imbapi {
namespace {

class SteadyClock : public LinkClock {
 public:
  uint64_t NowMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
};

}  // namespace

LinkClock& SteadyLinkClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace Imbapi
