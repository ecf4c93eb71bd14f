#include "transcript.h"

#include <algorithm>

namespace BmcSim {
namespace {

std::string hexList(const std::vector<uint8_t>& v) {
  std::string s = "[";
  char b[4];
  for (size_t i = 0; i < v.size(); ++i) {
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
  m_file = std::fopen(path.c_str(), "a");
  return m_file != nullptr;
}

void Transcript::add(TranscriptEntry e) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_file) {
    std::fprintf(m_file, "%s\n", e.line().c_str());
    std::fflush(m_file);
  }
  m_entries.push_back(std::move(e));
}

std::vector<TranscriptEntry> Transcript::entries(size_t from) const {
  std::lock_guard<std::mutex> g(m_mutex);
  return {m_entries.begin() + static_cast<std::ptrdiff_t>(std::min(from, m_entries.size())), m_entries.end()};
}

size_t Transcript::size() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_entries.size();
}

}  // namespace BmcSim
