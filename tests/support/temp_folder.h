/*
 * Makes a unique folder from the XXXXXX pattern with mkdtemp; the path is empty when that fails.
 * The destructor removes the folder recursively and ignores errors. ReadLines returns a file's
 * lines without their newlines, and nothing for a missing file.
 */
#pragma once
// A fresh folder under the system temp folder, removed with everything in it at scope end.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bexmond-core-XXXXXX").string();
    // mkdtemp rewrites the X's in pattern in place.
    m_path = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing.
    std::filesystem::remove_all(m_path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

inline std::vector<std::string> ReadLines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
