#pragma once
// What a controller reports about the firmware in its own flash: the versions found in the
// device information blocks (or a signed-image header) of the flash bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace BmcSim {

struct FlashInfo {
  bool boot = false, opCode = false, pia = false, signedImage = false;
  uint32_t bootStart = 0;
  uint16_t bootMajor = 0, bootMinor = 0;
  uint8_t bootReserved3[2] = {0, 0};  // ME images: third and fourth version numbers
  uint16_t opMajor = 0, opMinor = 0;
  uint8_t piaRevision = 0, piaInstance = 0;
};

// Low 8 bits of the sum of little-endian 16-bit words: 0 for a valid block.
bool dibChecksumOk(const uint8_t* p, size_t len);

// Scans flash for the Boot, OpCode and PIA blocks (first valid copy of each) and a signed
// header at address 0.
FlashInfo scanFlash(const std::vector<uint8_t>& flash);

}  // namespace BmcSim
