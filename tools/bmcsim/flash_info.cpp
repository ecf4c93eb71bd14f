/*
 * Reads firmware versions out of a flash image. A signed-image header at offset 0 is tried first;
 * when it is accepted it sets every found flag, and scanFlash returns at once. Otherwise the bytes
 * are scanned for the Boot, OpCode and PIA cookies, keeping the first copy of each that fits in
 * the image and passes the word checksum. All multi-byte fields are little-endian at fixed
 * offsets.
 */
#include "flash_info.h"

#include <cstring>

namespace BmcSim {
namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Block layouts of the image model, reduced to the fields a controller reports.
struct DibKind {
  const char* cookie;
  size_t cookieLen;
};
constexpr DibKind kBoot{"*BootInfo*", 10};
constexpr DibKind kOpCode{"*OpCodeInfo*", 12};
constexpr DibKind kPia{"*PltfrmInfArea*", 15};
constexpr size_t kBootSize = 92, kOpCodeSize = 76;
// Indexed by the PIA variant byte, 1 to 3; index 0 is unused.
constexpr size_t kPiaSize[4] = {0, 84, 100, 72};
constexpr size_t kSignedSize = 80;

bool cookieAt(const std::vector<uint8_t>& f, size_t pos, const DibKind& k) {
  return pos + k.cookieLen <= f.size() && std::memcmp(&f[pos], k.cookie, k.cookieLen) == 0;
}

void readSignedHeader(const std::vector<uint8_t>& f, FlashInfo& info) {
  if (f.size() < kSignedSize || std::memcmp(f.data(), "*SignedImage*", 13) != 0) return;
  const uint8_t* h = f.data();
  // Byte 16 selects the header layout; layouts 3, 4 and 5 are taken without a checksum, while
  // every other layout needs one.
  switch (h[16]) {
    case 1:
    case 2:
      if (!dibChecksumOk(h, kSignedSize)) return;
      info.bootMajor = le16(h + 58);
      info.bootMinor = le16(h + 60);
      info.opMajor = le16(h + 62);
      info.opMinor = le16(h + 64);
      info.piaRevision = h[66];
      info.piaInstance = h[68];
      break;
    case 3:
      info.opMajor = le16(h + 28);
      info.opMinor = le16(h + 30);
      break;
    case 4:
    case 5:
      info.opMajor = h[28];
      info.opMinor = h[29];
      break;
    default:
      if (!dibChecksumOk(h, kSignedSize)) return;
      break;
  }
  info.signedImage = info.boot = info.opCode = info.pia = true;
}

}  // namespace

bool dibChecksumOk(const uint8_t* p, size_t len) {
  unsigned sum = 0;
  // A trailing odd byte is left out; words 0x1234 and 0x00CC sum to 0x1300, whose low byte is 0,
  // so such a block passes.
  for (size_t i = 0; i + 1 < len; i += 2) sum += le16(p + i);
  return (sum & 0xFF) == 0;
}

FlashInfo scanFlash(const std::vector<uint8_t>& f) {
  FlashInfo info;
  readSignedHeader(f, info);
  if (info.signedImage) return info;
  for (size_t pos = 0; pos < f.size() && !(info.boot && info.opCode && info.pia); ++pos) {
    // Every cookie begins with '*': jump from one to the next (the flash is megabytes).
    const void* star = std::memchr(&f[pos], '*', f.size() - pos);
    if (!star) break;
    // pos lands on the star, and the loop's ++pos then steps one byte past it.
    pos = static_cast<size_t>(static_cast<const uint8_t*>(star) - f.data());
    if (!info.boot && cookieAt(f, pos, kBoot) && pos + kBootSize <= f.size() &&
        dibChecksumOk(&f[pos], kBootSize) && f[pos + 39] != 0) {
      const uint8_t* d = &f[pos];
      info.boot = true;
      info.bootStart = le32(d + 44);
      info.bootMajor = le16(d + 60);
      info.bootMinor = le16(d + 62);
      info.bootReserved3[0] = d[88];
      info.bootReserved3[1] = d[89];
    } else if (!info.opCode && cookieAt(f, pos, kOpCode) && pos + kOpCodeSize <= f.size() &&
               dibChecksumOk(&f[pos], kOpCodeSize)) {
      info.opCode = true;
      info.opMajor = le16(&f[pos] + 40);
      info.opMinor = le16(&f[pos] + 42);
    } else if (!info.pia && cookieAt(f, pos, kPia) && pos + 17 <= f.size()) {
      uint8_t variant = f[pos + 16];
      if (variant >= 1 && variant <= 3 && pos + kPiaSize[variant] <= f.size() &&
          dibChecksumOk(&f[pos], kPiaSize[variant])) {
        info.pia = true;
        info.piaRevision = f[pos + 18];
        info.piaInstance = f[pos + 19];
      }
    }
  }
  return info;
}

}  // namespace BmcSim
