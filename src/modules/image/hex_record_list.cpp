/*
 * Keeps a hex file's records in file order as five-byte headers, with one bit per record saying
 * whether its data still sits in the memory image. Records whose bit is clear have their data in a
 * pool, in record order. appendStored tracks the highest end written so far. Once a non-empty
 * record starts below that end, every earlier record's data is copied into the pool, all bits are
 * cleared, and every later record is owned too. forEach rebuilds each record, following the same
 * type 2 and type 4 base rule to find stored data. It must be given the image the records were
 * written to.
 */
#include "modules/image/hex_record_list.h"

#include <algorithm>
#include <cstring>

namespace Module::QuorlHexFileParser_NS {

void HexRecordList::reserve(size_t records) {
  m_headers.reserve(records);
  // One 64-bit word holds the bits of 64 records; the +1 covers a last, partly used word.
  m_inImage.reserve(records / 64 + 1);
}

void HexRecordList::pushHeader(const QUORLHEXREC& rec, bool inImage) {
  const size_t i = m_headers.size();
  m_headers.push_back({rec.count, static_cast<uint8_t>(rec.offset >> 8),
                       static_cast<uint8_t>(rec.offset & 0xFF), rec.type, rec.checksum});
  // A new word starts at each multiple of 64, so record 64 is word 1, bit 0.
  if (i % 64 == 0) m_inImage.push_back(0);
  if (inImage) m_inImage[i / 64] |= uint64_t{1} << (i % 64);
}

void HexRecordList::appendOwned(const QUORLHEXREC& rec) {
  pushHeader(rec, false);
  m_pool.insert(m_pool.end(), rec.data, rec.data + rec.count);
}

void HexRecordList::appendStored(const QUORLHEXREC& rec, uint32_t address, const uint8_t* image) {
  // Any record starting below the high-water mark triggers the copy, overlapping or not. A
  // zero-count record writes nothing, so it never does. Once set, m_ownAll stays set.
  if (!m_ownAll && rec.count > 0 && address < m_highWater) takeOwnershipOfAll(image);
  // Computed in 64 bits so that an address near 0xFFFFFFFF plus its count cannot wrap.
  const uint64_t end = uint64_t{address} + rec.count;
  if (end > m_highWater) m_highWater = end;
  if (m_ownAll) {
    appendOwned(rec);
  } else {
    pushHeader(rec, true);
  }
}

void HexRecordList::takeOwnershipOfAll(const uint8_t* image) {
  std::vector<uint8_t> pool;
  pool.reserve(m_pool.size());
  // This runs before the new record is written, so stored records still read their original bytes
  // from the image and owned ones come from the old pool in order.
  forEach(image, [&pool](const QUORLHEXREC& rec) {
    pool.insert(pool.end(), rec.data, rec.data + rec.count);
    return true;
  });
  m_pool.swap(pool);
  // With every bit clear, forEach reads every record from the pool.
  std::fill(m_inImage.begin(), m_inImage.end(), 0);
  m_ownAll = true;
}

void HexRecordList::forEach(const uint8_t* image,
                            const std::function<bool(const QUORLHEXREC&)>& fn) const {
  QUORLHEXREC rec;
  uint32_t base = 0;
  size_t pooled = 0;
  for (size_t i = 0; i < m_headers.size(); ++i) {
    const Header& h = m_headers[i];
    rec.count = h.count;
    rec.offset = static_cast<uint16_t>((h.offsetHigh << 8) | h.offsetLow);
    rec.type = h.type;
    rec.checksum = h.checksum;
    // Zeroed so bytes past count read as 0, matching the padding after an odd count.
    std::memset(rec.data, 0, sizeof rec.data);
    if (h.count == 0) {
      // nothing to copy
    } else if (m_inImage[i / 64] >> (i % 64) & 1) {
      std::memcpy(rec.data, image + static_cast<uint32_t>(base + rec.offset), h.count);
    } else {
      std::memcpy(rec.data, m_pool.data() + pooled, h.count);
      pooled += h.count;
    }
    // The same base rule the reader applied, so stored records are found where they went.
    if (rec.type == 2) base = ((uint32_t{rec.data[0]} << 8) + rec.data[1]) << 4;
    // For example, a type 4 record with data 00 01 sets base 0x10000, and a type 2 record with
    // data 12 34 sets base 0x12340.
    if (rec.type == 4) base = ((uint32_t{rec.data[0]} << 8) + rec.data[1]) << 16;
    if (!fn(rec)) return;
  }
}

}  // namespace Module::QuorlHexFileParser_NS
