#pragma once
// Golden files: expected screens kept beside the tests, compared byte for byte.
#include <fstream>
#include <iterator>
#include <string>

namespace TestSupport {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The golden file name in the test area's data folder.
inline std::string Golden(const std::string& name) {
  return ReadFile(std::string(BEXMOND_TEST_DATA) + "/" + name);
}

}  // namespace TestSupport
