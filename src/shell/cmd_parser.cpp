/*
 * Parses a command line against a rule book into action packets. Process normalizes each word
 * (option prefixes unified to m_prefix and lower-cased; values lower-cased unless ValueKeepsCase
 * holds), joins the words with " #", and takes the candidate actions from the first option that
 * has a candidate list. ValidateRule then tries each candidate, walking from its main option
 * through companion rules until every word is used. An accepted packet fills the next slot and
 * advances m_packetIndex. A failed line writes "nocommand" or "commandmismatch" into the current
 * slot without advancing it, so a later call reuses that slot.
 */
#include "shell/cmd_parser.h"

#include <algorithm>
#include <vector>

#include "core/hex_text.h"
#include "shell/command_word.h"
#include "shell/debug_log.h"

namespace {

// Follows every word in the joined command; ValidateRule splits on this same two-character string.
constexpr char kSeparator[] = " #";
// A companion that takes all leading value words into the keys z_Data1, z_Data2, and so on.
constexpr char kValueList[] = "Z_Data";

// A word of the command with its place on the command line.
struct Word {
  // Index of the word among the joined words, not a character offset; a "$" companion after a
  // taken value must take a word with a larger index.
  size_t pos;
  std::string text;
};

bool HasDot(const std::string& s) { return s.find('.') != std::string::npos; }

// The rule book's lists: names separated by blanks.
std::vector<std::string> SplitBlanks(const std::string& s) { return Common::Text::Split(s, ' '); }

}  // namespace

CCmdParser::CCmdParser(RuleBookSource source) : m_source(source) {}

bool CCmdParser::IsOption(const std::string& word) const {
  return !word.empty() && (word[0] == m_ruleBook.prefixes[0] || word[0] == m_ruleBook.prefixes[1]);
}

bool CCmdParser::IsOptionOnCommandLine(const std::string& word) const {
  return IsOption(word) && BEXMOND::IsOptionWord(word);
}

bool CCmdParser::IsValue(const std::string& word) const {
  return !IsOptionOnCommandLine(word) || HasDot(word);
}

bool CCmdParser::Process(int argc, const char* const* argv) {
  DebugLog("[ENTRY] CCmdParser::Process\n", 3);
  // Each matched command fills the next packet; once every packet is taken, no more is parsed.
  if (m_packetIndex >= kMaxPackets) {
    DebugLog("CCmdParser::Process: all %d packets are taken\n", 2, kMaxPackets);
    return false;
  }
  // Rebuilt on every call, so prefixes, synonyms and rules always come from the current source.
  m_ruleBook = m_source();

  // With no arguments the packet is "nocommand"; the count rises but m_packetIndex does not.
  if (argc < 2) {
    m_packets[m_packetIndex]["ActionName"] = "nocommand";
    ++m_packetCount;
    return true;
  }

  std::string command;
  std::string candidates;
  bool mainSelected = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i] ? argv[i] : "";
    if (IsOptionOnCommandLine(word)) {
      // A dot marks a file name: its prefix and letter case are kept.
      if (!HasDot(word)) {
        // Whatever prefix was typed becomes m_prefix, so the words match the rule book's canonical
        // options; for example, "/Update" becomes "-update" when '/' is one of the book's
        // prefixes.
        word[0] = m_prefix;
        word = Common::Text::ToLower(std::move(word));
      }
      std::string name = word.substr(1);
      // The error-log name was taken by the entry point; it takes no part in matching.
      if (name.find("errlog") != std::string::npos) continue;
      // A synonym rewrites both the name used for the candidate lookup and the word placed in the
      // command.
      auto syn = m_ruleBook.synonyms.find(name);
      if (syn != m_ruleBook.synonyms.end()) {
        name = syn->second;
        word = word.substr(0, 1) + name;
      }
      auto list = m_ruleBook.candidateLists.find(name);
      // Only the first option with a candidate list chooses the candidates; later ones stay
      // ordinary words.
      if (list != m_ruleBook.candidateLists.end() && !mainSelected) {
        mainSelected = true;
        candidates = list->second;
      }
    } else if (!BEXMOND::ValueKeepsCase(word)) {
      word = Common::Text::ToLower(std::move(word));
    }
    command += word;
    command += kSeparator;
  }

  // When no option names a candidate list, the line is a mismatch without ValidateRule being
  // called.
  if (mainSelected && ValidateRule(command, candidates)) {
    DebugLog("[EXIT] CCmdParser::Process\n", 3);
    return true;
  }
  // The slot may already hold "Command" from a failed ValidateRule, naming the rule where matching
  // stopped.
  m_packets[m_packetIndex]["ActionName"] = "commandmismatch";
  ++m_packetCount;
  return true;
}

bool CCmdParser::ValidateRule(const std::string& command, const std::string& candidates) {
  DebugLog("[ENTRY] CCmdParser::Validate Rule() Entry\n", 3);

  std::vector<Word> words;
  const size_t sepLen = sizeof(kSeparator) - 1;
  // Each " #" ends a word; "-update #a.hex #" gives {0,"-update"} and {1,"a.hex"}.
  for (size_t start = 0, end; (end = command.find(kSeparator, start)) != std::string::npos;
       start = end + sepLen) {
    words.push_back(Word{words.size(), command.substr(start, end - start)});
  }

  // Rule-book options may use either prefix, and command option words were already rewritten to
  // m_prefix, so both sides compare with m_prefix.
  auto canonical = [this](std::string w) {
    if (IsOption(w)) w[0] = m_prefix;
    return w;
  };

  std::string stoppedAt;
  for (const std::string& candidate : SplitBlanks(candidates)) {
    auto rulesIt = m_ruleBook.actionRules.find(candidate);
    if (rulesIt == m_ruleBook.actionRules.end()) continue;
    const BEXMOND::RuleMap& rules = rulesIt->second;
    // '!' sorts first, so the main option is the map's first entry.
    if (rules.empty() || rules.begin()->first[0] != '!') continue;

    std::string current = rules.begin()->first;
    stoppedAt = current;
    const std::string mainOption = canonical(current.substr(1));
    // Each candidate starts from a fresh copy of all words and its own packet, so a rejected
    // candidate leaves nothing behind.
    std::vector<Word> left = words;
    if (std::none_of(left.begin(), left.end(),
                     [&](const Word& w) { return w.text == mainOption; })) {
      continue;
    }
    ActionPacket packet;
    packet["ActionName"] = candidate;
    // Every occurrence of the main option is consumed, so repeating it leaves no word over.
    std::erase_if(left, [&](const Word& w) { return w.text == mainOption; });

    bool valueTaken = false;  // once a value was taken, the next one must follow the last word
    size_t lastPos = 0;
    bool accepted = false;
    for (;;) {
      // current is the rule key reached so far; its companions list the rules that may follow,
      // tried in order until one consumes a word.
      auto entry = rules.find(current);
      const std::string companions = entry == rules.end() ? "" : entry->second.companions;
      const bool terminal = entry != rules.end() && entry->second.terminal;

      bool satisfied = false;
      for (const std::string& raw : SplitBlanks(companions)) {
        if (IsOption(raw)) {
          const std::string option = canonical(raw);
          auto it = std::find_if(left.begin(), left.end(),
                                 [&](const Word& w) { return w.text == option; });
          if (it == left.end()) continue;
          auto name = m_ruleBook.parameterNames.find(option.substr(1));
          // An option maps to its parameter name when the book has one; otherwise the option word
          // itself is the key.
          packet[name == m_ruleBook.parameterNames.end() ? option : name->second] = "TRUE";
          lastPos = it->pos;
          left.erase(it);
        } else if (raw[0] == '$') {
          // The first value may be any value word in order; after that, only the first remaining
          // word past the last consumed one is tried, and it must itself be a value.
          auto it = valueTaken ? std::find_if(left.begin(), left.end(),
                                              [&](const Word& w) { return w.pos > lastPos; })
                               : std::find_if(left.begin(), left.end(),
                                              [this](const Word& w) { return IsValue(w.text); });
          if (it == left.end() || !IsValue(it->text)) continue;
          packet[raw.substr(1)] = it->text;
          valueTaken = true;
          lastPos = it->pos;
          left.erase(it);
        } else if (raw == kValueList) {
          size_t taken = 0;
          // Values come only from the front of the remaining words; an option at the front stops
          // the list, and an empty list leaves this companion unmet.
          while (!left.empty() && IsValue(left.front().text)) {
            packet["z_Data" + std::to_string(++taken)] = left.front().text;
            lastPos = left.front().pos;
            left.erase(left.begin());
          }
          if (taken == 0) continue;
        } else {
          continue;
        }
        satisfied = true;
        current = raw;
        stoppedAt = current;
        break;
      }

      // A met companion with words still left moves on to that companion's own rule.
      if (satisfied && !left.empty()) continue;
      // Example: rules "!-update" with companions "$file", and "$file" terminal, against words
      // "-update", "a.hex". The main option is removed, "$file" takes "a.hex" as file, nothing is
      // left and "$file" is terminal, so "update" is accepted.
      if (satisfied) {
        auto next = rules.find(current);
        accepted = next != rules.end() && next->second.terminal;
      } else {
        // When no companion applies, the line ends at current: it is accepted only if every word
        // was used and current is terminal.
        accepted = left.empty() && terminal;
      }
      break;
    }

    if (accepted) {
      // The accepted packet replaces the slot whole, dropping any keys a failed earlier call left
      // there.
      m_packets[m_packetIndex] = packet;
      ++m_packetIndex;
      m_packetCount = m_packetIndex;
      DebugLog("[ENTRY] CCmdParser::Validate Rule() Exiting with true\n", 3);
      return true;
    }
  }

  // stoppedAt is the last rule key, with its '!' or '$' marker, that the last candidate tried
  // reached; Process then marks this slot commandmismatch.
  m_packets[m_packetIndex]["Command"] = stoppedAt;
  DebugLog("[ENTRY] CCmdParser::Validate Rule() Exiting with false\n", 3);
  return false;
}
