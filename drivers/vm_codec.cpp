#include "vm_codec.h"

namespace Imbapi::Vm {
namespace {

// seq, netFn/LUN, cmd, completion code, checksum.
constexpr size_t kMinResponseBytes = 5;
// Longer than any frame the protocol carries: a peer that never ends its frame cannot make us
// buffer without bound.
constexpr size_t kMaxFrameBytes = 1024;

void PutEscaped(std::vector<uint8_t>& out, uint8_t b) {
  if (b == kMessageEnd || b == kControlEnd || b == kEscape) {
    out.push_back(kEscape);
    out.push_back(static_cast<uint8_t>(b | 0x10));
  } else {
    out.push_back(b);
  }
}

}  // namespace

uint8_t Checksum(const uint8_t* bytes, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(-sum);
}

std::vector<uint8_t> EncodeRequest(uint8_t seq, uint8_t netFn, uint8_t lun, uint8_t cmd,
                                   const std::vector<uint8_t>& data) {
  std::vector<uint8_t> raw = {seq, static_cast<uint8_t>((netFn << 2) | (lun & 3)), cmd};
  raw.insert(raw.end(), data.begin(), data.end());
  raw.push_back(Checksum(raw.data(), raw.size()));
  std::vector<uint8_t> out;
  out.reserve(raw.size() * 2 + 1);
  for (uint8_t b : raw) PutEscaped(out, b);
  out.push_back(kMessageEnd);
  return out;
}

void Decoder::Feed(const uint8_t* bytes, size_t count, std::vector<Frame>& out) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (b == kMessageEnd || b == kControlEnd) {
      Frame frame;
      frame.control = b == kControlEnd;
      frame.valid = !m_broken && !m_escaped;
      frame.bytes.swap(m_bytes);
      if (!frame.control && frame.valid) {
        frame.valid = frame.bytes.size() >= kMinResponseBytes &&
                      Checksum(frame.bytes.data(), frame.bytes.size()) == 0;
      }
      out.push_back(std::move(frame));
      m_bytes.clear();
      m_escaped = false;
      m_broken = false;
    } else if (b == kEscape && !m_escaped) {
      m_escaped = true;
    } else if (m_bytes.size() >= kMaxFrameBytes) {
      m_broken = true;
      m_escaped = false;
    } else {
      m_bytes.push_back(m_escaped ? static_cast<uint8_t>(b & ~0x10) : b);
      m_escaped = false;
    }
  }
}

bool ParseResponse(const Frame& frame, Response& out) {
  if (frame.control || !frame.valid || frame.bytes.size() < kMinResponseBytes) return false;
  const std::vector<uint8_t>& b = frame.bytes;
  out.seq = b[0];
  out.netFn = static_cast<uint8_t>(b[1] >> 2);
  out.lun = static_cast<uint8_t>(b[1] & 3);
  out.cmd = b[2];
  out.completionCode = b[3];
  out.data.assign(b.begin() + 4, b.end() - 1);
  return true;
}

}  // namespace Imbapi::Vm
