#pragma once
// Deterministic fault injection: each rule fires once (or on a run of N exchanges), at the N-th
// exchange overall or at the N-th exchange of one netFn/cmd (optionally only at one controller
// address).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace BmcSim {

enum class FaultKind {
  NoAnswer,
  CompletionCode,
  Corrupt,
  StayInTransfer,
  DropConnection,
  Delay,
  Truncate,  // carried out, answered with only the first bytes of its data
  Garble,    // carried out, one byte of the answer inverted on the way back
};

struct FaultRule {
  uint32_t nth = 0;  // 1-based
  bool byCommand = false;
  uint8_t netFn = 0, cmd = 0;
  int addr = -1;  // -1: any controller
  FaultKind kind = FaultKind::NoAnswer;
  uint8_t cc = 0;
  uint32_t delayMs = 0;
  uint32_t corruptIndex = 0;  // index into the written bytes
  uint32_t keepBytes = 0;     // Truncate: data bytes left in the answer
  int garbleIndex = -1;       // Garble: 0 the completion code, 1 the first data byte; -1 the
                              // first data byte, or the completion code of an answer without data
  uint32_t times = 1;         // exchanges it fires on: from its count on, every one that matches

  std::string actionText() const;  // canonical form, as the transcript shows it
};

// Parses one rule, e.g. "at 5 cc C0", "nth 2 08 01 @C0 corrupt 3", "at 4 short 1",
// "at 7 garble" or "nth 3 08 05 cc C0 times 4"; throws
// std::invalid_argument with a readable reason.
FaultRule parseFaultRule(const std::string& line);

class FaultPlan {
 public:
  void add(const FaultRule& r) { m_rules.push_back({r, 0, 0}); }
  // Adds every rule of a script: one rule a line, blank lines and '#' comments ignored.
  // Errors name the line number.
  void addScript(const std::string& text);
  // Counts the exchange against every rule and returns the first rule that fires on it.
  std::optional<FaultRule> match(uint32_t exchange, uint8_t addr, uint8_t netFn, uint8_t cmd);
  bool empty() const { return m_rules.empty(); }

 private:
  struct Armed {
    FaultRule rule;
    uint32_t seen;
    uint32_t fired;
  };
  std::vector<Armed> m_rules;
};

}  // namespace BmcSim
