#include "modules/image/erased_flash.h"

#include <algorithm>
#include <cstring>

namespace Module::QuorlHexFileParser_NS {

ErasedFlash::ErasedFlash(std::span<const FlashPiece> pieces, uint64_t extent) : m_extent(extent) {
  // Cut at every piece's ends; each stretch between two cuts takes the bytes of the last piece
  // that covers it. A read-back has a handful of pieces, so the quadratic walk costs nothing.
  std::vector<uint64_t> cuts;
  for (const FlashPiece& p : pieces) {
    if (p.bytes.empty() || p.address >= extent) continue;
    cuts.push_back(p.address);
    cuts.push_back(std::min<uint64_t>(p.address + p.bytes.size(), extent));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const uint64_t from = cuts[i], to = cuts[i + 1];
    const FlashPiece* holder = nullptr;
    for (const FlashPiece& p : pieces) {
      if (p.address <= from && p.address + p.bytes.size() >= to) holder = &p;
    }
    if (!holder) continue;
    if (m_runs.empty() || m_runs.back().end != from) m_runs.push_back({from, from, m_bytes.size()});
    const uint8_t* bytes = holder->bytes.data() + (from - holder->address);
    m_bytes.insert(m_bytes.end(), bytes, bytes + (to - from));
    m_runs.back().end = to;
  }
}

uint64_t ErasedFlash::find(uint8_t c, uint64_t from, uint64_t to) const {
  for (const Run& r : m_runs) {
    if (r.end <= from) continue;
    if (r.start >= to) break;
    const uint64_t lo = std::max(from, r.start), hi = std::min(to, r.end);
    const uint8_t* run = m_bytes.data() + r.offset;
    if (const void* hit = std::memchr(run + (lo - r.start), c, hi - lo)) {
      return r.start + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - run);
    }
  }
  return to;
}

const uint8_t* ErasedFlash::at(uint64_t pos, size_t n) {
  copy(pos, n, m_block.data());
  return m_block.data();
}

void ErasedFlash::copy(uint64_t pos, size_t n, uint8_t* out) const {
  std::memset(out, kErased, n);
  const uint64_t end = pos + n;
  for (const Run& r : m_runs) {
    if (r.end <= pos) continue;
    if (r.start >= end) break;
    const uint64_t lo = std::max(pos, r.start), hi = std::min(end, r.end);
    std::memcpy(out + (lo - pos), m_bytes.data() + r.offset + (lo - r.start), hi - lo);
  }
}

}  // namespace Module::QuorlHexFileParser_NS
