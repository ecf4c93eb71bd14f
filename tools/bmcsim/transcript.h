#pragma once
// Every exchange a controller saw: what was asked, what was answered, which fault was applied.
// Kept in memory for tests and optionally appended to a file, one line per exchange.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace BmcSim {

struct TranscriptEntry {
  uint32_t number = 0;
  uint8_t addr = 0, netFn = 0, cmd = 0;
  std::vector<uint8_t> request;
  bool answered = false;
  std::vector<uint8_t> response;  // completion code first
  std::string fault;              // empty when none was applied
  uint8_t interface = 0;          // 1: it came on the BMC's USB interface
  uint64_t atMs = 0;              // the simulator's clock when it came (not in the line)

  // "7 addr=20 netfn=08 cmd=01 req=[00 10 AA] rsp=[00] fault=corrupt 0", with " if=usb" after
  // the command when it came on the USB interface.
  std::string line() const;
};

class Transcript {
 public:
  ~Transcript();
  // Appends each later entry to path; returns false when the file cannot be opened.
  bool openFile(const std::string& path);
  void add(TranscriptEntry e);
  // The entries from number from + 1 on (all of them by default).
  std::vector<TranscriptEntry> entries(size_t from = 0) const;
  size_t size() const;

 private:
  mutable std::mutex m_mutex;
  // Entries never move once added: a vector's regrowth would copy a long run's every entry.
  std::deque<TranscriptEntry> m_entries;
  std::FILE* m_file = nullptr;
};

}  // namespace BmcSim
