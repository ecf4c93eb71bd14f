#pragma once
// Turns a record's character pairs into bytes. The reader's digit rule: a letter counts its code
// minus 55, any other character its code minus 48, so only "0"-"9" and "A"-"F" decode as hex and
// anything else decodes to a wrong value that the record's checksum then rejects. Text of plain
// upper-case hex, where that rule and hex agree, has a fast way of its own.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Module::QuorlHexFileParser_NS {

struct PairSum {
  uint32_t sum = 0;  // the decoded bytes added up; a good record's low 8 bits are 0
  bool nul = false;  // a NUL lay among the characters: the text ended inside the record
};

// Any text, by the digit rule: count bytes from the 2 * count characters at text into out.
void DecodePairs(const char* text, size_t count, uint8_t* out, PairSum& acc);

namespace HexFast {

// The value of "0"-"9" and "A"-"F", -1 for any other character.
struct DigitTable {
  int8_t value[256];
  constexpr DigitTable() : value() {
    for (int c = 0; c < 256; ++c) {
      value[c] = c >= '0' && c <= '9' ? static_cast<int8_t>(c - '0')
                 : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                        : int8_t{-1};
    }
  }
};
inline constexpr DigitTable kDigits{};

inline int UpperDigit(char c) { return kDigits.value[static_cast<uint8_t>(c)]; }

// One byte from two characters, or -1 when either is not plain upper-case hex.
inline int UpperPair(const char* text) {
  const int hi = UpperDigit(text[0]);
  const int lo = UpperDigit(text[1]);
  return (hi | lo) < 0 ? -1 : hi * 16 + lo;
}

#if defined(__SSE2__)
// The byte value of each character pair of c (high digit first), one in each 16-bit lane; mask
// gets a bit per character that is "0"-"9" or "A"-"F".
inline __m128i PairWords(__m128i c, int& mask) {
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
  const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('A' - 1)),
                                      _mm_cmplt_epi8(c, _mm_set1_epi8('F' + 1)));
  mask = _mm_movemask_epi8(_mm_or_si128(digit, upper));
  // "A" lies 17 above "0" and must count 10.
  const __m128i nibble = _mm_sub_epi8(_mm_sub_epi8(c, _mm_set1_epi8('0')),
                                      _mm_and_si128(upper, _mm_set1_epi8(7)));
  // Each 16-bit lane holds the high digit in its low byte and the low digit in its high byte.
  const __m128i high = _mm_slli_epi16(_mm_and_si128(nibble, _mm_set1_epi16(0x00FF)), 4);
  const __m128i low = _mm_srli_epi16(nibble, 8);
  return _mm_or_si128(high, low);
}

// The same, packed into the low eight bytes.
inline __m128i PairBytes(__m128i c, int& mask) {
  return _mm_packus_epi16(PairWords(c, mask), _mm_setzero_si128());
}
#endif

// count bytes from the 2 * count characters at text into out, their sum added to sum; false as
// soon as a character is not plain upper-case hex (out may then hold part of the bytes). Reads
// only the 2 * count characters.
inline bool DecodeUpper(const char* text, size_t count, uint8_t* out, uint32_t& sum) {
  size_t i = 0;
#if defined(__SSE2__)
  __m128i sums = _mm_setzero_si128();
  int mask = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i bytes =
        PairBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 2 * i)), mask);
    if (mask != 0xFFFF) return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, _mm_setzero_si128()));
  }
  if (i + 4 <= count) {
    const __m128i bytes =
        PairBytes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + 2 * i)), mask);
    if ((mask & 0xFF) != 0xFF) return false;
    const uint32_t four = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    std::memcpy(out + i, &four, 4);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_cvtsi32_si128(static_cast<int>(four)),
                                            _mm_setzero_si128()));
    i += 4;
  }
  sum += static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
#endif
  for (; i < count; ++i) {
    const int byte = UpperPair(text + 2 * i);
    if (byte < 0) return false;
    out[i] = static_cast<uint8_t>(byte);
    sum += out[i];
  }
  return true;
}

// The characters DataLine16 may read from its line's start.
inline constexpr size_t kDataLine16Reach = 49;

// The line most of a large file is made of: a data record of 16 bytes (":10", the offset, "00",
// 32 data characters, the checksum) in plain upper-case hex, ended by LF or CR LF. Reads
// kDataLine16Reach characters. True when the line is one of those and its bytes sum to 0: the
// 16 data bytes go to out, the record's offset to offset and the line's length, its end
// included, to length. False, nothing written, for any other line.
inline bool DataLine16(const char* text, uint8_t* out, uint16_t& offset, size_t& length) {
  if (text[0] != ':') return false;
  size_t chars = 44;
  if (text[43] != '\n') {
    if (text[43] != '\r' || text[44] != '\n') return false;
    chars = 45;
  }
#if defined(__SSE2__)
  int maskA = 0;
  int maskB = 0;
  int maskC = 0;
  const __m128i a = PairWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 1)), maskA);
  const __m128i b = PairWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 17)), maskB);
  const __m128i c = PairWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 33)), maskC);
  // Characters 33 to 42 are the last data and the checksum; the rest of c lies past them.
  if ((maskA & maskB) != 0xFFFF || (maskC & 0x3FF) != 0x3FF) return false;
  // count, offset high, offset low, type, then data bytes 0 to 11.
  const __m128i ab = _mm_packus_epi16(a, b);
  const uint32_t head = static_cast<uint32_t>(_mm_cvtsi128_si32(ab));
  if ((head & 0xFF0000FFu) != 0x10) return false;
  // Data bytes 12 to 15 and the checksum.
  const __m128i tail =
      _mm_and_si128(_mm_packus_epi16(c, _mm_setzero_si128()), _mm_set_epi32(0, 0, 0xFF, -1));
  const __m128i sums = _mm_add_epi64(_mm_sad_epu8(ab, _mm_setzero_si128()),
                                     _mm_sad_epu8(tail, _mm_setzero_si128()));
  const uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
                       static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  if ((sum & 0xFF) != 0) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_or_si128(_mm_srli_si128(ab, 4), _mm_slli_si128(tail, 12)));
  offset = static_cast<uint16_t>(((head >> 8) & 0xFF) << 8 | ((head >> 16) & 0xFF));
#else
  uint8_t head[4];
  uint8_t data[17];
  uint32_t sum = 0;
  if (!DecodeUpper(text + 1, 4, head, sum) || !DecodeUpper(text + 9, 17, data, sum)) return false;
  if (head[0] != 0x10 || head[3] != 0 || (sum & 0xFF) != 0) return false;
  std::memcpy(out, data, 16);
  offset = static_cast<uint16_t>(head[1] << 8 | head[2]);
#endif
  length = chars;
  return true;
}

}  // namespace HexFast
}  // namespace Module::QuorlHexFileParser_NS
