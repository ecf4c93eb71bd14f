/*
 * Builds, from read-back pieces, an ordered list of non-overlapping runs that point into the
 * pieces' own bytes. It then answers searches and block reads over [0, extent) from those runs,
 * with every unread byte standing as kErased. The constructor does all the work; find, copy and at
 * only walk m_runs in order and stop at the first run past the range.
 */
#include "modules/image/erased_flash.h"

#include <algorithm>
#include <cstring>

namespace Module::QuorlHexFileParser_NS {

ErasedFlash::ErasedFlash(std::span<const FlashPiece> pieces, uint64_t extent) : m_extent(extent) {
  // Cut at every piece's ends; each stretch between two cuts takes the bytes of the last piece
  // that covers it. A read-back has a handful of pieces, so the quadratic walk costs nothing.
  std::vector<uint64_t> cuts;
  for (const FlashPiece& p : pieces) {
    // Empty pieces, and pieces that start at or past the extent, add no cuts; an end past the
    // extent is clipped to it.
    if (p.bytes.empty() || p.address >= extent) continue;
    cuts.push_back(p.address);
    cuts.push_back(std::min<uint64_t>(p.address + p.bytes.size(), extent));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const uint64_t from = cuts[i], to = cuts[i + 1];
    const FlashPiece* holder = nullptr;
    // Searching from the last piece backwards lets the later piece win. Example: A at [0,16) and B
    // at [8,12) give cuts 0, 8, 12, 16; [8,12) comes from B, while [0,8) and [12,16) come from A.
    for (size_t k = pieces.size(); k-- > 0;) {
      const FlashPiece& p = pieces[k];
      if (p.address <= from && p.address + p.bytes.size() >= to) {
        holder = &p;
        break;
      }
    }
    // A stretch that no piece covers, such as a gap between pieces, gets no run and so reads as
    // erased.
    if (!holder) continue;
    const uint8_t* data = holder->bytes.data() + (from - holder->address);
    Run* last = m_runs.empty() ? nullptr : &m_runs.back();
    // The next stretch joins the last run only if it continues both the address and the same bytes
    // in memory.
    if (last && last->end == from && last->data + (from - last->start) == data) {
      last->end = to;
    } else {
      m_runs.push_back({from, to, data});
    }
  }
}

uint64_t ErasedFlash::find(uint8_t c, uint64_t from, uint64_t to) const {
  for (const Run& r : m_runs) {
    if (r.end <= from) continue;
    if (r.start >= to) break;
    const uint64_t lo = std::max(from, r.start), hi = std::min(to, r.end);
    // Only run bytes are searched, so erased gaps are never found; this is why c must not be
    // kErased.
    if (const void* hit = std::memchr(r.data + (lo - r.start), c, hi - lo)) {
      return r.start + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - r.data);
    }
  }
  return to;
}

// Every call overwrites the same m_block, so the pointer it returns is valid only until the next
// at().
const uint8_t* ErasedFlash::at(uint64_t pos, size_t n) {
  copy(pos, n, m_block.data());
  return m_block.data();
}

void ErasedFlash::copy(uint64_t pos, size_t n, uint8_t* out) const {
  // Prefilling with kErased and then overlaying the runs leaves gaps reading 0xFF.
  std::memset(out, kErased, n);
  const uint64_t end = pos + n;
  for (const Run& r : m_runs) {
    if (r.end <= pos) continue;
    if (r.start >= end) break;
    const uint64_t lo = std::max(pos, r.start), hi = std::min(end, r.end);
    std::memcpy(out + (lo - pos), r.data + (lo - r.start), hi - lo);
  }
}

}  // namespace Module::QuorlHexFileParser_NS
