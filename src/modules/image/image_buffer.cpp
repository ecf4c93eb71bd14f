/*
 * Holds the image as exactly one of three things: an adopted vector, an anonymous mapping rounded
 * up to 2 MiB, or a malloc block. release frees whichever form is active, and allocate and adopt
 * both call it first.
 */
#include "modules/image/image_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace Module::QuorlHexFileParser_NS {
namespace {
// Below this a plain heap block is cheaper than a mapping of its own.
constexpr size_t kMapThreshold = size_t{1} << 21;
// A power of two, so the mask in allocate rounds up. For example, 3 MiB becomes 4 MiB.
constexpr size_t kHugePage = size_t{1} << 21;
}  // namespace

ImageBuffer::~ImageBuffer() { release(); }

void ImageBuffer::release() {
  if (m_isAdopted) {
    // Swapping with an empty vector gives up its storage, not just its contents.
    std::vector<uint8_t>().swap(m_adopted);
    m_isAdopted = false;
  } else if (m_mapped) {
    ::munmap(m_data, m_mapped);
  } else {
    std::free(m_data);
  }
  m_data = nullptr;
  m_size = m_mapped = 0;
}

void ImageBuffer::adopt(std::vector<uint8_t>&& bytes) {
  release();
  m_adopted = std::move(bytes);
  m_isAdopted = true;
  m_data = m_adopted.data();
  m_size = m_adopted.size();
}

bool ImageBuffer::allocate(size_t size, int fill) {
  release();
  if (size >= kMapThreshold) {
    const size_t length = (size + kHugePage - 1) & ~(kHugePage - 1);
    // MAP_NORESERVE commits no memory up front; pages are taken only as they are touched.
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    ::madvise(p, length, MADV_HUGEPAGE);  // advisory: a kernel without THP still gives memory
    m_data = static_cast<uint8_t*>(p);
    m_mapped = length;
  } else {
    // A request of 1 byte stands in for size 0, so that a null return always means failure.
    m_data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!m_data) return false;
  }
  m_size = size;
  // With fill below 0 the bytes are left as allocated. A nonnegative fill touches every page of
  // the block.
  if (fill >= 0) std::memset(m_data, fill, size);
  return true;
}

}  // namespace Module::QuorlHexFileParser_NS
