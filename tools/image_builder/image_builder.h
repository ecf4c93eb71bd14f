#pragma once
// Builds controller firmware images for tests, samples and benchmarks: device information
// blocks (Boot, OpCode, PIA variants 1-3, EFS), signed-image headers of versions 1-5 and the
// version header, placed in a flat image written as Intel HEX or raw binary.
//
// The byte offsets here are written out on their own, from the block layouts, so that a layout
// mistake in the reader cannot hide behind the same mistake in the writer.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ImageBuilder {

// The flat image; bytes never written read 0xFF.
class Image {
 public:
  void put(uint32_t address, const std::vector<uint8_t>& data);
  void reserve(size_t size);  // grows the image to at least size bytes
  const std::vector<uint8_t>& bytes() const { return m_bytes; }
  std::vector<uint8_t>& bytes() { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

// Every block's checksum word is chosen so that the 16-bit sum of all its little-endian words
// equals wordSum; 0 is a valid block, any value whose low byte is not 0 an invalid one.
struct BootDib {
  uint8_t version = 1;
  uint8_t structSize = 92;
  std::string platform = "QPLAT";
  std::string acronym = "BMC";
  uint8_t primary = 0x20;
  uint8_t secondary = 0;
  uint8_t flashType = 0;
  uint8_t reserved1[2] = {0, 0};
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t reserved2[2] = {0, 0};
  uint16_t major = 1;
  uint16_t minor = 0;
  std::string date = "01/02/2024";
  std::string time = "10:11:12";
  uint8_t reserved3[2] = {0, 0};
  uint16_t wordSum = 0;
};

struct OpCodeDib {
  uint8_t version = 1;
  uint8_t structSize = 76;
  uint8_t reserved1[2] = {0, 0};
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t run = 0;
  uint32_t reserved2[2] = {0, 0};
  uint16_t major = 1;
  uint16_t minor = 0;
  uint32_t build = 0;
  std::string date = "01/02/2024";
  std::string time = "10:11:12";
  uint8_t reserved3[2] = {0, 0};
  uint16_t wordSum = 0;
};

struct PiaDib {
  uint8_t variant = 1;  // 1, 2 or 3 (any other value is written as given, with variant 1's size)
  uint8_t structSize = 0;  // 0: the variant's size
  uint8_t revision = 1;
  uint8_t instance = 0;
  std::string date = "01/02/2024";
  uint8_t creatorId[3] = {0, 0, 0};
  uint8_t pad1 = 0;
  uint16_t platformId = 0;
  uint16_t platformGroup = 0;
  std::string biosId = "QBIOS.86B";  // variants 2 and 3
  uint32_t start = 0;
  uint32_t end = 0;
  uint16_t values[16] = {};  // variants 1 and 2
  uint16_t areas = 0;        // variant 3
  uint8_t pad2[2] = {0, 0};  // variant 3
  uint16_t piaChecksum = 0;
  uint16_t wordSum = 0;  // the header checksum word is adjusted
};

struct EfsDib {
  uint8_t version = 1;
  uint8_t structSize = 112;
  std::string acronym = "QVB";
  uint8_t primary = 0x20;
  std::string platform = "QPLAT";
  std::string content = "content 1";
  uint32_t start = 0;
  uint32_t end = 0;
  uint16_t major = 1;
  uint16_t minor = 0;
  std::string date = "01/02/2024";
  std::string time = "10:11:12";
  uint8_t reserved1[2] = {0, 0};
  uint16_t wordSum = 0;
};

// One entry of a version-4 signed image's table.
struct SignedEntry {
  uint32_t tag = 0;
  uint8_t major = 0;
  uint8_t minor = 0;
  uint16_t build = 0;
};

struct SignedHeader {
  uint8_t version = 1;
  // Versions 1 and 2.
  uint8_t primary = 0x20;
  uint16_t bootMajor = 0, bootMinor = 0, opMajor = 0, opMinor = 0, opBuild = 0;
  uint8_t piaRevision = 0, piaInstance = 0;
  uint16_t qvbMajor = 0, qvbMinor = 0;
  uint16_t wordSum = 0;  // versions other than 3-5: the last header word is adjusted
  // Version 3 (16-bit major and minor, 32-bit build) and 5 (8-bit major and minor, 32-bit build).
  uint32_t build32 = 0;
  // Version 4: the table, written at address 0 (the first entry is the header itself).
  std::vector<SignedEntry> entries;
};

struct VersionHeader {
  uint8_t bkcMajor = 0;
  uint8_t bkcMinor = 0;
  uint16_t bkcBuild = 0;
};

std::vector<uint8_t> Encode(const BootDib& d);
std::vector<uint8_t> Encode(const OpCodeDib& d);
std::vector<uint8_t> Encode(const PiaDib& d);
std::vector<uint8_t> Encode(const EfsDib& d);
std::vector<uint8_t> Encode(const SignedHeader& h);  // 80 bytes, or the 4096-byte table for v4
std::vector<uint8_t> Encode(const VersionHeader& v);  // 768 bytes

constexpr uint32_t kTagBoot = 0x58425552, kTagOpCode = 0xFFFFFFFF, kTagSdr = 0x44524453,
                   kTagWeb = 0x00575757, kTagOemWeb = 0x5357454F;

struct HexOptions {
  unsigned recordSize = 16;
  bool crlf = false;
  bool lowerCase = false;
  bool skipBlank = false;  // leave out records whose bytes are all 0xFF
};

// Intel HEX text: an extended linear address record at every 64 KiB segment, data records that
// never cross one, and the end-of-file record.
void WriteHex(std::FILE* out, const uint8_t* data, size_t size, const HexOptions& options);
std::string ToHex(const std::vector<uint8_t>& data, const HexOptions& options);
// One record line (without line end).
std::string HexRecord(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data,
                      bool lowerCase = false);

// Builds an image from a description: one block per line, "kind key=value ...", '#' comments.
// Kinds: size, boot, opcode, pia, efs, signed, vln, bytes, fill. Throws std::runtime_error with
// the line number on a bad description, a key the kind does not take included.
Image FromDescription(const std::string& text);

}  // namespace ImageBuilder
