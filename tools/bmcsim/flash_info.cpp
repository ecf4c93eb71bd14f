#include "flash_info.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
constexpr size_t kPiaSize[4] = {0, 84, 100, 72};
constexpr size_t kSignedSize = 80;

bool cookieAt(const std::vector<uint8_t>& f, size_t pos, const DibKind& k) {
  return pos + k.cookieLen <= f.size() && std::memcmp(&f[pos], k.cookie, k.cookieLen) == 0;
}

void readSignedHeader(const std::vector<uint8_t>& f, FlashInfo& info) {
  if (f.size() < kSignedSize || std::memcmp(f.data(), "*SignedImage*", 13) != 0) return;
  const uint8_t* h = f.data();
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

// Where the next cookie may start at or after from: a '*' followed by the second character of
// one of the three cookies; n when none does. With SSE2, 64 bytes a step: the flash is megabytes
// of code in which a lone '*' comes every few hundred bytes and a cookie's start hardly ever.
size_t nextCookie(const uint8_t* p, size_t from, size_t n) {
  const uint8_t b = kBoot.cookie[1], o = kOpCode.cookie[1], a = kPia.cookie[1];
  size_t i = from;
#if defined(__SSE2__)
  const __m128i star = _mm_set1_epi8('*'), vb = _mm_set1_epi8(static_cast<char>(b)),
                vo = _mm_set1_epi8(static_cast<char>(o)), va = _mm_set1_epi8(static_cast<char>(a));
  auto hits = [&](size_t at) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(first, star),
                         _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(second, vb), _mm_cmpeq_epi8(second, vo)),
                                      _mm_cmpeq_epi8(second, va)));
  };
  auto stars = [&](size_t at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), star);
  };
  // 64 bytes a step: most hold no '*' at all; those that do are looked at closely.
  for (; i + 65 <= n; i += 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(stars(i), stars(i + 16)), _mm_or_si128(stars(i + 32), stars(i + 48)));
    if (!_mm_movemask_epi8(any)) continue;
    const __m128i pair = _mm_or_si128(_mm_or_si128(hits(i), hits(i + 16)), _mm_or_si128(hits(i + 32), hits(i + 48)));
    if (_mm_movemask_epi8(pair)) break;
  }
  for (; i + 17 <= n; i += 16) {
    if (const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hits(i)))) return i + std::countr_zero(bits);
  }
#endif
  for (; i + 1 < n; ++i) {
    if (p[i] == '*' && (p[i + 1] == b || p[i + 1] == o || p[i + 1] == a)) return i;
  }
  return n;
}

}  // namespace

bool dibChecksumOk(const uint8_t* p, size_t len) {
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2) sum += le16(p + i);
  return (sum & 0xFF) == 0;
}

FlashInfo scanFlash(const std::vector<uint8_t>& f) {
  FlashInfo info;
  readSignedHeader(f, info);
  if (info.signedImage) return info;
  for (size_t pos = 0; pos < f.size() && !(info.boot && info.opCode && info.pia); ++pos) {
    pos = nextCookie(f.data(), pos, f.size());
    if (pos == f.size()) break;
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
