/*
 * Turns the set failure marks into one error code by walking a fixed priority table; when no mark
 * is set, the caller's fallback is returned.
 */
#include "modules/bmc/update/failure_record.h"

#include "core/error_codes.h"

namespace Module::QuorlBMCFWController_NS {
namespace {

struct MarkCode {
  FailureMark mark;
  uint16_t code;
};
// Every mark appears once, in an order different from the enum's. With kVerifyFailure and
// kRangeChecksum both set, Code returns the range-checksum code, because its row comes first.
constexpr MarkCode kReportOrder[] = {
    {FailureMark::kAllocation, ErrorCode::kAllocation},
    {FailureMark::kByteMismatch, ErrorCode::kVerifyByteMismatch},
    {FailureMark::kRangeChecksum, ErrorCode::kRangeChecksum},
    {FailureMark::kVerifyFailure, ErrorCode::kVerifyFailure},
    {FailureMark::kReadError, ErrorCode::kReadError},
    {FailureMark::kWriteError, ErrorCode::kWriteError},
    {FailureMark::kControllerBusy, ErrorCode::kControllerBusy},
    {FailureMark::kCrcMismatch, ErrorCode::kCrcMismatch},
    {FailureMark::kForbiddenByPolicy, ErrorCode::kForbiddenByPolicy},
    {FailureMark::kSetSegment, ErrorCode::kSetSegmentFailure},
};

}  // namespace

uint16_t FailureRecord::Code(uint16_t fallback) const {
  for (const MarkCode& m : kReportOrder) {
    if (Has(m.mark)) return m.code;
  }
  // Reached only when no mark is set, as in a fresh record.
  return fallback;
}

}  // namespace Module::QuorlBMCFWController_NS
