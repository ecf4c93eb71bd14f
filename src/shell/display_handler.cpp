/*
 * Renders one action's screen by finding its catalog row from the packet's ActionName and passing
 * each template line through RenderLine in order. RenderLine splits a line into name, text and
 * condition at the first '=' and '?' outside $...$ placeholders, and a fresh LineFiller
 * substitutes packet values. It then acts on the name: UtilityHeader prints the header row
 * verbatim, PlainText prints its text, and WaitForKeyPress prompts. Any other name is an answer
 * path whose values print behind the text. The only state shared between calls is the process-wide
 * invalid-invocation flag.
 */
#include "shell/display_handler.h"

#include <array>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "shell/debug_log.h"
#include "shell/error_report.h"

namespace {

// Only ResetValidInvocation sets this back to true; rendering never does, so once cleared it stays
// cleared across screens.
bool g_validInvocation = true;

constexpr const char* kNoActionName = "Action Name not found in the Map\n";
constexpr const char* kNoRow = "Action name not found in the diaplay table\n";
constexpr const char* kClearScreen = "\033[2J\033[H";

// First occurrence of c outside "$...$" placeholders, so a placeholder's text never splits a line.
size_t FindOutsidePlaceholders(std::string_view s, char c) {
  // Each '$' toggles the state, so in "a$b=c$=d" the '=' found is the one at index 6.
  bool inside = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$') inside = !inside;
    else if (!inside && s[i] == c) return i;
  }
  return std::string_view::npos;
}

// Fills the placeholders of a line's parts in order. A '~' negates the placeholders that follow
// it anywhere later in the line: a present key hides the line, an absent one cuts the line at
// the '~'. Only the template's own characters count, never inserted values.
class LineFiller {
 public:
  static constexpr size_t kParts = 3;  // name, text, condition
  enum class Outcome { Print, Hide };

  explicit LineFiller(const ActionPacket& packet) : m_packet(packet) {}

  // A placeholder is "$key$" or "$key|default$". A present key inserts its value; an absent key
  // inserts the default if there is one, and otherwise hides the whole line, so "$x|none$" without
  // x gives "none". The '~' itself is copied to the output and removed only by the cut. Once set,
  // the negation also covers later parts.
  Outcome Fill(const std::array<std::string_view, kParts>& parts,
               std::array<std::string, kParts>& out) {
    for (size_t p = 0; p < kParts; ++p) {
      const std::string_view s = parts[p];
      std::string& o = out[p];
      for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '~' && !m_negated) {
          m_negated = true;
          m_cutPart = p;
          // The cut point is the part's length before the '~' is appended.
          m_cutPos = o.size();
        }
        if (s[i] != '$') {
          o += s[i];
          continue;
        }
        const size_t end = s.find('$', i + 1);
        // break ends this part only; filling goes on with the next part.
        if (end == std::string_view::npos) {  // unterminated: plain text
          o.append(s.substr(i));
          break;
        }
        const std::string_view name = s.substr(i + 1, end - i - 1);
        i = end;
        const size_t bar = name.find('|');
        const std::string key(name.substr(0, bar));
        const auto it = m_packet.find(key);
        if (it != m_packet.end()) {
          if (m_negated) return Outcome::Hide;
          o += it->second;
        } else if (m_negated) {
          // Example: "\nInventory on address 0xc0~$secondary$" without secondary becomes
          // "\nInventory on address 0xc0"; later parts are emptied and nothing after the
          // placeholder is filled.
          out[m_cutPart].resize(m_cutPos);
          for (size_t q = m_cutPart + 1; q < kParts; ++q) out[q].clear();
          return Outcome::Print;
        } else if (bar != std::string_view::npos) {
          o.append(name.substr(bar + 1));
        } else {
          return Outcome::Hide;
        }
      }
    }
    return Outcome::Print;
  }

 private:
  const ActionPacket& m_packet;
  bool m_negated = false;
  size_t m_cutPart = 0;
  size_t m_cutPos = 0;
};

bool AnyAnswerHolds(const std::vector<XAnswerMap>& answers, const std::string& path) {
  for (const XAnswerMap& a : answers) {
    if (a.count(path)) return true;
  }
  return false;
}

// False when the key is absent; the value is compared without case, so "n" matches "N".
bool IsTrue(const ActionPacket& packet, const char* key, const char* value) {
  const auto it = packet.find(key);
  return it != packet.end() && strcasecmp(it->second.c_str(), value) == 0;
}

}  // namespace

// A null key reader falls back to ReadKey.
DisplayHandler::DisplayHandler(FILE* out, const DisplayCatalog::Catalog& catalog,
                               KeyReader readKey)
    : m_out(out), m_catalog(catalog), m_readKey(readKey ? readKey : &ReadKey) {}

bool DisplayHandler::ValidInvocation() { return g_validInvocation; }
void DisplayHandler::ResetValidInvocation() { g_validInvocation = true; }

const DisplayCatalog::DisplayRow* DisplayHandler::Find(const std::string& name,
                                                       bool ignoreCase) const {
  // Rejects an empty name before name[0] is read, and any first character that has no letter slot.
  if (name.empty() || ActionCatalog::LetterGroups::LetterSlot(name[0]) < 0) return nullptr;
  const uint32_t first = m_catalog.groups.FirstIndex(name[0]);
  const uint32_t end = first + m_catalog.groups.Count(name[0]);
  // Also bounded by the row count, so group figures larger than the span cannot read past it.
  for (uint32_t i = first; i < end && i < m_catalog.rows.size(); ++i) {
    const char* rowName = m_catalog.rows[i].name;
    if (ignoreCase ? strcasecmp(rowName, name.c_str()) == 0 : name == rowName) {
      return &m_catalog.rows[i];
    }
  }
  return nullptr;
}

void DisplayHandler::PrintHeader(const std::string& line) {
  const size_t eq = line.find('=');
  // Example: "UtilityHeader=bexmond" looks up "bexmond_header_release_mode"; a line with no '='
  // looks up "_header_release_mode".
  const std::string name =
      (eq == std::string::npos ? std::string() : line.substr(eq + 1)) + "_header_" + "release_" +
      "mode";
  const DisplayCatalog::DisplayRow* row = Find(name, true);
  if (row == nullptr) {
    fputs(kNoRow, m_out);
    return;
  }
  // Header lines go out as they stand, with no placeholder filling or conditions.
  for (const char* l : row->lines) fputs(l, m_out);
}

bool DisplayHandler::RenderLine(const std::string& line, size_t index,
                                const std::vector<XAnswerMap>& answers,
                                const ActionPacket& packet) {
  // Cut the template into name, text and condition before filling it, so values that hold
  // '=', '?' or '~' stay text.
  std::array<std::string_view, LineFiller::kParts> parts{};
  std::string rest;
  const std::string_view tmpl(line);
  const size_t eq = FindOutsidePlaceholders(tmpl, '=');
  bool hasCondition = false;
  parts[0] = tmpl.substr(0, eq);
  if (eq != std::string_view::npos) {
    // The text is copied into rest, which is declared outside this block. The "/?" erase needs a
    // mutable string, and parts keeps views into rest until Fill has run.
    rest = line.substr(eq + 1);
    const size_t q = FindOutsidePlaceholders(rest, '?');
    // Only the first '?' outside placeholders is examined. When a '/' precedes it, the slash is
    // removed and the line has no condition, so "-/?  Displays" prints as "-?  Displays".
    if (q != std::string::npos && q > 0 && rest[q - 1] == '/') {
      rest.erase(q - 1, 1);  // "/?" is a literal question mark
    } else if (q != std::string::npos) {
      hasCondition = true;
    }
    const std::string_view r(rest);
    parts[1] = hasCondition ? r.substr(0, q) : r;
    if (hasCondition) parts[2] = r.substr(q + 1);
  }

  std::array<std::string, LineFiller::kParts> filled;
  if (LineFiller(packet).Fill(parts, filled) == LineFiller::Outcome::Hide) return true;
  const std::string& name = filled[0];
  const std::string& text = filled[1];
  const std::string& condition = filled[2];

  if (name.rfind("UtilityHeader", 0) == 0) {
    // The header line skips the condition and DisplayHeaders checks below.
    PrintHeader(eq == std::string_view::npos ? name : name + "=" + text);
    return true;
  }
  if (eq == std::string_view::npos) {
    fputs("invalid entry in the data table, expected '=' character\n", m_out);
    return false;
  }
  // A condition containing '/' must be an answer path held by some answer map. Any other condition
  // matters only through its placeholders, which can hide the line during filling.
  if (hasCondition && condition.find('/') != std::string::npos &&
      !AnyAnswerHolds(answers, condition)) {
    return true;
  }
  // DisplayHeaders=N suppresses lines at indices 0 to 9 that reach this check; a UtilityHeader
  // line among them has already printed.
  if (index < 10 && IsTrue(packet, "DisplayHeaders", "N")) return true;

  if (name == "PlainText") {
    fputs(text.c_str(), m_out);
    if (text.find("Invalid Invocation") != std::string::npos) g_validInvocation = false;
  } else if (name == "WaitForKeyPress") {
    // Prompts unless the packet has a noninteractive key and its filterindex is TRUE, compared
    // without case.
    const bool interactive =
        packet.count("noninteractive") == 0 || !IsTrue(packet, "filterindex", "TRUE");
    if (interactive) {
      fputs("\nPress ENTER to continue...", m_out);
      fflush(m_out);
      m_readKey();
      fputs(kClearScreen, m_out);
    }
  } else {
    for (const XAnswerMap& a : answers) {
      const auto it = a.find(name);
      if (it == a.end()) continue;
      // The text is printed before each value, so values "1.0" and "2.0" with text "\nOp " give
      // "\nOp 1.0\nOp 2.0"; answer maps lacking the path add nothing.
      for (const std::string& v : it->second.values) fprintf(m_out, "%s%s", text.c_str(), v.c_str());
    }
  }
  return true;
}

bool DisplayHandler::DisplayHandlerMain(const std::vector<XAnswerMap>& answers,
                                        ActionPacket packet) {
  DebugLog("[ENTRY] DisplayHandler: DisplayHandlerMain\n", 3);
  const auto name = packet.find("ActionName");
  if (name == packet.end()) {
    fputs(kNoActionName, m_out);
    return false;
  }
  const DisplayCatalog::DisplayRow* row = Find(name->second, false);
  if (row == nullptr) {
    fputs(kNoRow, m_out);
    DebugLog("[EXIT] DisplayHandler: DisplayHandlerMain returning with error as actioname not found\n",
             3);
    return false;
  }
  DebugLog("DisplayHandler: DisplayHandlerMain: action name found as: '%s'\n", 3, row->name);
  for (size_t i = 0; i < row->lines.size(); ++i) {
    // A malformed line stops the remaining lines, but the call still returns true.
    if (!RenderLine(row->lines[i], i, answers, packet)) break;
  }
  fflush(m_out);
  DebugLog("[EXIT] DisplayHandler: DisplayHandlerMain returning successfully\n", 3);
  return true;
}
