#pragma once
// The benchmark image, described as the image tests describe theirs: 32 MiB (or another size) of
// pseudo-random bytes with a Boot, OpCode, PIA and EFS DIB, written as Intel HEX with 16-byte
// records (about 92 MB of text for 32 MiB).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_builder.h"

namespace Bench {

constexpr size_t kImageSize = size_t{32} << 20;

// The same layout at any size of 1 MiB or more: Boot DIB at 0, the op code up to the last
// 128 KiB, PIA and EFS in the last two 64 KiB segments.
inline std::string Description(size_t bytes) {
  char text[512];
  std::snprintf(text, sizeof text,
                "fill at=0 bytes=0x%zX seed=0x12345678\n"
                "boot at=0 end=0xFFFF\n"
                "opcode at=0x10000 start=0x10000 end=0x%zX\n"
                "pia at=0x%zX variant=2 start=0x%zX end=0x%zX\n"
                "efs at=0x%zX start=0x%zX end=0x%zX\n",
                bytes, bytes - 0x20001, bytes - 0x20000, bytes - 0x20000, bytes - 0x10001,
                bytes - 0x10000, bytes - 0x10000, bytes - 1);
  return text;
}

inline std::vector<uint8_t> ImageBytes(size_t bytes = kImageSize) {
  return ImageBuilder::FromDescription(Description(bytes)).bytes();
}

inline bool MakeHexImage(const std::string& path, size_t bytes = kImageSize) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;  // reuse an earlier run's file
  const std::vector<uint8_t> image = ImageBytes(bytes);
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  ImageBuilder::WriteHex(f, image.data(), image.size(), {});
  if (std::fclose(f) != 0) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

inline std::string DefaultPath() {
  const char* dir = std::getenv("BEXMOND_BENCH_DIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/bexmond_bench_32m.hex";
}

}  // namespace Bench
