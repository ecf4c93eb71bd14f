#pragma once
// The benchmark image: 32 MiB with a Boot, OpCode, PIA and EFS DIB, the rest pseudo-random
// bytes, written as Intel HEX with 16-byte records (about 92 MB of text).
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "image_builder.h"

namespace Bench {

constexpr size_t kImageSize = size_t{32} << 20;

inline bool MakeHexImage(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;  // reuse an earlier run's file
  ImageBuilder::Image image;
  image.reserve(kImageSize);
  uint32_t x = 0x12345678;
  for (auto& b : image.bytes()) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  ImageBuilder::BootDib boot;
  boot.end = 0xFFFF;
  image.put(0, ImageBuilder::Encode(boot));
  ImageBuilder::OpCodeDib op;
  op.start = 0x10000;
  op.end = 0x1FDFFFF;
  image.put(0x10000, ImageBuilder::Encode(op));
  ImageBuilder::PiaDib pia;
  pia.variant = 2;
  pia.start = 0x1FE0000;
  pia.end = 0x1FEFFFF;
  image.put(0x1FE0000, ImageBuilder::Encode(pia));
  ImageBuilder::EfsDib efs;
  efs.start = 0x1FF0000;
  efs.end = 0x1FFFFFF;
  image.put(0x1FF0000, ImageBuilder::Encode(efs));
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  ImageBuilder::WriteHex(f, image.bytes().data(), image.bytes().size(), {});
  if (std::fclose(f) != 0) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

inline std::string DefaultPath() {
  const char* dir = std::getenv("BEXMOND_BENCH_DIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/bexmond_bench_32m.hex";
}

}  // namespace Bench
