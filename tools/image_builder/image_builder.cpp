/*
 * Builds firmware test images and writes them as Intel HEX. Block lays out little-endian fields
 * and a balancing word in a fixed-size buffer. Each Encode turns one info struct into such a
 * block, and Image places blocks at addresses in a byte vector that grows with FFh filler.
 * WriteHex walks an image in records and adds extended linear address records at 64 KiB crossings;
 * ToHex captures that output as a string. FromDescription reads a text description one kind and
 * its key=value pairs per line, puts each into the image in order, and throws on anything it
 * cannot use.
 */
#include "image_builder.h"

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace ImageBuilder {
namespace {

// A little-endian block under construction.
class Block {
 public:
  explicit Block(size_t size, uint8_t fill = 0) : m_b(size, fill) {}
  // at() makes a write past the block's end throw std::out_of_range instead of growing the block,
  // so every offset an Encode writes must lie inside the size it gave the Block.
  void u8(size_t at, uint8_t v) { m_b.at(at) = v; }
  void u16(size_t at, uint16_t v) {
    u8(at, v & 0xFF);
    u8(at + 1, v >> 8);
  }
  void u32(size_t at, uint32_t v) {
    u16(at, v & 0xFFFF);
    u16(at + 2, v >> 16);
  }
  // Text into a field of width bytes, NUL-padded, cut at the width.
  void text(size_t at, size_t width, const std::string& s) {
    // "*BootInfo*" in a 16-byte field leaves 6 NULs after it; a text as long as the width or
    // longer gets no NUL at all.
    for (size_t i = 0; i < width; ++i) u8(at + i, i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  }
  // Sets the word at `at` so the 16-bit sum of all words is `total`.
  void balance(size_t at, uint16_t total) {
    u16(at, 0);
    uint16_t sum = 0;
    // Words are read little-endian and summed mod 10000h, and a trailing odd byte is left out.
    // Each Encode calls this last, after every other field is set.
    for (size_t i = 0; i + 1 < m_b.size(); i += 2) sum = static_cast<uint16_t>(sum + (m_b[i] | (m_b[i + 1] << 8)));
    // If the other words sum to 1234h and total is 0, the word becomes EDCCh and the sum wraps to
    // 0.
    u16(at, static_cast<uint16_t>(total - sum));
  }
  std::vector<uint8_t> take() { return std::move(m_b); }

 private:
  std::vector<uint8_t> m_b;
};

}  // namespace

// Only grows. New bytes are FFh, the value WriteHex treats as blank.
void Image::reserve(size_t size) {
  if (m_bytes.size() < size) m_bytes.resize(size, 0xFF);
}

void Image::put(uint32_t address, const std::vector<uint8_t>& data) {
  // Widened to size_t so that address plus length cannot wrap at 32 bits. Empty data still extends
  // the image to address, and where puts overlap the later bytes win.
  reserve(size_t{address} + data.size());
  std::memcpy(m_bytes.data() + address, data.data(), data.size());
}

std::vector<uint8_t> Encode(const BootDib& d) {
  // 92 bytes, so balancing the word at 90 makes all 46 words sum to d.wordSum.
  Block b(92);
  b.text(0, 16, "*BootInfo*");
  b.u8(16, d.version);
  b.u8(17, d.structSize);
  b.text(18, 16, d.platform);
  b.text(34, 5, d.acronym);
  b.u8(39, d.primary);
  b.u8(40, d.secondary);
  b.u8(41, d.flashType);
  b.u8(42, d.reserved1[0]);
  b.u8(43, d.reserved1[1]);
  b.u32(44, d.start);
  b.u32(48, d.end);
  b.u32(52, d.reserved2[0]);
  b.u32(56, d.reserved2[1]);
  b.u16(60, d.major);
  b.u16(62, d.minor);
  b.text(64, 12, d.date);
  b.text(76, 12, d.time);
  b.u8(88, d.reserved3[0]);
  b.u8(89, d.reserved3[1]);
  b.balance(90, d.wordSum);
  return b.take();
}

std::vector<uint8_t> Encode(const OpCodeDib& d) {
  Block b(76);
  b.text(0, 16, "*OpCodeInfo*");
  b.u8(16, d.version);
  b.u8(17, d.structSize);
  b.u8(18, d.reserved1[0]);
  b.u8(19, d.reserved1[1]);
  b.u32(20, d.start);
  b.u32(24, d.end);
  b.u32(28, d.run);
  b.u32(32, d.reserved2[0]);
  b.u32(36, d.reserved2[1]);
  b.u16(40, d.major);
  b.u16(42, d.minor);
  b.u32(44, d.build);
  b.text(48, 12, d.date);
  b.text(60, 12, d.time);
  b.u8(72, d.reserved3[0]);
  b.u8(73, d.reserved3[1]);
  b.balance(74, d.wordSum);
  return b.take();
}

std::vector<uint8_t> Encode(const PiaDib& d) {
  // Variant 2 is 100 bytes, variant 3 is 72, and any other variant is 84.
  const size_t size = d.variant == 2 ? 100 : d.variant == 3 ? 72 : 84;
  Block b(size);
  b.text(0, 16, "*PltfrmInfArea*");
  b.u8(16, d.variant);
  b.u8(17, d.structSize ? d.structSize : static_cast<uint8_t>(size));
  b.u8(18, d.revision);
  b.u8(19, d.instance);
  b.text(20, 12, d.date);
  b.u8(32, d.creatorId[0]);
  b.u8(33, d.creatorId[1]);
  b.u8(34, d.creatorId[2]);
  b.u8(35, d.pad1);
  b.u16(36, d.platformId);
  b.u16(38, d.platformGroup);
  // Variants 2 and 3 carry a 16-byte biosId at 40, which moves start and end from 40/44 to 56/60.
  if (d.variant == 2 || d.variant == 3) {
    b.text(40, 16, d.biosId);
    b.u32(56, d.start);
    b.u32(60, d.end);
  } else {
    b.u32(40, d.start);
    b.u32(44, d.end);
  }
  if (d.variant == 3) {
    b.u16(64, d.areas);
    b.u8(66, d.pad2[0]);
    b.u8(67, d.pad2[1]);
    b.u16(68, d.piaChecksum);
    b.balance(70, d.wordSum);
  } else {
    // The 16 values take 32 bytes after end. For variant 2 they fill 64..95, with piaChecksum at
    // 96 and the sum at 98. For other variants they fill 48..79, with the two words at 80 and 82.
    // Either way the block ends exactly at size.
    const size_t values = d.variant == 2 ? 64 : 48;
    for (int i = 0; i < 16; ++i) b.u16(values + 2 * i, d.values[i]);
    b.u16(size - 4, d.piaChecksum);
    b.balance(size - 2, d.wordSum);
  }
  return b.take();
}

std::vector<uint8_t> Encode(const EfsDib& d) {
  Block b(112);
  b.text(0, 16, "*EFS_Image*");
  b.u8(16, d.version);
  b.u8(17, d.structSize);
  b.text(18, 5, d.acronym);
  b.u8(23, d.primary);
  b.text(24, 16, d.platform);
  b.text(40, 32, d.content);
  b.u32(72, d.start);
  b.u32(76, d.end);
  b.u16(80, d.major);
  b.u16(82, d.minor);
  b.text(84, 12, d.date);
  b.text(96, 12, d.time);
  b.u8(108, d.reserved1[0]);
  b.u8(109, d.reserved1[1]);
  b.balance(110, d.wordSum);
  return b.take();
}

std::vector<uint8_t> Encode(const SignedHeader& h) {
  // Version 4 is a 4096-byte table of up to 64 records of 64 bytes, each with its own marker and
  // version byte 4. Entries past the 64th are left out, and no word sum is written.
  if (h.version == 4) {
    Block b(4096, 0);
    for (size_t i = 0; i < h.entries.size() && i < 64; ++i) {
      const size_t at = i * 64;
      b.text(at, 14, "*SignedImage*");
      b.u8(at + 16, 4);
      b.u8(at + 28, h.entries[i].major);
      b.u8(at + 29, h.entries[i].minor);
      b.u16(at + 30, h.entries[i].build);
      b.u32(at + 36, h.entries[i].tag);
    }
    // With no entries, the table still starts with the marker and version byte, as a single zeroed
    // record would.
    if (h.entries.empty()) {
      b.text(0, 14, "*SignedImage*");
      b.u8(16, 4);
    }
    return b.take();
  }
  Block b(80);
  b.text(0, 14, "*SignedImage*");
  b.u8(16, h.version);
  if (h.version == 3) {
    b.u16(28, h.opMajor);
    b.u16(30, h.opMinor);
    b.u32(32, h.build32);
  } else if (h.version == 5) {
    b.u8(28, static_cast<uint8_t>(h.opMajor));
    b.u8(29, static_cast<uint8_t>(h.opMinor));
    b.u16(20, h.build32 & 0xFFFF);
    b.u16(30, h.build32 >> 16);
  } else {
    // Versions other than 3, 4 and 5 carry the full set of fields, and this is the only 80-byte
    // layout balanced by a word sum.
    b.u8(50, h.primary);
    b.u16(56, h.opBuild);
    b.u16(58, h.bootMajor);
    b.u16(60, h.bootMinor);
    b.u16(62, h.opMajor);
    b.u16(64, h.opMinor);
    b.u8(66, h.piaRevision);
    b.u8(68, h.piaInstance);
    b.u16(70, h.qvbMajor);
    b.u16(72, h.qvbMinor);
    b.balance(78, h.wordSum);
  }
  return b.take();
}

std::vector<uint8_t> Encode(const VersionHeader& v) {
  // 768 bytes. The 8-character marker fills its field with no NUL, and minor sits before major at
  // 16/17.
  Block b(768);
  b.text(0, 8, "QUORLVLN");
  b.u16(14, v.bkcBuild);
  b.u8(16, v.bkcMinor);
  b.u8(17, v.bkcMajor);
  return b.take();
}

// A record is count, offset high, offset low, type and data, then the two's complement of their
// sum, so HexRecord(1, 0, {}) gives ":00000001FF". The count is data.size() taken mod 256.
std::string HexRecord(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data, bool lowerCase) {
  const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string line = ":";
  uint8_t sum = 0;
  auto byte = [&](uint8_t v) {
    line += digits[v >> 4];
    line += digits[v & 15];
    sum = static_cast<uint8_t>(sum + v);
  };
  byte(static_cast<uint8_t>(data.size()));
  byte(offset >> 8);
  byte(offset & 0xFF);
  byte(type);
  for (uint8_t v : data) byte(v);
  byte(static_cast<uint8_t>(-sum));
  return line;
}

void WriteHex(std::FILE* out, const uint8_t* data, size_t size, const HexOptions& o) {
  const char* eol = o.crlf ? "\r\n" : "\n";
  const unsigned step = o.recordSize ? o.recordSize : 16;
  std::vector<uint8_t> chunk;
  // Starts unequal to segment 0, so the first data record written is always preceded by an address
  // record.
  uint32_t segment = 0xFFFFFFFF;
  for (size_t at = 0; at < size;) {
    const uint32_t seg = static_cast<uint32_t>(at >> 16);
    size_t n = size - at < step ? size - at : step;
    // A record's offset is 16 bits, so no record crosses a 64 KiB boundary. At FFF8h with 16-byte
    // records, toBoundary is 10000h - FFF8h = 8, so the record takes 8 bytes and the next one
    // starts at 10000h in segment 1.
    const size_t toBoundary = ((size_t{seg} + 1) << 16) - at;
    if (n > toBoundary) n = toBoundary;
    bool blank = o.skipBlank;
    // With skipBlank, a record whose bytes are all FFh is not written, and a segment holding only
    // such records gets no address record either.
    for (size_t i = 0; blank && i < n; ++i) blank = data[at + i] == 0xFF;
    if (!blank) {
      if (seg != segment) {
        segment = seg;
        std::fprintf(out, "%s%s", HexRecord(4, 0, {uint8_t(seg >> 8), uint8_t(seg)}, o.lowerCase).c_str(), eol);
      }
      chunk.assign(data + at, data + at + n);
      std::fprintf(out, "%s%s", HexRecord(0, at & 0xFFFF, chunk, o.lowerCase).c_str(), eol);
    }
    at += n;
  }
  std::fprintf(out, "%s%s", HexRecord(1, 0, {}, o.lowerCase).c_str(), eol);
}

std::string ToHex(const std::vector<uint8_t>& data, const HexOptions& options) {
  char* buf = nullptr;
  size_t len = 0;
  // open_memstream gathers the text into a buffer the stream allocates. buf and len are final only
  // after fclose, so the string is built after it.
  std::FILE* f = open_memstream(&buf, &len);
  if (!f) throw std::runtime_error("open_memstream failed");
  WriteHex(f, data.data(), data.size(), options);
  std::fclose(f);
  std::string text(buf, len);
  std::free(buf);
  return text;
}

// ---- Description reader -------------------------------------------------------------------

namespace {

// One description line: its kind, its key=value pairs and its number for error messages. used is
// mutable so that readers taking a const Line can still record what they read.
struct Line {
  std::string kind;
  std::map<std::string, std::string> keys;
  int number = 0;
  mutable std::set<std::string> used;  // keys a kind has read; any other key is a mistake
};

[[noreturn]] void Bad(const Line& l, const std::string& why) {
  throw std::runtime_error("line " + std::to_string(l.number) + ": " + why);
}

// A missing key returns def and is not marked used. Base 0 reads a 0x prefix as hex and a leading
// 0 as octal, so "0x20" gives 32 and "010" gives 8. "12abc" goes to Bad because stoul stops before
// the end. The result keeps the low 32 bits.
uint32_t Num(const Line& l, const std::string& key, uint32_t def) {
  const auto it = l.keys.find(key);
  if (it == l.keys.end()) return def;
  l.used.insert(key);
  try {
    size_t used = 0;
    const unsigned long v = std::stoul(it->second, &used, 0);
    if (used != it->second.size()) throw std::invalid_argument(key);
    return static_cast<uint32_t>(v);
  } catch (const std::exception&) {
    Bad(l, "bad number for " + key + ": " + it->second);
  }
}

std::string Str(const Line& l, const std::string& key, const std::string& def) {
  const auto it = l.keys.find(key);
  if (it == l.keys.end()) return def;
  l.used.insert(key);
  return it->second;
}

// "a,b,c" as numbers.
std::vector<uint32_t> List(const Line& l, const std::string& key) {
  std::vector<uint32_t> out;
  const auto it = l.keys.find(key);
  if (it == l.keys.end()) return out;
  l.used.insert(key);
  std::stringstream ss(it->second);
  std::string part;
  while (std::getline(ss, part, ',')) {
    // Each part goes through Num on a one-key Line, so a bad part reports this line and key.
    // "1,,2" fails on its empty part, while a trailing comma, as in "1,2,", yields no extra part.
    Line one{l.kind, {{key, part}}, l.number, {}};
    out.push_back(Num(one, key, 0));
  }
  return out;
}

template <typename T, size_t N>
void Fill(const Line& l, const std::string& key, T (&dst)[N]) {
  const auto values = List(l, key);
  // Extra values are ignored and missing ones leave dst as it was. Each value is cast to T.
  for (size_t i = 0; i < N && i < values.size(); ++i) dst[i] = static_cast<T>(values[i]);
}

uint32_t Tag(const Line& l, const std::string& name) {
  static const std::map<std::string, uint32_t> kTags = {
      {"boot", kTagBoot}, {"op", kTagOpCode}, {"sdr", kTagSdr}, {"web", kTagWeb}, {"oemweb", kTagOemWeb}};
  const auto it = kTags.find(name);
  if (it != kTags.end()) return it->second;
  // A name not in the table is read as a number, so "0x10:1.2.3" is accepted; its errors name the
  // key tag.
  Line one{l.kind, {{"tag", name}}, l.number, {}};
  return Num(one, "tag", 0);
}

}  // namespace

Image FromDescription(const std::string& text) {
  Image image;
  std::stringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    // Everything from '#' on is dropped. A line left empty has no kind and is skipped, but it
    // still counts toward the line numbers in errors.
    const size_t hash = raw.find('#');
    if (hash != std::string::npos) raw.resize(hash);
    std::stringstream words(raw);
    Line l;
    l.number = number;
    if (!(words >> l.kind)) continue;
    std::string w;
    while (words >> w) {
      const size_t eq = w.find('=');
      if (eq == std::string::npos) Bad(l, "expected key=value: " + w);
      // Split at the first '=', so a value may itself contain '='. A repeated key keeps its last
      // value.
      l.keys[w.substr(0, eq)] = w.substr(eq + 1);
    }
    // at and sum are read for every line, which marks them used and throws on a bad number. The
    // erases below unmark them for kinds that take neither, so the final check rejects them on
    // those kinds.
    const uint32_t at = Num(l, "at", 0);
    const uint16_t sum = static_cast<uint16_t>(Num(l, "sum", 0));
    // Kinds that take no address or checksum must not seem to accept one.
    static const std::set<std::string> kPlaced = {"boot", "opcode", "pia", "efs", "vln", "bytes", "fill"};
    static const std::set<std::string> kSummed = {"boot", "opcode", "pia", "efs", "signed"};
    if (!kPlaced.count(l.kind)) l.used.erase("at");
    if (!kSummed.count(l.kind)) l.used.erase("sum");

    if (l.kind == "size") {
      image.reserve(Num(l, "bytes", 0));
    } else if (l.kind == "boot") {
      BootDib d;
      d.version = Num(l, "version", d.version);
      d.structSize = Num(l, "structsize", d.structSize);
      d.platform = Str(l, "platform", d.platform);
      d.acronym = Str(l, "acronym", d.acronym);
      d.primary = Num(l, "primary", d.primary);
      d.secondary = Num(l, "secondary", d.secondary);
      d.flashType = Num(l, "flashtype", d.flashType);
      Fill(l, "res1", d.reserved1);
      d.start = Num(l, "start", d.start);
      d.end = Num(l, "end", d.end);
      Fill(l, "res2", d.reserved2);
      d.major = Num(l, "major", d.major);
      d.minor = Num(l, "minor", d.minor);
      d.date = Str(l, "date", d.date);
      d.time = Str(l, "time", d.time);
      Fill(l, "res3", d.reserved3);
      d.wordSum = sum;
      image.put(at, Encode(d));
    } else if (l.kind == "opcode") {
      OpCodeDib d;
      d.version = Num(l, "version", d.version);
      d.structSize = Num(l, "structsize", d.structSize);
      Fill(l, "res1", d.reserved1);
      d.start = Num(l, "start", d.start);
      d.end = Num(l, "end", d.end);
      d.run = Num(l, "run", d.run);
      Fill(l, "res2", d.reserved2);
      d.major = Num(l, "major", d.major);
      d.minor = Num(l, "minor", d.minor);
      d.build = Num(l, "build", d.build);
      d.date = Str(l, "date", d.date);
      d.time = Str(l, "time", d.time);
      Fill(l, "res3", d.reserved3);
      d.wordSum = sum;
      image.put(at, Encode(d));
    } else if (l.kind == "pia") {
      PiaDib d;
      d.variant = Num(l, "variant", d.variant);
      // Defaults to 0 rather than to the struct's value, so Encode writes the block's real size.
      d.structSize = Num(l, "structsize", 0);
      d.revision = Num(l, "revision", d.revision);
      d.instance = Num(l, "instance", d.instance);
      d.date = Str(l, "date", d.date);
      Fill(l, "cid", d.creatorId);
      d.pad1 = Num(l, "pad1", d.pad1);
      d.platformId = Num(l, "platformid", d.platformId);
      d.platformGroup = Num(l, "group", d.platformGroup);
      d.biosId = Str(l, "biosid", d.biosId);
      d.start = Num(l, "start", d.start);
      d.end = Num(l, "end", d.end);
      Fill(l, "values", d.values);
      d.areas = Num(l, "areas", d.areas);
      Fill(l, "pad2", d.pad2);
      d.piaChecksum = Num(l, "piachecksum", 0);
      d.wordSum = sum;
      image.put(at, Encode(d));
    } else if (l.kind == "efs") {
      EfsDib d;
      d.version = Num(l, "version", d.version);
      d.structSize = Num(l, "structsize", d.structSize);
      d.acronym = Str(l, "acronym", d.acronym);
      d.primary = Num(l, "primary", d.primary);
      d.platform = Str(l, "platform", d.platform);
      d.content = Str(l, "content", d.content);
      d.start = Num(l, "start", d.start);
      d.end = Num(l, "end", d.end);
      d.major = Num(l, "major", d.major);
      d.minor = Num(l, "minor", d.minor);
      d.date = Str(l, "date", d.date);
      d.time = Str(l, "time", d.time);
      Fill(l, "res1", d.reserved1);
      d.wordSum = sum;
      image.put(at, Encode(d));
    } else if (l.kind == "signed") {
      SignedHeader h;
      h.version = Num(l, "version", 1);
      h.primary = Num(l, "primary", h.primary);
      h.bootMajor = Num(l, "bootmajor", 0);
      h.bootMinor = Num(l, "bootminor", 0);
      h.opMajor = Num(l, "opmajor", 0);
      h.opMinor = Num(l, "opminor", 0);
      h.opBuild = Num(l, "opbuild", 0);
      h.build32 = Num(l, "build", 0);
      h.piaRevision = Num(l, "piarevision", 0);
      h.piaInstance = Num(l, "piainstance", 0);
      h.qvbMajor = Num(l, "qvbmajor", 0);
      h.qvbMinor = Num(l, "qvbminor", 0);
      h.wordSum = sum;
      // entries=boot:1.2.345,op:3.4.5  (tag:major.minor.build, major and minor in hex)
      std::stringstream es(Str(l, "entries", ""));
      std::string e;
      while (std::getline(es, e, ',')) {
        unsigned major = 0, minor = 0, build = 0;
        const size_t colon = e.find(':');
        if (colon == std::string::npos ||
            std::sscanf(e.c_str() + colon + 1, "%x.%x.%u", &major, &minor, &build) != 3) {
          Bad(l, "bad entry " + e);
        }
        h.entries.push_back({Tag(l, e.substr(0, colon)), uint8_t(major), uint8_t(minor), uint16_t(build)});
      }
      // There is no at key for this kind: the header always goes to offset 0, over anything an
      // earlier line put there.
      image.put(0, Encode(h));
    } else if (l.kind == "vln") {
      VersionHeader v;
      v.bkcMajor = Num(l, "major", 0);
      v.bkcMinor = Num(l, "minor", 0);
      v.bkcBuild = Num(l, "build", 0);
      image.put(at, Encode(v));
    } else if (l.kind == "bytes") {
      std::vector<uint8_t> data;
      // Each value keeps its low 8 bits, so data=0x1FF,2 gives FFh 02h. Without data, the line
      // only extends the image to at.
      for (uint32_t v : List(l, "data")) data.push_back(static_cast<uint8_t>(v));
      image.put(at, data);
    } else if (l.kind == "fill") {
      // Pseudo-random bytes (xorshift32), standing in for code and data between the blocks.
      std::vector<uint8_t> data(Num(l, "bytes", 0));
      uint32_t x = Num(l, "seed", 0x12345678);
      // xorshift32 started from 0 stays 0 forever, so 0 is refused. Any other seed gives the same
      // bytes on every run.
      if (x == 0) Bad(l, "seed must not be 0");
      for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
      }
      image.put(at, data);
    } else {
      Bad(l, "unknown kind " + l.kind);
    }
    // A key that no reader marked used is an error, so a misspelt key fails instead of being
    // ignored. The image built so far is discarded along with the exception.
    for (const auto& [key, value] : l.keys) {
      if (!l.used.count(key)) Bad(l, "unknown key for " + l.kind + ": " + key);
    }
  }
  return image;
}

}  // namespace ImageBuilder
