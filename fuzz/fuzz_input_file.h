#pragma once
// The parser reads files by name: hand it the fuzzer's bytes through an in-memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

class FuzzInputFile {
 public:
  FuzzInputFile(const uint8_t* data, size_t size) : m_fd(memfd_create("fuzz_input", 0)) {
    for (size_t done = 0; m_fd >= 0 && done < size;) {
      const ssize_t n = write(m_fd, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ~FuzzInputFile() {
    if (m_fd >= 0) close(m_fd);
  }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

 private:
  int m_fd;
};
