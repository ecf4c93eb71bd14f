#pragma once
// SHA-256, for naming an image in the audit trail by its content.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Common {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t size);
  // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> m_state;
  std::array<uint8_t, 64> m_buffer{};
  size_t m_buffered = 0;
  uint64_t m_length = 0;  // bytes
};

struct FileDigest {
  uint64_t size = 0;
  std::string sha256;
};

// The file's size and digest; nothing when it cannot be read.
std::optional<FileDigest> DigestOfFile(const std::string& path);

}  // namespace Common
