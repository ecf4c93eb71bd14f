/*
 * Turns frame bodies into escaped, terminated frames and back. The encoders keep no state.
 * VmDecoder::feed keeps its buffer, escape flag and overlong flag across calls, so a frame split
 * over several reads is put back together. vmRequestOf then checks a message frame's checksum and
 * strips it.
 */
#include "vm_codec.h"

namespace BmcSim {

uint8_t ipmiChecksum(const uint8_t* data, size_t len) {
  uint8_t sum = 0;
  for (size_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  // Adding this byte makes the whole sum 0 mod 256: bytes 20h and 18h sum to 38h, the checksum is
  // C8h, and 38h + C8h = 100h.
  return static_cast<uint8_t>(-sum);
}

std::vector<uint8_t> vmEncode(const std::vector<uint8_t>& body, uint8_t terminator) {
  std::vector<uint8_t> out;
  out.reserve(body.size() + 8);
  for (uint8_t b : body) {
    if (b == kVmMsgEnd || b == kVmCmdEnd || b == kVmEscape) {
      out.push_back(kVmEscape);
      out.push_back(static_cast<uint8_t>(b | 0x10));
    } else {
      out.push_back(b);
    }
  }
  out.push_back(terminator);
  return out;
}

std::vector<uint8_t> vmEncodeMessage(const std::vector<uint8_t>& bodyWithoutChecksum) {
  std::vector<uint8_t> body = bodyWithoutChecksum;
  body.push_back(ipmiChecksum(bodyWithoutChecksum));
  return vmEncode(body, kVmMsgEnd);
}

bool vmRequestOf(const VmFrame& frame, std::vector<uint8_t>& request) {
  constexpr size_t kMinRequest = 4;  // seq, netFn/LUN, cmd, checksum
  if (frame.control || frame.bytes.size() < kMinRequest || ipmiChecksum(frame.bytes) != 0) return false;
  request.assign(frame.bytes.begin(), frame.bytes.end() - 1);
  return true;
}

std::vector<VmFrame> VmDecoder::feed(const uint8_t* data, size_t len) {
  std::vector<VmFrame> frames;
  for (size_t i = 0; i < len; ++i) {
    uint8_t c = data[i];
    if (c == kVmMsgEnd || c == kVmCmdEnd) {
      if (m_tooLong) {
        ++m_overlong;
      } else if (!m_buf.empty()) {
        frames.push_back(VmFrame{c == kVmCmdEnd, m_buf});
      }
      m_buf.clear();
      m_escaped = false;
      m_tooLong = false;
      continue;
    }
    if (c == kVmEscape) {
      m_escaped = true;
      continue;
    }
    if (m_escaped) {
      // An escaped AAh travels as BAh; clearing bit 4 gives AAh back.
      c = static_cast<uint8_t>(c & ~0x10);
      m_escaped = false;
    }
    // The limit counts unescaped bytes, since only those are buffered.
    if (m_buf.size() >= m_max) {
      m_tooLong = true;  // keep reading to the terminator, then drop the whole frame
      continue;
    }
    m_buf.push_back(c);
  }
  return frames;
}

}  // namespace BmcSim
