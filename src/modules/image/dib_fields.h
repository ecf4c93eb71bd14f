#pragma once
// Little-endian reads and writes of one layout field inside a block copy.
#include <cstdint>

#include "modules/image/dib_layout.h"

namespace Module::QuorlHexFileParser_NS {

inline uint32_t GetField(const uint8_t* block, Layout::Field f) {
  uint32_t v = 0;
  for (int i = f.width > 4 ? 3 : f.width - 1; i >= 0; --i) v = (v << 8) | block[f.offset + i];
  return v;
}

inline void SetField(uint8_t* block, Layout::Field f, uint32_t v) {
  for (int i = 0; i < f.width && i < 4; ++i, v >>= 8) block[f.offset + i] = static_cast<uint8_t>(v);
}

}  // namespace Module::QuorlHexFileParser_NS
