#pragma once
// Text of numbers and pieces, as the templates, the packet texts, the query paths and the command
// line spell them: whole-text numbers of a base, hexadecimal bytes, splitting at a separator,
// joining and letter case. Header-only: it runs for every packet, response and query word.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Common::Text {

// The whole text as a number of the base (2 to 16), at most 16 digits; nullopt for anything
// else (empty, a sign, a blank, a digit outside the base).
inline std::optional<uint64_t> ParseNumber(std::string_view text, int base) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return v;
}

// A packet byte as the transport reads it: one or two hexadecimal digits.
inline bool IsHexByte(std::string_view s) {
  return !s.empty() && s.size() <= 2 && ParseNumber(s, 16).has_value();
}

// Lower-case hexadecimal without leading zeros ("a", "2c", "1f4"). Digit by digit: it runs for
// every byte of every answer.
inline std::string LowerHex(uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buf[16];
  int n = 0;
  do {
    buf[15 - n++] = kDigits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  return std::string(buf + 16 - n, static_cast<size_t>(n));
}

// Two upper-case digits ("0A").
inline std::string UpperHex2(uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[b >> 4], kDigits[b & 0xF]};
}

// Calls f with each non-empty piece between runs of the separator, without copying.
template <class F>
void ForEachPiece(std::string_view text, char separator, F&& f) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == separator) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != separator) ++i;
    if (i > start) f(text.substr(start, i - start));
  }
}

// The non-empty pieces between runs of the separator.
inline std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> out;
  ForEachPiece(text, separator, [&](std::string_view p) { out.emplace_back(p); });
  return out;
}

inline std::string Join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  size_t size = 0;
  for (const std::string& p : pieces) size += p.size() + separator.size();
  out.reserve(size);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += separator;
    out += pieces[i];
  }
  return out;
}

inline void ToUpperInPlace(std::string& s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
inline std::string ToUpper(std::string s) {
  ToUpperInPlace(s);
  return s;
}
inline std::string ToLower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace Common::Text
