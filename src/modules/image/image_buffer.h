#pragma once
// The memory image's storage: one allocation, large ones mapped with transparent huge pages so
// that first touching it costs few page faults, and without reserving memory up front: a hex
// file's image is given room for its whole text but only touched as far as its data goes. Or a
// vector handed over whole.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Module::QuorlHexFileParser_NS {

class ImageBuffer {
 public:
  ImageBuffer() = default;
  ~ImageBuffer();
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;

  // Allocates size bytes in place of any earlier block; fill >= 0 presets every byte to it.
  // False when the memory cannot be had.
  bool allocate(size_t size, int fill);
  // Takes the bytes over as they are, without copying them.
  void adopt(std::vector<uint8_t>&& bytes);
  void release();
  uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }

 private:
  uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_mapped = 0;  // length of the mapping when mmap was used, else 0
  std::vector<uint8_t> m_adopted;
  bool m_isAdopted = false;
};

}  // namespace Module::QuorlHexFileParser_NS
