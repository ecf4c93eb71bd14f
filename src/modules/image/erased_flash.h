#pragma once
// A controller's flash as far as it was read back in pieces: the bytes read at their addresses,
// every other byte up to the extent erased (0xFF). The area search reads it as it reads a memory
// image, while nothing but the pieces is touched: a few DIBs read from a 16 MiB flash take a few
// hundred bytes, not the flash's size. The pieces' bytes are read where they lie: they must
// outlive the ErasedFlash.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Module::QuorlHexFileParser_NS {

// One piece of a flash as read back: where it starts and its bytes.
struct FlashPiece {
  uint64_t address = 0;
  std::span<const uint8_t> bytes;
};

class ErasedFlash {
 public:
  static constexpr uint8_t kErased = 0xFF;
  // The largest block at() hands out.
  static constexpr size_t kLargestBlock = 128;

  // Where pieces overlap the later one holds; bytes at or past extent are dropped.
  ErasedFlash(std::span<const FlashPiece> pieces, uint64_t extent);

  uint64_t size() const { return m_extent; }
  // Where the first c (not the erased value) lies in [from, to), or to when none does.
  uint64_t find(uint8_t c, uint64_t from, uint64_t to) const;
  // The n bytes from pos (n <= kLargestBlock, pos + n <= size()), valid up to the next at().
  const uint8_t* at(uint64_t pos, size_t n);
  // The n bytes from pos (pos + n <= size()) into out.
  void copy(uint64_t pos, size_t n, uint8_t* out) const;

 private:
  // The bytes read at [start, end), data holding start's; ordered, never overlapping.
  struct Run {
    uint64_t start, end;
    const uint8_t* data;
  };
  uint64_t m_extent;
  std::vector<Run> m_runs;
  std::array<uint8_t, kLargestBlock> m_block{};
};

}  // namespace Module::QuorlHexFileParser_NS
