#pragma once
// The failures a controller meets in a run, recorded where they happen, and the one place they
// become the run's code: the first of those recorded, in the order the update reports them.
#include <cstdint>

namespace Module::QuorlBMCFWController_NS {

enum class FailureMark : uint8_t {
  kVerifyFailure,
  kByteMismatch,
  kReadError,
  kWriteError,
  kControllerBusy,
  kAllocation,
  kCrcMismatch,
  kForbiddenByPolicy,
  kSetSegment,
  kRangeChecksum,
  kCount
};

class FailureRecord {
 public:
  void Mark(FailureMark m) { m_marks[static_cast<int>(m)] = true; }
  bool Has(FailureMark m) const { return m_marks[static_cast<int>(m)]; }
  // The code of the first recorded failure in report order (allocation, byte mismatch, range
  // checksum, verify failure, read, write, busy, CRC, policy, set segment); fallback when none is.
  uint16_t Code(uint16_t fallback) const;

 private:
  bool m_marks[static_cast<int>(FailureMark::kCount)] = {};
};

}  // namespace Module::QuorlBMCFWController_NS
