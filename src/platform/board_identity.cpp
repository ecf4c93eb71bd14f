#include "platform/board_identity.h"

#include <fstream>

namespace Platform {
namespace {

// The file's first line without its line end; "" when it cannot be read.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

BoardIdentity ReadBoardIdentity(const std::string& root) {
  return {FirstLine(root + "/board_name"), FirstLine(root + "/product_name")};
}

}  // namespace Platform
