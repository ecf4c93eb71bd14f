#pragma once
// Every exchange a controller saw: what was asked, what was answered, which fault was applied.
// Kept in memory for tests and optionally appended to a file, one line per exchange.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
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

// What one exchange was, apart from its bytes: how the simulator hands it to the transcript.
struct ExchangeHead {
  uint32_t number = 0;
  uint8_t addr = 0, netFn = 0, cmd = 0;
  uint8_t interface = 0;
  uint64_t atMs = 0;
  bool answered = false;
  uint8_t cc = 0;  // the completion code, when answered
};

class Transcript {
 public:
  ~Transcript();
  // Appends each later entry to path; returns false when the file cannot be opened.
  bool openFile(const std::string& path);
  // Records one exchange; the bytes are copied. fault: empty when none was applied.
  void add(const ExchangeHead& head, std::span<const uint8_t> request, std::span<const uint8_t> responseData,
           const std::string& fault);
  // The entries from number from + 1 on (all of them by default).
  std::vector<TranscriptEntry> entries(size_t from = 0) const;
  size_t size() const;

 private:
  // An entry as kept: its bytes live in the byte store, the request first, then the completion
  // code and the response data. A long update adds tens of thousands of entries; an allocation
  // per entry was most of what the simulator did for each.
  struct Kept {
    ExchangeHead head;
    uint32_t fault = 0;  // 1 + index into m_faults; 0: none
    uint32_t requestLength = 0, responseLength = 0;
    const uint8_t* bytes = nullptr;
  };
  TranscriptEntry expand(const Kept& k) const;
  uint8_t* store(size_t n);

  mutable std::mutex m_mutex;
  // Entries never move once added: a vector's regrowth would copy a long run's every entry.
  std::deque<Kept> m_entries;
  std::vector<std::string> m_faults;
  std::vector<std::unique_ptr<uint8_t[]>> m_blocks;  // the byte store, filled block by block
  uint8_t* m_free = nullptr;
  size_t m_room = 0;
  std::FILE* m_file = nullptr;
};

}  // namespace BmcSim
