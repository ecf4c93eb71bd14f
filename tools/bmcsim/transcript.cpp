/*
 * Records each exchange in memory and, when a file is open, appends its text line there. add packs
 * the request bytes, then the completion code and response data, into blocks handed out by store.
 * Fault texts live in a side list referenced by a 1-based index, where 0 means none. expand
 * rebuilds a full TranscriptEntry on demand. One mutex guards the entries, blocks, faults and file
 * across add, entries, size and openFile.
 */
#include "transcript.h"

#include <algorithm>
#include <cstring>

namespace BmcSim {
namespace {

std::string hexList(const std::vector<uint8_t>& v) {
  std::string s = "[";
  char b[4];
  for (size_t i = 0; i < v.size(); ++i) {
    // The first byte has no leading space. The 4-byte buffer fits " XX" plus the terminator.
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", v[i]);
    s += b;
  }
  return s + "]";
}

}  // namespace

std::string TranscriptEntry::line() const {
  char head[64];
  std::snprintf(head, sizeof head, "%u addr=%02X netfn=%02X cmd=%02X%s req=", number, addr, netFn, cmd,
                interface == 1 ? " if=usb" : "");
  // The response list starts with the completion code, because expand keeps it as the first
  // response byte.
  std::string s = head + hexList(request) + " rsp=" + (answered ? hexList(response) : "none");
  if (!fault.empty()) s += " fault=" + fault;
  return s;
}

Transcript::~Transcript() {
  if (m_file) std::fclose(m_file);
}

bool Transcript::openFile(const std::string& path) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_file) std::fclose(m_file);
  // Append mode keeps earlier runs' lines. Opening again closes the previous file first.
  m_file = std::fopen(path.c_str(), "a");
  return m_file != nullptr;
}

// Hands out n bytes from the current block. When they do not fit, a new block of 256 KiB (or n, if
// larger) is started and the old block's remainder is left unused. Earlier pointers stay valid
// because each block's array is held in m_blocks and never released or moved. The memory is
// uninitialised, and add fills every byte it takes.
uint8_t* Transcript::store(size_t n) {
  constexpr size_t kBlock = size_t{1} << 18;
  if (n > m_room) {
    const size_t size = std::max(n, kBlock);
    m_blocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(size));
    m_free = m_blocks.back().get();
    m_room = size;
  }
  uint8_t* at = m_free;
  m_free += n;
  m_room -= n;
  return at;
}

void Transcript::add(const ExchangeHead& head, std::span<const uint8_t> request,
                     std::span<const uint8_t> responseData, const std::string& fault) {
  std::lock_guard<std::mutex> g(m_mutex);
  Kept k;
  k.head = head;
  k.requestLength = static_cast<uint32_t>(request.size());
  // Counts the completion code plus the data, so cc 00 with 3 data bytes gives 4. An unanswered
  // exchange stores no response bytes.
  k.responseLength = head.answered ? static_cast<uint32_t>(1 + responseData.size()) : 0;
  uint8_t* bytes = store(k.requestLength + k.responseLength);
  if (!request.empty()) std::memcpy(bytes, request.data(), request.size());
  if (head.answered) {
    bytes[k.requestLength] = head.cc;
    if (!responseData.empty()) std::memcpy(bytes + k.requestLength + 1, responseData.data(), responseData.size());
  }
  k.bytes = bytes;
  if (!fault.empty()) {
    m_faults.push_back(fault);
    // The index is the size after the push, so the first fault is 1 and 0 is left to mean none.
    // expand subtracts 1 to read it.
    k.fault = static_cast<uint32_t>(m_faults.size());
  }
  m_entries.push_back(k);
  if (m_file) {
    std::fprintf(m_file, "%s\n", expand(k).line().c_str());
    // Flushing after each line keeps the file current while the simulator runs.
    std::fflush(m_file);
  }
}

TranscriptEntry Transcript::expand(const Kept& k) const {
  TranscriptEntry e;
  e.number = k.head.number;
  e.addr = k.head.addr;
  e.netFn = k.head.netFn;
  e.cmd = k.head.cmd;
  e.request.assign(k.bytes, k.bytes + k.requestLength);
  e.answered = k.head.answered;
  e.response.assign(k.bytes + k.requestLength, k.bytes + k.requestLength + k.responseLength);
  if (k.fault) e.fault = m_faults[k.fault - 1];
  e.interface = k.head.interface;
  e.atMs = k.head.atMs;
  return e;
}

std::vector<TranscriptEntry> Transcript::entries(size_t from) const {
  std::lock_guard<std::mutex> g(m_mutex);
  std::vector<TranscriptEntry> out;
  // A from past the end yields an empty result instead of an underflowed reserve count.
  out.reserve(m_entries.size() - std::min(from, m_entries.size()));
  for (size_t i = from; i < m_entries.size(); ++i) out.push_back(expand(m_entries[i]));
  return out;
}

size_t Transcript::size() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_entries.size();
}

}  // namespace BmcSim
