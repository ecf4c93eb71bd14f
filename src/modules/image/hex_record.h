#pragma once
// One record of a hex file as read, and the text buffer a line is decoded from.
#include <cstdint>

namespace Module::QuorlHexFileParser_NS {

struct QUORLHEXREC {
  uint8_t count = 0;       // the record's byte count
  uint16_t offset = 0;     // its 16-bit address field
  uint8_t type = 0;        // record type
  uint8_t data[255] = {};  // data bytes; a 0 follows the last one when count is odd
  uint8_t checksum = 0;    // its checksum byte
};

union ASCII_RECORD {
  char text[264];
};

}  // namespace Module::QuorlHexFileParser_NS
