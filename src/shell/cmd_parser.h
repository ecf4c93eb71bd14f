#pragma once
// Turns the command line into one action packet by walking the rule book.
#include <string>

#include "shell/action_packet.h"
#include "shell/rule_book.h"

class CCmdParser {
 public:
  static constexpr int kMaxPackets = 64;
  using RuleBookSource = BEXMOND::RuleBook (*)();

  // The book is rebuilt from source at every Process call; tests pass their own.
  explicit CCmdParser(RuleBookSource source = &BEXMOND::BuildRuleBook);

  // argv[0] is the program path. Always leaves one packet behind and returns true.
  bool Process(int argc, const char* const* argv);
  // command: words each followed by " #"; candidates: action names separated by white space.
  bool ValidateRule(const std::string& command, const std::string& candidates);

  int PacketCount() const { return m_packetCount; }
  const ActionPacket& Packet(int index) const { return m_packets[index]; }
  ActionPacket& Packet(int index) { return m_packets[index]; }

 private:
  // A rule-book word with an option prefix.
  bool IsOption(const std::string& word) const;
  // A command-line word with an option prefix that is not a file.
  bool IsOptionOnCommandLine(const std::string& word) const;
  // A word that "$name" may take: not an option, or an option word with a dot.
  bool IsValue(const std::string& word) const;

  RuleBookSource m_source;
  BEXMOND::RuleBook m_ruleBook;
  char m_prefix = '-';
  int m_packetIndex = 0;
  int m_packetCount = 0;
  ActionPacket m_packets[kMaxPackets];
};
