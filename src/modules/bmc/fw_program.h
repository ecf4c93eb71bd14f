#pragma once
// The two firmware-programming commands that go straight to the transport, without the
// transport lock; the transport must already be initialised.
#include <cstdint>

namespace Module::BMCConfig {

class IpmiTransport;

// Program Segment (netFn 08h, cmd 05h): the completion code of the first pass that got an
// answer, or a non-zero driver status when none did.
uint32_t FWProgramSegment(IpmiTransport& transport, uint8_t rsSa, uint16_t segment);
// Program (netFn 08h, cmd 01h) of data at offset in the current segment: 1 when a pass got an
// answer, 0 after four passes without one. The completion code of the answer, when one came, is
// stored in completionCode for the caller to check.
uint32_t FWProgramData(IpmiTransport& transport, uint8_t rsSa, uint16_t offset,
                       const uint8_t* data, uint32_t length, uint8_t* completionCode = nullptr);

}  // namespace Module::BMCConfig
