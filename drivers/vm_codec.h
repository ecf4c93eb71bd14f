#pragma once
// Framing of the VM serial protocol: message frames end with A0, control frames with A1, and
// A0/A1/AA inside a frame travel as AA followed by the byte with bit 4 set.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Imbapi::Vm {

constexpr uint8_t kMessageEnd = 0xA0;
constexpr uint8_t kControlEnd = 0xA1;
constexpr uint8_t kEscape = 0xAA;

// Control commands a BMC may send between messages.
constexpr uint8_t kControlNoAttention = 0x00;
constexpr uint8_t kControlAttention = 0x01;

// Two's complement of the 8-bit sum: adding it to the sum gives 0.
uint8_t Checksum(const uint8_t* bytes, size_t count);

// seq, netFn/LUN, cmd, data, checksum, escaped and ended by A0, in place of what out held (its
// memory is kept, so a buffer used for every request is allocated once).
void EncodeRequest(uint8_t seq, uint8_t netFn, uint8_t lun, uint8_t cmd, const uint8_t* data,
                   size_t count, std::vector<uint8_t>& out);
std::vector<uint8_t> EncodeRequest(uint8_t seq, uint8_t netFn, uint8_t lun, uint8_t cmd,
                                   const std::vector<uint8_t>& data);

struct Frame {
  bool control = false;
  bool valid = true;  // false: broken escape or, for a message, too short or bad checksum
  std::vector<uint8_t> bytes;  // unescaped; a message keeps its checksum byte
};

// Cuts a byte stream into frames; bytes may arrive in any pieces. Runs of bytes that need no
// unescaping are taken whole.
class Decoder {
 public:
  // Feeds bytes; complete frames are appended to out.
  void Feed(const uint8_t* bytes, size_t count, std::vector<Frame>& out);

 private:
  std::vector<uint8_t> m_bytes;
  bool m_escaped = false;
  bool m_broken = false;
};

// A response message: seq, netFn/LUN, cmd, completion code, data, checksum.
struct Response {
  uint8_t seq = 0;
  uint8_t netFn = 0;
  uint8_t lun = 0;
  uint8_t cmd = 0;
  uint8_t completionCode = 0;
  std::vector<uint8_t> data;
};
// False when the frame is no valid response message.
bool ParseResponse(const Frame& frame, Response& out);

}  // namespace Imbapi::Vm
