/*
 * Formats one audit line from an UpdateAudit and the code the run ends with. Free text goes
 * through Quoted, and each version list becomes one quoted field. A failure code is shown the way
 * the error report would show it: mapped by ReportedCode, printed without its origin mark, and
 * given with its message and exit status.
 */
#include "shell/update_audit.h"

#include <filesystem>

#include "core/sha256.h"
#include "shell/error_report.h"

namespace BEXMOND {
namespace {

// A value in double quotes, with quotes, backslashes and line ends escaped, so the line stays
// one line and splits back into its fields.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Example: {"A","1"}, {"B","2"} gives A=1 B=2 in quotes; an empty list gives just a pair of
// quotes.
std::string Versions(const std::vector<std::pair<std::string, std::string>>& areas) {
  std::string text;
  for (const auto& [area, version] : areas) text += (text.empty() ? "" : " ") + area + "=" + version;
  return Quoted(text);
}

// 0x20 gives "20"; the caller appends the h.
std::string Hex2(uint8_t b) {
  const char* digits = "0123456789ABCDEF";
  return {digits[b >> 4], digits[b & 0xF]};
}

}  // namespace

std::string AuditLine(const UpdateAudit& audit, int32_t code, uint64_t durationMs) {
  std::string line = (audit.operation.empty() ? std::string("update") : audit.operation);
  line += " args=" + Quoted(audit.arguments);
  if (!audit.target.empty()) line += " target=" + audit.target + " address=" + Hex2(audit.address) + "h";
  if (!audit.image.empty()) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(audit.image, ec);
    // If the absolute path cannot be formed, the path as given is logged; the digest reads the
    // given path in either case.
    line += " image=" + Quoted(ec ? audit.image : absolute.string());
    if (const auto digest = Common::DigestOfFile(audit.image)) {
      line += " size=" + std::to_string(digest->size) + " sha256=" + digest->sha256;
    } else {
      line += " size=unreadable";
    }
  }
  line += " running=" + Versions(audit.running) + " image_versions=" + Versions(audit.inImage);
  if (code == 0) {
    line += " code=0 text=\"Successful Termination\" exit_status=0";
  } else {
    // Code 56 is logged under the controller-not-present number, matching what the screen shows.
    const int32_t reported = ReportedCode(code);
    line += " code=" + std::to_string(ErrorNumber(reported)) + " text=" + Quoted(ErrorText(reported)) +
            " exit_status=" + std::to_string(ExitStatusForError(reported));
  }
  if (!audit.reason.empty()) line += " reason=" + Quoted(audit.reason);
  line += " duration_ms=" + std::to_string(durationMs);
  return line;
}

}  // namespace BEXMOND
