#pragma once
// The audit line of one update or verify run: what was asked, of which controller, with which
// image (path, size, SHA-256), the versions before and in the image, how it ended and why, and
// how long it took. One line, key=value, for the system log.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace BEXMOND {

struct UpdateAudit {
  std::string arguments;
  std::string operation;  // "update", "update+verify", "verify"; empty before it was decided
  std::string target;     // "BMC", "HSC", "LCP", "ME"
  uint8_t address = 0;
  std::string image;      // as given on the command line
  std::vector<std::pair<std::string, std::string>> running;  // area, version before the run
  std::vector<std::pair<std::string, std::string>> inImage;  // area, the image's version
  std::string reason;     // the driver's or the reader's word, where one is known
};

// code: 0 for success, else the shell code the run ends with.
std::string AuditLine(const UpdateAudit& audit, int32_t code, uint64_t durationMs);

}  // namespace BEXMOND
