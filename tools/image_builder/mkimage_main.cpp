// bexmond_mkimage: writes a firmware image described in a small text file as Intel HEX and/or
// raw binary.
//
//   bexmond_mkimage DESCRIPTION [--hex OUT.hex] [--bin OUT.bin] [--record N] [--crlf]
//                   [--lower] [--skip-blank]
//
// DESCRIPTION ("-" for standard input) holds one block per line, for example:
//   size bytes=0x20000
//   boot at=0x0 start=0x0 end=0x7FFF major=1 minor=2 acronym=BMC primary=0x20
//   opcode at=0x8000 start=0x8000 end=0x1FFFF major=2 minor=3 build=345
//   pia at=0x1F000 variant=2 revision=1 instance=4 start=0x1F000 end=0x1FFFF
//   efs at=0x1E000 start=0x1E000 end=0x1EFFF major=3 minor=1
//   signed version=4 entries=boot:1.2.3,op:4.5.6,sdr:0.1.2,web:1.0.0,oemweb:1.0.1
//   vln at=0x1FC00 major=0x21 minor=0x03 build=0x0042
//   bytes at=0x100 data=0xDE,0xAD
//   fill at=0x8100 bytes=0x100 seed=7          (pseudo-random bytes)
// Every block takes "sum=N" to make its checksum leave a 16-bit word sum of N (0: valid).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "image_builder.h"

namespace {
int Usage() {
  std::fprintf(stderr,
               "usage: bexmond_mkimage DESCRIPTION [--hex OUT.hex] [--bin OUT.bin] [--record N] "
               "[--crlf] [--lower] [--skip-blank]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string descriptionFile = argv[1], hexOut, binOut;
  ImageBuilder::HexOptions options;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--hex" && i + 1 < argc) {
      hexOut = argv[++i];
    } else if (a == "--bin" && i + 1 < argc) {
      binOut = argv[++i];
    } else if (a == "--record" && i + 1 < argc) {
      options.recordSize = static_cast<unsigned>(std::stoul(argv[++i]));
      if (options.recordSize == 0 || options.recordSize > 255) return Usage();
    } else if (a == "--crlf") {
      options.crlf = true;
    } else if (a == "--lower") {
      options.lowerCase = true;
    } else if (a == "--skip-blank") {
      options.skipBlank = true;
    } else {
      return Usage();
    }
  }
  if (hexOut.empty() && binOut.empty()) return Usage();

  std::stringstream text;
  if (descriptionFile == "-") {
    text << std::cin.rdbuf();
  } else {
    std::ifstream in(descriptionFile);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", descriptionFile.c_str());
      return 1;
    }
    text << in.rdbuf();
  }
  try {
    const ImageBuilder::Image image = ImageBuilder::FromDescription(text.str());
    const auto& bytes = image.bytes();
    if (!hexOut.empty()) {
      std::FILE* f = std::fopen(hexOut.c_str(), "wb");
      if (!f) throw std::runtime_error("cannot write " + hexOut);
      ImageBuilder::WriteHex(f, bytes.data(), bytes.size(), options);
      if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + hexOut);
    }
    if (!binOut.empty()) {
      std::FILE* f = std::fopen(binOut.c_str(), "wb");
      if (!f) throw std::runtime_error("cannot write " + binOut);
      const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
      if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + binOut);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", descriptionFile.c_str(), e.what());
    return 1;
  }
  return 0;
}
