// The interpreter's data steps: one row per opcode, each a small handler over the symbol table.
// Control flow, IPMI, tables, templates and polls are the machine's own (interpreter.cpp).
#include <algorithm>
#include <cstdlib>

#include "core/error_mgr.h"
#include "core/logger.h"
#include "modules/bmc/interpreter.h"
#include "modules/bmc/interpreter_values.h"
#include "modules/bmc/throw_names.h"
#include "platform/clock.h"

namespace Module::BMCConfig {
namespace {

using namespace Values;
using Args = std::vector<std::string>;

// Sleep ignores waits of 1024 s and more.
constexpr long kSleepLimit = 1024;
// Pad and Prepend widths.
constexpr long long kPadLimit = 512;
// Copy follows chains of references this far.
constexpr int kCopyHops = 16;

bool Logging() { return LOGGER::Logger::CreateInstance()->enabled == 1; }

std::string Separator(const std::string& s) {
  if (s == ":SPACE") return " ";
  if (s == ":COMMA") return ",";
  return s;
}

struct DataOpRow {
  int32_t opcode;
  Interpreter::DataOp handler;
};

constexpr DataOpRow kDataOps[] = {
    {Store, &Interpreter::opStore},
    {Copy, &Interpreter::opCopy},
    {Assign, &Interpreter::opAssign},
    {Append, &Interpreter::opAppend},
    {Prepend, &Interpreter::opPrepend},
    {Throw, &Interpreter::opThrow},
    {FormatString, &Interpreter::opFormatString},
    {Split, &Interpreter::opSplit},
    {Join, &Interpreter::opJoin},
    {Pad, &Interpreter::opPad},
    {Flatten, &Interpreter::opFlatten},
    {Exclude, &Interpreter::opExclude},
    {Filter, &Interpreter::opFilter},
    {Size, &Interpreter::opSize},
    {String_Length, &Interpreter::opStringLength},
    {Increment, &Interpreter::opIncrement},
    {Expression, &Interpreter::opExpression},
    {Mathematical, &Interpreter::opMathematical},
    {Print, &Interpreter::opPrint},
    {Sleep, &Interpreter::opSleep},
};

}  // namespace

Interpreter::DataOp Interpreter::FindDataOp(int32_t opcode) {
  for (const DataOpRow& row : kDataOps) {
    if (row.opcode == opcode) return row.handler;
  }
  return nullptr;
}

std::string Interpreter::Arg(const Args& a, size_t i) {
  return i < a.size() ? Text(a[i]) : std::string();
}

// Store [values..., D]; with "STRING" second, one text of the values, blank-separated.
void Interpreter::opStore(const Args& a) {
  if (a.size() < 2) return;
  std::vector<std::string> values;
  const bool text = a.size() >= 3 && a[1] == "STRING";
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    if (text && i == 1) continue;
    Symbol scratch;
    for (const std::string& v : m_symbols.ref(a[i], scratch).values()) values.push_back(v);
  }
  SetDest(a, text ? Symbol(Common::Text::Join(values, " ")) : FromList(values));
}

void Interpreter::opCopy(const Args& a) {
  if (a.size() < 2) return;
  if (a[0] == kNull) {
    SetDest(a, Symbol());
    return;
  }
  Symbol scratch;
  const Symbol* v = &m_symbols.ref(a[0], scratch);
  for (int hop = 0; hop < kCopyHops && !v->isList() && SymbolTable::IsReference(v->str()); ++hop) {
    v = &m_symbols.ref(v->str(), scratch);
  }
  m_symbols.set_garbage_copy(a.back(), *v);
}

void Interpreter::opAssign(const Args& a) {
  if (a.size() < 2) return;
  const std::string target = Text(a[1]);
  if (target.empty()) return;
  m_symbols[target] = Text(a[0]);
  m_symbols.mark_as_garbage(target);
}

// Append [values..., D]: D's list followed by the values.
void Interpreter::opAppend(const Args& a) { AddToList(a, false); }

// Prepend [value, fill, width, D] pads on the left to width; Prepend [values..., D] puts the
// values before D's list.
void Interpreter::opPrepend(const Args& a) {
  if (a.size() >= 4) {
    std::string s = Arg(a, 0), fill = Arg(a, 1);
    if (fill.empty()) fill.assign(1, '0');
    long long width = 0;
    ParseDecimal(Arg(a, 2), width);
    width = std::min(width, kPadLimit);
    while (static_cast<long long>(s.size()) < width) s = fill + s;
    SetDest(a, Symbol(s));
    return;
  }
  AddToList(a, true);
}

void Interpreter::AddToList(const Args& a, bool front) {
  if (a.size() < 2) return;
  std::vector<std::string> added;
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    Symbol scratch;
    for (const std::string& v : m_symbols.ref(a[i], scratch).values()) added.push_back(v);
  }
  std::vector<std::string> current;
  if (const Symbol* d = m_symbols.find(a.back())) current = d->values();
  current.insert(front ? current.begin() : current.end(), added.begin(), added.end());
  SetDest(a, FromList(current));
}

void Interpreter::opThrow(const Args& a) { Common::ThrowError(ThrowCodeFor(Arg(a, 0)), "", 2); }

void Interpreter::opFormatString(const Args& a) {
  std::string s;
  for (size_t i = 0; i + 1 < a.size(); ++i) s += Arg(a, i);
  SetDest(a, Symbol(s));
}

// Split [value, separator, D]: the pieces, empty ones kept.
void Interpreter::opSplit(const Args& a) {
  if (a.size() < 3) return;
  const std::string value = Arg(a, 0), sep = Separator(Arg(a, 1));
  std::vector<std::string> pieces;
  if (sep.empty()) {
    pieces.push_back(value);
  } else {
    size_t pos = 0;
    for (size_t next; (next = value.find(sep, pos)) != std::string::npos; pos = next + sep.size()) {
      pieces.push_back(value.substr(pos, next - pos));
    }
    pieces.push_back(value.substr(pos));
  }
  SetDest(a, FromList(pieces));
}

// Join [list, separator, D] or [list, separator, count, D]: only the first count elements.
void Interpreter::opJoin(const Args& a) {
  if (a.size() < 3) return;
  std::vector<std::string> list = Elements(a[0]);
  long long count = 0;
  if (a.size() >= 4 && ParseDecimal(Arg(a, 2), count) && count >= 0 &&
      static_cast<size_t>(count) < list.size()) {
    list.resize(static_cast<size_t>(count));
  }
  SetDest(a, Symbol(Common::Text::Join(list, Separator(Arg(a, 1)))));
}

// Pad [value, fill, width, D]: pad on the right to width.
void Interpreter::opPad(const Args& a) {
  if (a.size() < 4) return;
  std::string s = Arg(a, 0), fill = Arg(a, 1);
  if (fill.empty()) fill.assign(1, ' ');
  long long width = 0;
  ParseDecimal(Arg(a, 2), width);
  width = std::min(width, kPadLimit);
  while (static_cast<long long>(s.size()) < width) s += fill;
  SetDest(a, Symbol(s));
}

void Interpreter::opFlatten(const Args& a) {
  if (a.size() >= 2) SetDest(a, Symbol(Common::Text::Join(Elements(a[0]), " ")));
}

void Interpreter::opExclude(const Args& a) {
  if (a.size() < 3) return;
  std::vector<std::string> list = Elements(a[0]);
  std::erase(list, Arg(a, 1));
  SetDest(a, FromList(list));
}

void Interpreter::opFilter(const Args& a) {
  if (a.size() < 3) return;
  SetDest(a, FromList(PickByFilter(m_filters.find(a[1]), Elements(a[0]))));
}

void Interpreter::opSize(const Args& a) {
  if (a.size() >= 2) SetDest(a, Symbol(std::to_string(Elements(a[0]).size())));
}

void Interpreter::opStringLength(const Args& a) {
  if (a.size() >= 2) SetDest(a, Symbol(std::to_string(Arg(a, 0).size())));
}

// Increment [hexadecimal value, D]: the value plus one, in decimal.
void Interpreter::opIncrement(const Args& a) {
  if (a.size() < 2) return;
  const auto v = Common::Text::ParseNumber(Arg(a, 0), 16);
  SetDest(a, v ? Symbol(std::to_string(*v + 1)) : Symbol(kError));
}

// Expression [conditions..., D]: "TRUE" or "FALSE".
void Interpreter::opExpression(const Args& a) {
  if (a.size() < 2) return;
  const std::vector<std::string> cond(a.begin(), a.end() - 1);
  SetDest(a, Symbol(check_condition(cond) ? "TRUE" : "FALSE"));
}

// Mathematical [a, operation, b, D] on decimal numbers.
void Interpreter::opMathematical(const Args& a) {
  if (a.size() < 4) return;
  long long x = 0, y = 0;
  const std::string op = Arg(a, 1);
  std::string out = kError;
  if (ParseDecimal(Arg(a, 0), x) && ParseDecimal(Arg(a, 2), y)) {
    if (op == "ADD_DEC") out = std::to_string(x + y);
    else if (op == "MULTIPLY") out = std::to_string(x * y);
    else if (op == "DEVIDE" && y != 0) out = std::to_string(x / y);
  }
  SetDest(a, Symbol(out));
}

void Interpreter::opPrint(const Args& a) {
  std::string s;
  for (size_t i = 0; i < a.size(); ++i) s += Arg(a, i);
  if (Logging()) XLOG(2, "%s", s.c_str());
}

// Sleep [seconds], decimal or "0x" hexadecimal, through the clock seam.
void Interpreter::opSleep(const Args& a) {
  const std::string s = Arg(a, 0);
  char* stop = nullptr;
  const long n = std::strtol(s.c_str(), &stop, s.rfind("0x", 0) == 0 ? 16 : 10);
  if (s.empty() || *stop != '\0' || n < 0) return;
  if (Logging()) XLOG(2, "Sleeping for %d second.", static_cast<int>(n));
  if (n < kSleepLimit) m_clock.SleepMs(static_cast<uint32_t>(n) * 1000);
}

}  // namespace Module::BMCConfig
