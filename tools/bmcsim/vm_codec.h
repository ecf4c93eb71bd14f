#pragma once
// Byte framing of the VM serial link: messages end with A0h, control commands with A1h, and the
// three special bytes travel escaped as AAh followed by (byte | 10h).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace BmcSim {

constexpr uint8_t kVmMsgEnd = 0xA0;
constexpr uint8_t kVmCmdEnd = 0xA1;
constexpr uint8_t kVmEscape = 0xAA;

constexpr uint8_t kVmCmdVersion = 0xFF;
constexpr uint8_t kVmCmdNoAttn = 0x00;
constexpr uint8_t kVmCmdAttn = 0x01;
constexpr uint8_t kVmCmdCapabilities = 0x08;
constexpr uint8_t kVmProtocolVersion = 1;

// Longest unescaped message accepted: seq, netFn/LUN, cmd, 255 data bytes, checksum.
constexpr size_t kVmMaxMessage = 259;
// On the endpoint that stands for the BMC's USB interface: room for any request up to 64 KiB of
// data, so that the BMC itself judges a program block (32 KiB) by its length.
constexpr size_t kVmMaxUsbMessage = 4 + 0xFFFF;

// Two's complement of the 8-bit sum: the checksum of VM messages and of IPMB frames.
uint8_t ipmiChecksum(const uint8_t* data, size_t len);
inline uint8_t ipmiChecksum(const std::vector<uint8_t>& v) { return ipmiChecksum(v.data(), v.size()); }

// Escapes body and appends the terminator.
std::vector<uint8_t> vmEncode(const std::vector<uint8_t>& body, uint8_t terminator);
// A message frame: body plus its checksum, escaped, ended by A0h.
std::vector<uint8_t> vmEncodeMessage(const std::vector<uint8_t>& bodyWithoutChecksum);

struct VmFrame {
  bool control = false;
  std::vector<uint8_t> bytes;  // unescaped, terminator removed (messages keep their checksum)
};

// The request a message frame carries (seq, netFn/LUN, cmd, data; checksum removed). False for
// what the BMC drops silently: control frames, frames too short to be a request, bad checksums.
bool vmRequestOf(const VmFrame& frame, std::vector<uint8_t>& request);

// Stream decoder: bytes in, complete frames out. Frames longer than the link allows are cut
// off and reported as overlong rather than grown without bound.
class VmDecoder {
 public:
  explicit VmDecoder(size_t maxMessage = kVmMaxMessage) : m_max(maxMessage) {}
  // Feeds bytes; returns the frames they completed, in order.
  std::vector<VmFrame> feed(const uint8_t* data, size_t len);
  size_t overlongFrames() const { return m_overlong; }

 private:
  size_t m_max;
  std::vector<uint8_t> m_buf;
  bool m_escaped = false;
  bool m_tooLong = false;
  size_t m_overlong = 0;
};

}  // namespace BmcSim
