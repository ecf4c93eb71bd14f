#pragma once
// The one exception type of the engine: every failure travels to the front end as a thrown
// ResultStatus whose first record's code is what callers test.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using _XCOMMAND = int32_t;

struct RStatus {
  uint16_t auxCode = 0;  // set only by the two-code constructor; nothing reads it
  uint16_t code = 0;
  std::string message;
  std::string detail;
  _XCOMMAND command = 0;
};

class ResultStatus {
 public:
  ResultStatus() = default;
  ResultStatus(uint16_t code, std::string message, std::string detail, _XCOMMAND command) {
    RStatus s;
    s.code = code;
    s.message = std::move(message);
    s.detail = std::move(detail);
    s.command = command;
    m_list.push_back(std::move(s));
  }
  ResultStatus(uint16_t auxCode, uint16_t code, std::string message) {
    RStatus s;
    s.auxCode = auxCode;
    s.code = code;
    s.message = std::move(message);
    m_list.push_back(std::move(s));
  }
  ResultStatus(const ResultStatus&) = default;
  ResultStatus& operator=(const ResultStatus&) = default;
  virtual ~ResultStatus() = default;

  void Insert(const RStatus& s) { m_list.push_back(s); }
  const std::vector<RStatus>& Get() const { return m_list; }
  uint16_t getval() const { return m_list.empty() ? 0 : m_list.front().code; }

 private:
  std::vector<RStatus> m_list;
};
