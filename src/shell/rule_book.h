#pragma once
// Which command lines are legal: per action, a small graph of the options that may appear, which
// may follow which, and where a command line may end. Read by CCmdParser.
#include <map>
#include <string>

namespace BEXMOND {

struct RuleEntry {
  // Words, single-space separated, that may follow this entry, in the order they are tried.
  std::string companions;
  bool terminal = false;  // a command line may end here
};

// Key forms: "!-x" the main option (one per map), "$name" one value word, "-x" an option.
using RuleMap = std::map<std::string, RuleEntry>;

struct RuleBook {
  char prefixes[2] = {'-', '/'};
  std::map<std::string, std::string> parameterNames;  // option without prefix -> packet key
  std::map<std::string, std::string> synonyms;        // long option -> short option
  std::map<std::string, RuleMap> actionRules;         // action name -> its rule map
  std::map<std::string, std::string> candidateLists;  // main option -> action names, in order
};

// The utility's own rule book.
RuleBook BuildRuleBook();

}  // namespace BEXMOND
