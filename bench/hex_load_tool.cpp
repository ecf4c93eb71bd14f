// Loads one hex (or, with -bin, binary) image file and reports what was found; the peer
// comparison times it beside other converters. "--make PATH [MIB]" writes the benchmark image
// (32 MiB of data unless MIB says otherwise). "--run OUT COMMAND..." runs a command and writes
// its wall time, user and system CPU time (seconds, to the microsecond) and peak resident
// memory (KiB) to OUT: finer than time(1), whose hundredths hide the difference between a
// reader and cat at these sizes. "--touch MIB" only takes and presets an image buffer of MIB as
// the reader does for its image: what the memory alone costs, without any text read.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_image.h"
#include "modules/image/image_buffer.h"
#include "modules/image/quorl_hex_file_parser.h"

namespace {

int RunMeasured(const char* out, char** command) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    ::execvp(command[0], command);
    std::perror(command[0]);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return 2;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  std::FILE* f = std::fopen(out, "w");
  if (!f) return 2;
  std::fprintf(f, "%.6f %.6f %.6f %ld\n", wall, seconds(usage.ru_utime), seconds(usage.ru_stime),
               usage.ru_maxrss);
  std::fclose(f);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// A size in MiB from the command line, or 0 (said on stderr) when it is not 1 to 1024.
size_t MebibytesArg(const char* text) {
  const long mib = std::strtol(text, nullptr, 10);
  if (mib < 1 || mib > 1024) {
    std::fprintf(stderr, "hex_load_tool: MIB must be 1 to 1024\n");
    return 0;
  }
  return static_cast<size_t>(mib) << 20;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--run") == 0) return RunMeasured(argv[2], argv + 3);
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--make") == 0) {
    const size_t bytes = argc == 4 ? MebibytesArg(argv[3]) : size_t{32} << 20;
    if (bytes == 0) return 2;
    return Bench::MakeHexImage(argv[2], bytes) ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--touch") == 0) {
    const size_t bytes = MebibytesArg(argv[2]);
    if (bytes == 0) return 2;
    Module::QuorlHexFileParser_NS::ImageBuffer buffer;
    if (!buffer.allocate(bytes, 0xFF)) {
      std::fprintf(stderr, "hex_load_tool: cannot take %s MiB\n", argv[2]);
      return 1;
    }
    return buffer.data()[bytes - 1] == 0xFF ? 0 : 1;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: hex_load_tool FILE [-bin] | --make PATH [MIB] | --touch MIB | --run OUT COMMAND...\n");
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
