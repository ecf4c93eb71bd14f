#pragma once
// A screen the code under test prints to (a FILE*), read back as text; closed at scope end.
#include <cstdio>
#include <string>

class ScreenFile {
 public:
  ScreenFile() : m_file(std::tmpfile()) {}
  ~ScreenFile() {
    if (m_file) std::fclose(m_file);
  }
  ScreenFile(const ScreenFile&) = delete;
  ScreenFile& operator=(const ScreenFile&) = delete;

  std::FILE* file() const { return m_file; }
  // Everything printed so far.
  std::string text() const {
    std::string s;
    if (!m_file) return s;
    std::fflush(m_file);
    std::rewind(m_file);
    for (int c; (c = std::fgetc(m_file)) != EOF;) s += static_cast<char>(c);
    return s;
  }

 private:
  std::FILE* m_file;
};
