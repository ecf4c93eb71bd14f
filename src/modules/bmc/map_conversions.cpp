/*
 * Carries out the Map instruction's conversions by name: a fixed table pairs each name with
 * whether it takes an operand and a function over (value, operand) strings. The two public calls
 * find the name by a linear scan. Numbers are read through the shared text parser, in hexadecimal
 * or decimal as each conversion needs, and are written back as lower-case hexadecimal or decimal
 * text. A conversion that cannot read its input returns the ERROR text. The two validators return
 * FAILURE or the input unchanged, and nothing here throws.
 */
#include "modules/bmc/map_conversions.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/hex_text.h"

namespace Module::BMCConfig {
namespace {

const std::string kError = "ERROR";

// Every conversion below treats an empty result as unreadable input and answers kError.
std::optional<uint64_t> Parse(const std::string& text, int base) {
  return Common::Text::ParseNumber(text, base);
}
std::string Hex(uint64_t v) { return Common::Text::LowerHex(v); }

std::string HexToDec(const std::string& v, const std::string&) {
  auto n = Parse(v, 16);
  return n ? std::to_string(*n) : kError;
}
std::string DecToHex(const std::string& v, const std::string&) {
  auto n = Parse(v, 10);
  return n ? Hex(*n) : kError;
}
std::string Mask(const std::string& v, const std::string& o) {
  auto a = Parse(v, 16), b = Parse(o, 16);
  // Both sides are hexadecimal: MASK of "1F3" with "0F" gives 1F3 & F = 3.
  return a && b ? Hex(*a & *b) : kError;
}
std::string BitOr(const std::string& v, const std::string& o) {
  auto a = Parse(v, 16), b = Parse(o, 16);
  return a && b ? Hex(*a | *b) : kError;
}
std::string LeftShift(const std::string& v, const std::string& o) {
  auto a = Parse(v, 16), s = Parse(o, 10);
  // The shift count is decimal and taken modulo 32, and the result is cut to 32 bits after
  // shifting. So "80000001" shifted by 33 shifts by 1, the top bit is carried out and dropped, and
  // 2 is left.
  return a && s ? Hex(static_cast<uint32_t>(*a << (*s % 32))) : kError;
}
std::string RightShift(const std::string& v, const std::string& o) {
  auto a = Parse(v, 16), s = Parse(o, 10);
  // Here the value is cut to 32 bits before shifting, so bits above the low 32 never reach the
  // result: "1F0" shifted right by 4 gives 1F.
  return a && s ? Hex(static_cast<uint32_t>(*a) >> (*s % 32)) : kError;
}
// Characters as blank-separated byte codes; only printable ASCII can travel as a key.
std::string StrToHex(const std::string& v, const std::string&) {
  std::string out;
  for (unsigned char c : v) {
    if (c < 32 || c >= 127) return kError;
    // Codes are separated by one blank with none before the first, so "AB" gives "41 42".
    if (!out.empty()) out += ' ';
    out += Hex(c);
  }
  return out;
}
std::string HexToStr(const std::string& v, const std::string&) {
  std::string out;
  bool readable = true;
  // Each blank-separated piece is read as hexadecimal. One unreadable piece turns the whole answer
  // into kError, while a readable code outside 32 to 127 is dropped without error.
  Common::Text::ForEachPiece(v, ' ', [&](std::string_view byte) {
    const auto n = Parse(std::string(byte), 16);
    readable = readable && n;
    if (n && *n >= 32 && *n <= 127) out += static_cast<char>(*n);
  });
  return readable ? out : kError;
}
std::string ValidateMac(const std::string& v, const std::string&) {
  // Exactly 17 characters: two hexadecimal digits, then a separator at positions 2, 5, 8, 11 and
  // 14. Each separator is ':' or '-', and the two kinds may be mixed. A valid address is returned
  // as given.
  if (v.size() != 17) return "FAILURE";
  for (size_t i = 0; i < v.size(); ++i) {
    const bool sep = i % 3 == 2;
    if (sep ? (v[i] != ':' && v[i] != '-') : !std::isxdigit(static_cast<unsigned char>(v[i]))) {
      return "FAILURE";
    }
  }
  return v;
}
std::string ValidateIpv6(const std::string& v, const std::string&) {
  in6_addr addr;
  // inet_pton returns 1 only for well-formed IPv6 text; the parsed address is discarded and the
  // input is returned.
  return inet_pton(AF_INET6, v.c_str(), &addr) == 1 ? v : "FAILURE";
}

// One table row. When operand is false, apply ignores its second argument.
struct Conversion {
  std::string_view name;
  bool operand;
  std::string (*apply)(const std::string& value, const std::string& operand);
};

constexpr Conversion kConversions[] = {
    {"HEX2DEC", false, HexToDec},       {"DEC2HEX", false, DecToHex},
    {"MASK", true, Mask},               {"BIT_OR", true, BitOr},
    {"LEFT_SHIFT", true, LeftShift},    {"RIGHT_SHIFT", true, RightShift},
    {"STR2HEX", false, StrToHex},       {"HEX2STR", false, HexToStr},
    {"VALIDATE_MAC", false, ValidateMac}, {"VALIDATE_IPV6", false, ValidateIpv6},
};

// Exact, case-sensitive comparison; an unknown name gives nullptr, which each public call turns
// into its own answer.
const Conversion* Find(const std::string& name) {
  for (const Conversion& c : kConversions) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

std::optional<bool> MapTakesOperand(const std::string& function) {
  const Conversion* c = Find(function);
  if (!c) return std::nullopt;
  return c->operand;
}

// An unknown name gives kError, the same text as unreadable input; only MapTakesOperand's nullopt
// tells the two apart.
std::string ApplyMap(const std::string& function, const std::string& value,
                     const std::string& operand) {
  const Conversion* c = Find(function);
  return c ? c->apply(value, operand) : kError;
}

}  // namespace Module::BMCConfig
