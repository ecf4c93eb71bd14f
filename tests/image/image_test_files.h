/*
 * Keeps image test files in a fresh directory under /tmp made by mkdtemp. Each Write records its
 * full path so the destructor can remove every written file and then the directory; rmdir leaves
 * the directory in place if anything else was put there.
 */
#pragma once
// Temporary image files for the image tests, removed when the fixture goes.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image_builder.h"

class TempFiles {
 public:
  TempFiles() {
    char dir[] = "/tmp/bexmond_image_XXXXXX";
    // mkdtemp fills in the XXXXXX of the local buffer, and m_dir copies that text before the
    // buffer goes out of scope.
    m_dir = mkdtemp(dir);
  }
  ~TempFiles() {
    for (const auto& f : m_files) std::remove(f.c_str());
    rmdir(m_dir.c_str());
  }
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = m_dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    m_files.push_back(path);
    return path;
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }
  std::string WriteHex(const std::string& name, const ImageBuilder::Image& image,
                       ImageBuilder::HexOptions options = {}) {
    return Write(name, ImageBuilder::ToHex(image.bytes(), options));
  }
  const std::string& Dir() const { return m_dir; }

 private:
  std::string m_dir;
  std::vector<std::string> m_files;
};
