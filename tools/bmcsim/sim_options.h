#pragma once
// The command line of bmcsim.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim_config.h"

namespace BmcSim {

struct SimOptions {
  SimConfig config;
  uint16_t port = 0;      // 0: a free port
  std::string unixPath;   // set: serve on this Unix socket instead
  // The BMC's USB interface on an endpoint of its own: a loopback port (0 picks one) or a Unix
  // socket. Off unless one is given.
  bool usb = false;
  uint16_t usbPort = 0;
  std::string usbUnixPath;
  std::string transcriptPath;
  std::vector<std::string> faultRules;
  std::vector<std::string> faultScripts;
  std::vector<std::pair<uint8_t, std::string>> controllers;  // address, image file or "blank"
};

extern const char* const kUsage;

// Throws std::invalid_argument naming the bad argument.
SimOptions parseOptions(int argc, const char* const* argv);

// Flash of one controller: the image bytes (a name ending in .hex is read as hex records)
// padded with FFh to whole 64 KiB segments, or blankSize bytes of FFh for "blank". Throws std::runtime_error when the file cannot be read.
std::vector<uint8_t> loadFlash(const std::string& image, uint32_t blankSize);

}  // namespace BmcSim
