/*
 * Turns rule text into FaultRule values and back, and decides for each exchange which rule fires.
 * A rule names a trigger ("at N" over all exchanges, or "nth N netFn cmd [@addr]" over matching
 * ones), one action word with its argument, and an optional "times K". FaultPlan keeps, per rule,
 * a count of matching exchanges and of firings, so match has to see every exchange once, in order.
 */
#include "fault_plan.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace BmcSim {
namespace {

// The whole token must parse in the given base and not exceed max: "C0" in base 16 gives 192,
// while "1x" or an empty token fails with the same "bad" message.
unsigned long number(const std::string& tok, int base, unsigned long max, const char* what) {
  size_t used = 0;
  unsigned long v = 0;
  try {
    v = std::stoul(tok, &used, base);
  } catch (const std::exception&) {
    used = 0;
  }
  if (tok.empty() || used != tok.size() || v > max)
    throw std::invalid_argument(std::string("bad ") + what + " '" + tok + "'");
  return v;
}

// Action words and how many arguments each takes.
struct ActionWord {
  const char* word;
  FaultKind kind;
  int args;  // 0 none, 1 required, -1 optional
};
constexpr ActionWord kActions[] = {
    {"noanswer", FaultKind::NoAnswer, 0},      {"cc", FaultKind::CompletionCode, 1},
    {"corrupt", FaultKind::Corrupt, -1},       {"stay", FaultKind::StayInTransfer, 0},
    {"drop", FaultKind::DropConnection, 0},    {"delay", FaultKind::Delay, 1},
    {"short", FaultKind::Truncate, 1},         {"garble", FaultKind::Garble, -1},
};

}  // namespace

std::string FaultRule::actionText() const {
  char buf[32];
  switch (kind) {
    case FaultKind::NoAnswer: return "noanswer";
    case FaultKind::CompletionCode: std::snprintf(buf, sizeof buf, "cc %02X", cc); return buf;
    // A corrupt rule parsed without an argument keeps index 0 and prints as "corrupt 0".
    case FaultKind::Corrupt: std::snprintf(buf, sizeof buf, "corrupt %u", corruptIndex); return buf;
    case FaultKind::StayInTransfer: return "stay";
    case FaultKind::DropConnection: return "drop";
    case FaultKind::Delay: std::snprintf(buf, sizeof buf, "delay %u", delayMs); return buf;
    case FaultKind::Truncate: std::snprintf(buf, sizeof buf, "short %u", keepBytes); return buf;
    case FaultKind::Garble:
      if (garbleIndex < 0) return "garble";
      std::snprintf(buf, sizeof buf, "garble %d", garbleIndex);
      return buf;
  }
  return "?";
}

FaultRule parseFaultRule(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> t;
  for (std::string w; in >> w;) t.push_back(w);
  FaultRule r;
  size_t i = 0;
  auto need = [&](const char* what) -> const std::string& {
    if (i >= t.size()) throw std::invalid_argument(std::string("missing ") + what);
    return t[i++];
  };
  const std::string& when = need("'at' or 'nth'");
  if (when == "at") {
    r.nth = static_cast<uint32_t>(number(need("exchange number"), 10, 0xFFFFFFFFul, "exchange number"));
  } else if (when == "nth") {
    r.byCommand = true;
    r.nth = static_cast<uint32_t>(number(need("count"), 10, 0xFFFFFFFFul, "count"));
    r.netFn = static_cast<uint8_t>(number(need("netFn"), 16, 0x3F, "netFn"));
    r.cmd = static_cast<uint8_t>(number(need("cmd"), 16, 0xFF, "cmd"));
    // An optional "@C0"-style token limits the rule to that controller address; a lone "@" is not
    // taken here.
    if (i < t.size() && t[i].size() > 1 && t[i][0] == '@')
      r.addr = static_cast<int>(number(t[i++].substr(1), 16, 0xFF, "address"));
  } else {
    throw std::invalid_argument("a rule starts with 'at' or 'nth', not '" + when + "'");
  }
  if (r.nth == 0) throw std::invalid_argument("counts start at 1");
  const std::string& word = need("action");
  const ActionWord* act = nullptr;
  for (const ActionWord& a : kActions)
    if (word == a.word) act = &a;
  if (!act) throw std::invalid_argument("unknown action '" + word + "'");
  r.kind = act->kind;
  // An optional argument is taken unless the next token is missing or is "times": "at 7 garble
  // times 2" keeps index -1, while "at 7 garble 3" sets it to 3.
  if (act->args == 1 || (act->args == -1 && i < t.size() && t[i] != "times")) {
    const std::string& arg = need("argument");
    if (r.kind == FaultKind::CompletionCode) r.cc = static_cast<uint8_t>(number(arg, 16, 0xFF, "completion code"));
    // The delay is capped at 3600000 ms, one hour.
    if (r.kind == FaultKind::Delay) r.delayMs = static_cast<uint32_t>(number(arg, 10, 3600000, "delay"));
    if (r.kind == FaultKind::Corrupt) r.corruptIndex = static_cast<uint32_t>(number(arg, 10, 0xFFFF, "byte index"));
    if (r.kind == FaultKind::Truncate) r.keepBytes = static_cast<uint32_t>(number(arg, 10, 0xFFFF, "byte count"));
    if (r.kind == FaultKind::Garble) r.garbleIndex = static_cast<int>(number(arg, 10, 0xFFFF, "byte index"));
  }
  if (i < t.size() && t[i] == "times") {
    ++i;
    r.times = static_cast<uint32_t>(number(need("times"), 10, 0xFFFFFFFFul, "times"));
    if (r.times == 0) throw std::invalid_argument("'times' counts from 1");
  }
  if (i != t.size()) throw std::invalid_argument("unexpected '" + t[i] + "'");
  return r;
}

void FaultPlan::addScript(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      // Rules from earlier lines stay added when a later line throws.
      add(parseFaultRule(line));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("line " + std::to_string(n) + ": " + e.what());
    }
  }
}

std::optional<FaultRule> FaultPlan::match(uint32_t exchange, uint8_t addr, uint8_t netFn, uint8_t cmd) {
  std::optional<FaultRule> hit;
  for (Armed& a : m_rules) {
    const FaultRule& r = a.rule;
    // The rule's window: its count and the times - 1 matching exchanges after it.
    auto inWindow = [&r](uint64_t n) { return n >= r.nth && n < uint64_t{r.nth} + r.times; };
    bool counts;
    // A command rule counts only exchanges with its netFn, cmd and address, and seen advances only
    // then, so "nth 3 08 05 cc C0 times 4" covers the third through sixth such exchange.
    if (r.byCommand)
      counts = r.netFn == netFn && r.cmd == cmd && (r.addr < 0 || r.addr == addr) && inWindow(++a.seen);
    else
      counts = inWindow(exchange);
    // Every rule is still counted after a hit, but only the first firing rule in order wins; a
    // later rule whose window exchange was taken does not fire on it and may end with fewer than
    // times firings.
    if (counts && a.fired < r.times && !hit) {
      ++a.fired;
      hit = r;
    }
  }
  return hit;
}

}  // namespace BmcSim
