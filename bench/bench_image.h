#pragma once
// The benchmark image, described as the image tests describe theirs: 32 MiB of pseudo-random
// bytes with a Boot, OpCode, PIA and EFS DIB, written as Intel HEX with 16-byte records (about
// 92 MB of text).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_builder.h"

namespace Bench {

constexpr size_t kImageSize = size_t{32} << 20;

constexpr char kDescription[] = R"(
  fill at=0 bytes=0x2000000 seed=0x12345678
  boot at=0 end=0xFFFF
  opcode at=0x10000 start=0x10000 end=0x1FDFFFF
  pia at=0x1FE0000 variant=2 start=0x1FE0000 end=0x1FEFFFF
  efs at=0x1FF0000 start=0x1FF0000 end=0x1FFFFFF
)";

inline std::vector<uint8_t> ImageBytes() { return ImageBuilder::FromDescription(kDescription).bytes(); }

inline bool MakeHexImage(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;  // reuse an earlier run's file
  const std::vector<uint8_t> image = ImageBytes();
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
