/*
 * Turns bmcsim's command line into SimOptions and loads each controller's starting flash.
 * parseOptions walks argv once. Each flag takes the next argument through the value lambda, and
 * numeric values go through number, which refuses partial parses and values above a cap.
 * ADDR=IMAGE arguments are checked against the controller address table before they are kept.
 * loadFlash reads each image as hex records, as raw binary bytes or as blank FFh fill. Mistakes
 * are thrown as invalid_argument or runtime_error quoting the offending text.
 */
#include "sim_options.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "modules/image/quorl_hex_file_parser.h"
#include "sim_controller.h"

namespace BmcSim {
namespace {

// stoul throws when there are no digits or the value is out of range. Catching sets used to 0, so
// the check below rejects that case together with trailing characters. For example, "80x" parses
// 80 with used 2 of 3 and is refused.
unsigned long number(const std::string& s, int base, unsigned long max, const std::string& what) {
  size_t used = 0;
  unsigned long v = 0;
  try {
    v = std::stoul(s, &used, base);
  } catch (const std::exception&) {
    used = 0;
  }
  if (s.empty() || used != s.size() || v > max) throw std::invalid_argument("bad " + what + ": '" + s + "'");
  return v;
}

// Compares the last four characters case-insensitively, so "FW.HEX" counts as a hex file. Names
// shorter than four characters never match.
bool isHexName(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".hex";
}

// The memory image the project's own reader builds from a hex record file, from address 0 to
// its used length (bytes no record wrote stay FFh).
std::vector<uint8_t> readHexImage(const std::string& name) {
  // Init may throw anything, so every failure is mapped to one runtime_error. Open and read
  // failures come back as flags on the parser instead.
  Module::QuorlHexFileParser_NS::QuorlHexFileParser parser;
  try {
    parser.Init(name, false);
  } catch (...) {
    throw std::runtime_error("cannot load " + name);
  }
  if (parser.isFileOpenError() || parser.isFileReadError()) throw std::runtime_error("cannot read " + name);
  uint64_t used = parser.getUsedLength();
  // The copy below reads used bytes from the raw vector, so used must be nonzero and no larger
  // than that vector.
  if (used == 0 || used > parser.getRawHexDataVectorSize())
    throw std::runtime_error(name + ": no firmware image in it " + parser.getLoadDiagnostic());
  const uint8_t* p = parser.getRawHexDataVector();
  return std::vector<uint8_t>(p, p + used);
}

}  // namespace

const char* const kUsage =
    "usage: bmcsim [--port N | --unix PATH] [--usb-port N | --usb-unix PATH] [--usb-disk IMAGE]\n"
    "              [--qmp PATH] [--state DIR] [--transcript FILE]\n"
    "              [--fault RULE]... [--faults FILE] [--kcs-buffer N] [--ipmb-buffer N]\n"
    "              [--force-update] [--final-status HH] [--blank-size N] [--product-id HHHH]\n"
    "              ADDR=IMAGE...\n"
    "  ADDR is 20 (BMC), C0 or C2 (HSC), 22 (LCP), 2C (ME) or 28 (add-in module); IMAGE is a\n"
    "  hex record file (.hex), a binary image, or 'blank'.\n"
    "  RULE: 'at N ACTION' or 'nth N NETFN CMD [@ADDR] ACTION' with ACTION one of noanswer,\n"
    "  cc HH, corrupt [I], stay, drop, delay MS.\n";

SimOptions parseOptions(int argc, const char* const* argv) {
  SimOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advancing i consumes the flag's argument so it is not parsed as an argument of its own. A
    // flag given as the last word throws.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    if (a == "--port") {
      o.port = static_cast<uint16_t>(number(value(), 10, 65535, "port"));
    } else if (a == "--unix") {
      o.unixPath = value();
    } else if (a == "--usb-port") {
      o.usb = true;
      o.usbPort = static_cast<uint16_t>(number(value(), 10, 65535, "port"));
    } else if (a == "--usb-unix") {
      o.usb = true;
      o.usbUnixPath = value();
    } else if (a == "--usb-disk") {
      o.config.usbDisk = value();
    } else if (a == "--qmp") {
      o.config.qmpSocket = value();
    } else if (a == "--state") {
      o.config.stateDir = value();
    } else if (a == "--transcript") {
      o.transcriptPath = value();
    } else if (a == "--fault") {
      o.faultRules.push_back(value());
    } else if (a == "--faults") {
      o.faultScripts.push_back(value());
    } else if (a == "--kcs-buffer") {
      // Buffer sizes are capped at 1020 here. Zero passes this check and is rejected after the
      // loop.
      o.config.kcsBuffer = static_cast<uint16_t>(number(value(), 10, 1020, "buffer size"));
    } else if (a == "--ipmb-buffer") {
      o.config.ipmbBuffer = static_cast<uint16_t>(number(value(), 10, 1020, "buffer size"));
    } else if (a == "--product-id") {
      // Parsed in base 16, so "1A2B" and "0x1A2B" both give 1A2Bh.
      o.config.bmcProductId = static_cast<uint16_t>(number(value(), 16, 0xFFFF, "product id"));
    } else if (a == "--force-update") {
      o.config.forceUpdate = true;
    } else if (a == "--final-status") {
      o.config.finalStatus = static_cast<uint8_t>(number(value(), 16, 0xFF, "status"));
    } else if (a == "--blank-size") {
      // Base 0 accepts decimal, 0x hex or leading-0 octal, up to 256 MiB. Zero leaves loadFlash to
      // use its 64 KiB default.
      o.config.blankFlashSize = static_cast<uint32_t>(number(value(), 0, 0x10000000, "flash size"));
    } else if (a.size() > 3 && a.find('=') != std::string::npos && a[0] != '-') {
      size_t eq = a.find('=');
      uint8_t addr = static_cast<uint8_t>(number(a.substr(0, eq), 16, 0xFF, "address"));
      Kind kind;
      if (!kindForAddress(addr, kind)) throw std::invalid_argument("no controller lives at " + a.substr(0, eq));
      o.controllers.emplace_back(addr, a.substr(eq + 1));
    } else {
      throw std::invalid_argument("unknown argument '" + a + "'");
    }
  }
  if (o.config.kcsBuffer == 0 || o.config.ipmbBuffer == 0) throw std::invalid_argument("buffer sizes start at 1");
  return o;
}

std::vector<uint8_t> loadFlash(const std::string& image, uint32_t blankSize) {
  // This returns early, so a blank flash is not rounded to segments: blankSize 1000 gives exactly
  // 1000 bytes of FFh.
  if (image == "blank") return std::vector<uint8_t>(blankSize ? blankSize : 0x10000, 0xFF);
  std::vector<uint8_t> flash;
  if (isHexName(image)) {
    flash = readHexImage(image);
  } else {
    std::ifstream in(image, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + image);
    flash.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The size is rounded up to whole 64 KiB segments. For example, 70000 bytes gives (70000 +
  // 65535) / 65536 = 2 segments, so 131072 bytes with the new bytes set to FFh. An empty file
  // gives 0 segments and is raised to one.
  size_t segments = (flash.size() + 0xFFFF) / 0x10000;
  flash.resize((segments ? segments : 1) * 0x10000, 0xFF);
  return flash;
}

}  // namespace BmcSim
