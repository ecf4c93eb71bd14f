#include "vm_codec.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Imbapi::Vm {
namespace {

// seq, netFn/LUN, cmd, completion code, checksum.
constexpr size_t kMinResponseBytes = 5;
// Longer than any frame the protocol carries: a peer that never ends its frame cannot make us
// buffer without bound.
constexpr size_t kMaxFrameBytes = 1024;

// The bytes that travel escaped: the two frame ends and the escape itself.
struct EscapeTable {
  bool escaped[256] = {};
  constexpr EscapeTable() {
    escaped[kMessageEnd] = escaped[kControlEnd] = escaped[kEscape] = true;
  }
};
constexpr EscapeTable kEscapes;

#if defined(__SSE2__)
// 0xFF in each lane of block that holds a byte that travels escaped.
inline __m128i EscapedBytes(__m128i block) {
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(kMessageEnd))),
                                   _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(kControlEnd)))),
                      _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(kEscape))));
}
#endif

// Writes b as it travels, 1 or 2 bytes, without a branch on the byte: out needs room for 2.
inline uint8_t* PutEscaped(uint8_t* out, uint8_t b) {
  const bool escaped = kEscapes.escaped[b];
  out[0] = escaped ? kEscape : b;
  out[1] = static_cast<uint8_t>(b | 0x10);
  return out + 1 + (escaped ? 1 : 0);
}

}  // namespace

uint8_t Checksum(const uint8_t* bytes, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(-sum);
}

void EncodeRequest(uint8_t seq, uint8_t netFn, uint8_t lun, uint8_t cmd, const uint8_t* data,
                   size_t count, std::vector<uint8_t>& out) {
  // Every byte escaped at worst, and the end.
  out.resize(2 * (count + 4) + 1);
  uint8_t* p = out.data();
  const uint8_t head[3] = {seq, static_cast<uint8_t>((netFn << 2) | (lun & 3)), cmd};
  uint8_t sum = 0;
  for (const uint8_t b : head) {
    sum = static_cast<uint8_t>(sum + b);
    p = PutEscaped(p, b);
  }
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time while none needs escaping, as in most program data.
  __m128i sums = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    if (_mm_movemask_epi8(EscapedBytes(block)) != 0) {
      for (size_t k = i; k < i + 16; ++k) p = PutEscaped(p, data[k]);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block);
      p += 16;
    }
    sums = _mm_add_epi64(sums, _mm_sad_epu8(block, _mm_setzero_si128()));
  }
  sum = static_cast<uint8_t>(sum + _mm_cvtsi128_si32(sums) +
                             _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
#endif
  for (; i < count; ++i) {
    sum = static_cast<uint8_t>(sum + data[i]);
    p = PutEscaped(p, data[i]);
  }
  p = PutEscaped(p, static_cast<uint8_t>(-sum));
  *p++ = kMessageEnd;
  out.resize(static_cast<size_t>(p - out.data()));
}

std::vector<uint8_t> EncodeRequest(uint8_t seq, uint8_t netFn, uint8_t lun, uint8_t cmd,
                                   const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  EncodeRequest(seq, netFn, lun, cmd, data.data(), data.size(), out);
  return out;
}

void Decoder::Feed(const uint8_t* bytes, size_t count, std::vector<Frame>& out) {
  for (size_t i = 0; i < count;) {
    if (!m_escaped) {
      size_t run = i;
#if defined(__SSE2__)
      for (; run + 16 <= count; run += 16) {
        const int found = _mm_movemask_epi8(
            EscapedBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + run))));
        if (found != 0) {
          run += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
          break;
        }
      }
#endif
      while (run < count && !kEscapes.escaped[bytes[run]]) ++run;
      if (run > i) {
        const size_t room = kMaxFrameBytes - std::min(m_bytes.size(), kMaxFrameBytes);
        const size_t take = std::min(run - i, room);
        m_bytes.insert(m_bytes.end(), bytes + i, bytes + i + take);
        if (take < run - i) m_broken = true;
        i = run;
        continue;
      }
    }
    const uint8_t b = bytes[i++];
    if (b == kMessageEnd || b == kControlEnd) {
      Frame frame;
      frame.control = b == kControlEnd;
      frame.valid = !m_broken && !m_escaped;
      // A copy of exactly the frame's size; the buffer keeps its room for the next frame.
      frame.bytes.assign(m_bytes.begin(), m_bytes.end());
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
