#pragma once
// One instruction of the template language: an opcode and its argument texts in order.
#include <cstdint>
#include <vector>

#include "modules/bmc/symbol.h"

namespace Module::BMCConfig {

// Opcode numbers are part of the template databases and fixed.
enum Opcode : int32_t {
  IPMI = 0,
  IPMIResponse = 1,
  LookupTable = 2,
  Store = 3,
  Copy = 4,
  Append = 5,
  Template = 6,
  Map = 8,
  If = 10,
  For = 11,
  While = 12,
  Expression = 13,
  FormatString = 14,
  Split = 15,
  Join = 16,
  Pad = 17,
  End = 19,
  Flatten = 20,
  Filter = 21,
  Read = 23,
  Print = 24,
  Exclude = 25,
  Size = 26,
  Return = 27,
  Assert = 29,
  Throw = 30,
  Sleep = 33,
  Increment = 34,
  String_Length = 35,
  Assign = 36,
  Prepend = 37,
  Poll = 38,
  IPMI_Without_Throw = 39,
  Mathematical = 40,
  Template_with_Catch = 41,
};

class Function {
 public:
  Function() = default;
  Function(int32_t opcode, Symbol args) : m_opcode(opcode), m_args(std::move(args)) {}

  void setOpcode(int32_t opcode) { m_opcode = opcode; }
  void setArgs(const Symbol& args) { m_args = args; }
  int32_t opcode() const { return m_opcode; }
  const std::vector<std::string>& args() const { return m_args.values(); }

 private:
  int32_t m_opcode = -1;
  Symbol m_args;
};

using Program = std::vector<Function>;

}  // namespace Module::BMCConfig
