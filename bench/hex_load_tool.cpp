// Loads one hex (or, with -bin, binary) image file and reports what was found; the peer
// comparison times it beside other converters. "--make PATH [MIB]" writes the benchmark image
// (32 MiB of data unless MIB says otherwise).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_image.h"
#include "modules/image/quorl_hex_file_parser.h"

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--make") == 0) {
    const long mib = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 32;
    if (mib < 1 || mib > 1024) {
      std::fprintf(stderr, "hex_load_tool: MIB must be 1 to 1024\n");
      return 2;
    }
    return Bench::MakeHexImage(argv[2], static_cast<size_t>(mib) << 20) ? 0 : 1;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: hex_load_tool FILE [-bin] | --make PATH [MIB]\n");
    return 2;
  }
  const bool binary = argc > 2 && std::strcmp(argv[2], "-bin") == 0;
  Module::QuorlHexFileParser_NS::QuorlHexFileParser parser;
  parser.acceptAnyHexTextSize();  // the benchmark images are larger than any flash
  parser.Init(argv[1], binary);
  if (!parser.isHexFileLoaded()) {
    std::fprintf(stderr, "not loaded: %s\n", parser.getLoadDiagnostic().c_str());
    return 1;
  }
  std::printf("loaded: image %llu bytes, used %llu, op code %s..%s\n",
              static_cast<unsigned long long>(parser.getRawHexDataVectorSize()),
              static_cast<unsigned long long>(parser.getUsedLength()),
              parser.getOpcodeAreaDibOpStart().c_str(), parser.getOpcodeAreaDibOpEnd().c_str());
  return 0;
}
