// The search for device information blocks and the signed-image header in a loaded memory image,
// or in a flash read back in pieces.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/logger.h"
#include "modules/image/dib_fields.h"
#include "modules/image/erased_flash.h"
#include "modules/image/quorl_hex_file_parser.h"

namespace Module::QuorlHexFileParser_NS {
namespace {

using namespace Layout;

// Indexes both kKeys and findKeys' taken flags; kSigned comes first so that at address 0 a signed
// header is tried before any DIB cookie.
enum KeyId { kSigned, kBoot, kOpCode, kPia, kEfs, kKeyCount };

struct Key {
  const char* text;
  // The cookie's length without its NUL, so the match ignores whatever byte follows the cookie.
  size_t length;
  size_t blockSize;  // bytes the block must have inside the image to be considered
};

// In the order they are tried at each address.
constexpr Key kKeys[kKeyCount] = {
    {"*SignedImage*", 13, Signed::kSize},
    {"*BootInfo*", 10, Boot::kSize},
    {"*OpCodeInfo*", 12, OpCode::kSize},
    {"*PltfrmInfArea*", 15, Pia::kVersionOffset + 1},
    {"*EFS_Image*", 11, Efs::kSize},
};

// A DIB is valid when the low 8 bits of the sum of its little-endian 16-bit words are 0; those
// bits are exactly the sum of the words' low bytes.
bool DibChecksumOk(const uint8_t* block, size_t size) {
  uint8_t sum = 0;
  // Only even offsets are added, and an odd last byte is left out: for a size of 5, bytes 0 and 2
  // are summed.
  for (size_t i = 0; i + 1 < size; i += 2) sum = static_cast<uint8_t>(sum + block[i]);
  return sum == 0;
}

// A memory image as the search reads it; ErasedFlash is the other kind.
class FlatImage {
 public:
  // Wraps the caller's buffer without owning it; its members do no bounds checks of their own, so
  // positions must stay inside the image.
  FlatImage(const uint8_t* data, uint64_t size) : m_data(data), m_size(size) {}
  uint64_t size() const { return m_size; }
  // A miss returns to, so callers compare the result with their limit.
  uint64_t find(uint8_t c, uint64_t from, uint64_t to) const {
    const void* hit = std::memchr(m_data + from, c, to - from);
    return hit ? static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - m_data) : to;
  }
  // The length goes unused because the whole image is already in memory.
  const uint8_t* at(uint64_t pos, size_t) const { return m_data + pos; }
  void copy(uint64_t pos, size_t n, uint8_t* out) const { std::memcpy(out, m_data + pos, n); }

 private:
  const uint8_t* m_data;
  uint64_t m_size;
};

// The bytes a block found at a position may need: the largest DIB or header.
constexpr size_t kBlockReach = std::max({Boot::kSize, OpCode::kSize, Pia::kMaxSize, Efs::kSize, Signed::kSize});
// Fails the build if any block could be larger than ErasedFlash::kLargestBlock.
static_assert(kBlockReach <= ErasedFlash::kLargestBlock);

}  // namespace

// Looks for the version header's magic only in the last 64 KiB of the used length, and not at all
// in a shorter image: a used length of 0x30000 is searched from 0x20000 up to 0x30000 minus the
// magic length.
template <typename Image>
void QuorlHexFileParser::searchVersionHeader(Image& image) {
  constexpr uint64_t kWindow = 0x10000;
  if (m_usedLength < kWindow) return;
  const uint64_t start = m_usedLength - kWindow;
  const uint64_t last = start + kWindow - VersionHeader::kMagicLength;
  for (uint64_t at = start; at <= last; ++at) {
    // Jumps to the next byte equal to the magic's first character; a miss returns last + 1, which
    // ends the search.
    at = image.find(static_cast<uint8_t>(VersionHeader::kMagic[0]), at, last + 1);
    if (at > last) return;
    if (std::memcmp(image.at(at, VersionHeader::kMagicLength), VersionHeader::kMagic,
                    VersionHeader::kMagicLength) != 0) {
      continue;
    }
    // The first full match ends the search, but the header is copied only when it lies wholly
    // within the used length.
    if (at + VersionHeader::kSize <= m_usedLength) image.copy(at, VersionHeader::kSize, m_versionHeader);
    return;
  }
}

// Scans the used bytes for cookies, takes at most one block of each kind, and jumps past the area
// that each taken DIB describes. A signed header at address 0 ends the scan at once with its own
// result; otherwise the function returns whether any DIB was taken.
template <typename Image>
bool QuorlHexFileParser::findKeys(Image& image) {
  const uint64_t capacity = image.size();
  const uint64_t used = m_usedLength;
  // Keeps a later copy of a kind from overwriting the first one taken.
  bool taken[kKeyCount] = {};
  bool anyTaken = false;
  // A signed-image header counts only at address 0.
  const bool signedAtZero =
      capacity >= Signed::kSize &&
      std::memcmp(image.at(0, kKeys[kSigned].length), kKeys[kSigned].text, kKeys[kSigned].length) == 0;

  uint64_t pos = 0;
  while (pos < used) {
    // Every cookie begins with '*'.
    pos = image.find('*', pos, used);
    if (pos >= used) break;

    // Capped so that the block handed out never runs past the image's capacity.
    const uint8_t* block = image.at(pos, std::min<uint64_t>(capacity - pos, kBlockReach));
    int id = -1;
    for (int k = 0; k < kKeyCount; ++k) {
      // Blocks are checked against capacity rather than the used length, so a DIB that starts
      // inside the used bytes may end past them.
      if (taken[k] || (k == kSigned && (pos != 0 || !signedAtZero))) continue;
      if (pos + kKeys[k].blockSize > capacity) continue;
      if (std::memcmp(block, kKeys[k].text, kKeys[k].length) == 0) {
        id = k;
        break;
      }
    }
    if (id < 0) {
      ++pos;
      continue;
    }
    // Resumes just past the cookie and one more byte: a rejected boot cookie at 0x100 resumes at
    // 0x10B.
    const uint64_t skip = pos + kKeys[id].length + 1;
    switch (id) {
      case kBoot: {
        if (!DibChecksumOk(block, Boot::kSize)) {
          pos = skip;
          break;
        }
        // A boot DIB with a good checksum is copied and marked taken even when its primary address
        // is 0, but it is then not marked present and the scan moves on one byte.
        taken[kBoot] = anyTaken = true;
        std::memcpy(m_bootDib, block, Boot::kSize);
        if (GetField(m_bootDib, Boot::PrimaryAddr) == 0) {
          ++pos;
          break;
        }
        m_bootPresent = true;
        m_dibPlace[static_cast<int>(ImageArea::kBoot)] = {pos, Boot::kSize};
        // Version 5 boot DIBs have their end address lowered by one: an end of 0x1FFFF becomes
        // 0x1FFFE, and the scan resumes at 0x1FFFF.
        if (GetField(m_bootDib, Boot::Version) == 5) {
          SetField(m_bootDib, Boot::BootEnd, GetField(m_bootDib, Boot::BootEnd) - 1);
        }
        // The area's addresses are treated as offsets into the image, so the scan resumes just
        // past the end of the boot area.
        pos = uint64_t{GetField(m_bootDib, Boot::BootEnd)} + 1;
        break;
      }
      case kOpCode: {
        if (!DibChecksumOk(block, OpCode::kSize)) {
          pos = skip;
          break;
        }
        taken[kOpCode] = anyTaken = true;
        m_opCodePresent = true;
        m_dibPlace[static_cast<int>(ImageArea::kOpCode)] = {pos, OpCode::kSize};
        std::memcpy(m_opCodeDib, block, OpCode::kSize);
        if (GetField(m_opCodeDib, OpCode::Version) == 5) {
          SetField(m_opCodeDib, OpCode::OpEnd, GetField(m_opCodeDib, OpCode::OpEnd) - 1);
        }
        pos = uint64_t{GetField(m_opCodeDib, OpCode::OpEnd)} + 1;
        break;
      }
      case kPia: {
        // Cleared first, so a PIA rejected below leaves pia() null.
        m_piaVersion = -1;
        // The key's blockSize ends just after this byte, so the byte lies inside the image.
        const uint8_t variant = block[Pia::kVersionOffset];
        if (variant < 1 || variant > 3) {
          pos = skip;
          break;
        }
        const Pia::Tail& tail = Pia::kVariants[variant - 1];
        // The full size is known only once the variant is, so capacity is checked again here.
        if (pos + tail.size > capacity || !DibChecksumOk(block, tail.size)) {
          pos = skip;
          break;
        }
        taken[kPia] = anyTaken = true;
        m_piaPresent = true;
        m_dibPlace[static_cast<int>(ImageArea::kPia)] = {pos, tail.size};
        std::memcpy(m_piaDib[variant - 1], block, tail.size);
        m_piaVersion = static_cast<int8_t>(variant);
        m_piaStart = GetField(block, tail.startAddress);
        m_piaEnd = GetField(block, tail.endAddress);
        pos = uint64_t{m_piaEnd} + 1;
        break;
      }
      case kEfs: {
        if (!DibChecksumOk(block, Efs::kSize)) {
          pos = skip;
          break;
        }
        taken[kEfs] = anyTaken = true;
        m_qvbPresent = true;
        m_dibPlace[static_cast<int>(ImageArea::kQvb)] = {pos, Efs::kSize};
        std::memcpy(m_efsDib, block, Efs::kSize);
        pos = uint64_t{GetField(m_efsDib, Efs::Qvb3End)} + 1;
        break;
      }
      case kSigned: {
        // Every version's header is copied; the version then decides which fields are read from
        // it.
        std::memcpy(m_signedHeader, block, Signed::kSize);
        const uint8_t* h = m_signedHeader;
        const uint32_t version = GetField(h, Signed::Version);
        if (version == 5 || version == 4) {
          if (version == 5) {
            m_signedV5 = true;
          } else {
            m_signedV4 = true;
          }
          searchVersionHeader(image);
          if (version == 4) {
            // Zero-filled so that entries past a short image hold no cookie; an allocation failure
            // goes to throwMemoryError.
            m_signedTable.reset(new (std::nothrow) uint8_t[Signed::kTableSize]());
            if (!m_signedTable) throwMemoryError();
            // An image shorter than the table leaves the rest zero, which ends the table there.
            const size_t n = capacity < Signed::kTableSize ? capacity : Signed::kTableSize;
            image.copy(0, n, m_signedTable.get());
            // Version 4 fields are read from the table copy, which starts at address 0 just as the
            // header does.
            h = m_signedTable.get();
          }
          // Versions 4 and 5 leave the QVB area unmarked, unlike versions 1 to 3.
          m_bootPresent = m_opCodePresent = m_piaPresent = m_signedPresent = true;
          SetField(m_opCodeDib, OpCode::MajorVersion, GetField(h, Signed::V45OpMajor));
          SetField(m_opCodeDib, OpCode::MinorVersion, GetField(h, Signed::V45OpMinor));
          // Version 5 splits the build over two fields: 0x0001 and a low part of 0x0203 give
          // 0x00010203.
          const uint32_t build = version == 5 ? (GetField(h, Signed::V45OpBuild) << 16) +
                                                    GetField(h, Signed::V5OpBuildLow)
                                              : GetField(h, Signed::V45OpBuild);
          SetField(m_opCodeDib, OpCode::BuildNumber, build);
          SetField(m_bootDib, Boot::PrimaryAddr, 0x20);
          return true;
        }
        if (version == 3) {
          m_bootPresent = m_opCodePresent = m_piaPresent = m_signedPresent = m_qvbPresent = true;
          SetField(m_opCodeDib, OpCode::MajorVersion, GetField(h, Signed::V3OpMajor));
          SetField(m_opCodeDib, OpCode::MinorVersion, GetField(h, Signed::V3OpMinor));
          SetField(m_opCodeDib, OpCode::BuildNumber, GetField(h, Signed::V3OpBuild));
          SetField(m_bootDib, Boot::PrimaryAddr, 0x20);
          return true;
        }
        // Position 0 is examined before any other, so no DIB has been taken yet, and a false here
        // means the image yielded nothing.
        if (!DibChecksumOk(h, Signed::kSize)) return false;
        m_bootPresent = m_opCodePresent = m_piaPresent = m_signedPresent = m_qvbPresent = true;
        if (version == 1 || version == 2) {
          SetField(m_bootDib, Boot::MajorVersion, GetField(h, Signed::BootMajor));
          SetField(m_bootDib, Boot::MinorVersion, GetField(h, Signed::BootMinor));
          SetField(m_bootDib, Boot::PrimaryAddr, GetField(h, Signed::PrimaryAddr));
          SetField(m_opCodeDib, OpCode::MajorVersion, GetField(h, Signed::OpMajor));
          SetField(m_opCodeDib, OpCode::MinorVersion, GetField(h, Signed::OpMinor));
          if (version == 2) SetField(m_opCodeDib, OpCode::BuildNumber, GetField(h, Signed::V2OpBuild));
          m_piaVersion = 1;
          SetField(m_piaDib[0], Pia::Revision, GetField(h, Signed::PiaRevision));
          SetField(m_piaDib[0], Pia::InstanceVersion, GetField(h, Signed::PiaInstance));
          SetField(m_efsDib, Efs::MajorVersion, GetField(h, Signed::QvbMajor));
          SetField(m_efsDib, Efs::MinorVersion, GetField(h, Signed::QvbMinor));
        } else {
          // An unknown version is logged, yet every area is still marked present and true is
          // returned.
          XLOG(2, "Unknown BMC image version (0x%x)\n", version);
        }
        return true;
      }
    }
  }
  // Boot DIBs taken with a primary address of 0 count here too.
  return anyTaken;
}

bool QuorlHexFileParser::findKeysInHexDataVector() {
  // The whole loaded hex data is searched, with its size as the capacity, while m_usedLength
  // bounds the scan.
  FlatImage image(m_image.data(), m_image.size());
  return findKeys(image);
}

bool QuorlHexFileParser::findKeysInPieces(std::span<const FlashPiece> pieces, uint64_t extent) {
  // A flash read back in pieces is searched up to extent.
  ErasedFlash flash(pieces, extent);
  return findKeys(flash);
}

}  // namespace Module::QuorlHexFileParser_NS
