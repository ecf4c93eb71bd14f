#include "modules/image/hex_pair_decoder.h"

#include <array>

namespace Module::QuorlHexFileParser_NS {
namespace {

// One lookup per character pair. Bit 8 marks a pair holding a NUL.
struct PairTable {
  std::array<uint16_t, 65536> value{};
  PairTable() {
    auto digit = [](int c) {
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      return letter ? c - 55 : c - 48;
    };
    for (int hi = 0; hi < 256; ++hi) {
      for (int lo = 0; lo < 256; ++lo) {
        const uint16_t byte = static_cast<uint8_t>(digit(hi) * 16 + digit(lo));
        const uint16_t nul = (hi == 0 || lo == 0) ? 0x100 : 0;
        // Index as the two characters lie in memory, first one in the low byte.
        value[static_cast<size_t>(hi) | (static_cast<size_t>(lo) << 8)] = byte | nul;
      }
    }
  }
};

}  // namespace

void DecodePairs(const char* text, size_t count, uint8_t* out, PairSum& acc) {
  static const PairTable table;
  const auto& pairs = table.value;
  uint16_t flags = 0;
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i, text += 2) {
    uint16_t key;
    std::memcpy(&key, text, 2);
    const uint16_t v = pairs[key];
    flags |= v;
    out[i] = static_cast<uint8_t>(v);
    sum += static_cast<uint8_t>(v);
  }
  acc.sum += sum;
  acc.nul = acc.nul || (flags & 0x100) != 0;
}

}  // namespace Module::QuorlHexFileParser_NS
