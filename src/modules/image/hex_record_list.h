#pragma once
// The records of a hex file in file order. A record is kept as its five header bytes; the data
// of a data record stays in the memory image it was stored in as long as no later record has
// written over those bytes, so a file's records cost a small fraction of its text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "modules/image/hex_record.h"

namespace Module::QuorlHexFileParser_NS {

class HexRecordList {
 public:
  void reserve(size_t records);
  // A record whose data the list keeps itself (any type; data records that were not stored).
  void appendOwned(const QUORLHEXREC& rec);
  // A data record about to be written to image at address. Call before writing it: when it
  // overlaps data already written, the list first copies out what earlier records hold.
  void appendStored(const QUORLHEXREC& rec, uint32_t address, const uint8_t* image);

  size_t size() const { return m_headers.size(); }
  // Rebuilds every record in file order; fn returns false to stop the walk.
  void forEach(const uint8_t* image, const std::function<bool(const QUORLHEXREC&)>& fn) const;

 private:
  struct Header {
    uint8_t count, offsetHigh, offsetLow, type, checksum;
  };
  void pushHeader(const QUORLHEXREC& rec, bool inImage);
  void takeOwnershipOfAll(const uint8_t* image);

  std::vector<Header> m_headers;
  std::vector<uint64_t> m_inImage;  // one bit per record
  std::vector<uint8_t> m_pool;      // data of owned records, in record order
  uint64_t m_highWater = 0;         // end of the highest data written to the image so far
  bool m_ownAll = false;
};

}  // namespace Module::QuorlHexFileParser_NS
