/*
 * Runs a named action. It finds the action's catalog row, fills each slot's $...$ placeholders
 * from the packet, and sends the slot as a read, a map or plain write, or a request whose answer
 * is kept. Answers collect in order and go to the display handler at each display step, and once
 * more at the end if any read or request ran. Commas in packet values are guarded while filling,
 * so a write map splits only on the slot's own commas. The guard is undone before sending.
 */
#include "shell/action_handler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "shell/action_catalog.h"
#include "shell/debug_log.h"
#include "shell/display_handler.h"
#include "shell/interface_layer.h"
#include "shell/shell_state.h"

namespace ActionHandler {
namespace {

constexpr int32_t kOwnFailure = -1;
// A parameter that cannot go into a query whole fails the action as invalid parameters.
constexpr int32_t kInvalidParameters = 1172;
// A read returning this code is turned into success, but adds no answer and makes no display due.
constexpr int32_t kToleratedRead = 1261;
// A read returning this code ends the action even on a '+' slot and with g_stopOnFailedRead off.
constexpr int32_t kStopRead = 2049;
// Includes the terminator, so a filled query of 350 characters or more is refused.
constexpr size_t kQuerySize = 350;
// A default after '|' is cut to its first 49 characters.
constexpr size_t kMaxDefault = 49;
constexpr char kCommaGuard = '\x1D';  // stands for ',' inside values until the map is formed

constexpr const char* kDisplayStep = "PerformDummyGetAction";
constexpr const char* kTooLongMessage =
    "A parameter is too long: the query it goes into would not fit, so nothing was sent.\n";
constexpr const char* kQuoteMessage =
    "A parameter holds '\"', which no query can carry, so nothing was sent.\n";
// Writes to these paths are requests that return an answer.
constexpr const char* kRequestPaths[] = {"/BMC/IPMI/RAW_COMMAND", "/BMC/FIRMWARE/DEBUG_LOG_FILE",
                                         "/BMC/FIRMWARE/SOL_LOG_FILE"};

bool IsRequestPath(const std::string& path) {
  for (const char* p : kRequestPaths) {
    if (strcasecmp(p, path.c_str()) == 0) return true;
  }
  return false;
}

// Searches only the rows of the name's first letter, located through the count table, and returns
// nullptr for an empty name or one that starts with a non-letter. The match itself is exact, so
// "Bexmond_help" reaches the 'b' group through its letter but matches no row there.
const ActionCatalog::ActionRow* FindRow(const ActionCatalog::Catalog& catalog,
                                        const std::string& name) {
  if (name.empty() || ActionCatalog::LetterGroups::LetterSlot(name[0]) < 0) return nullptr;
  const uint32_t first = catalog.groups.FirstIndex(name[0]);
  const uint32_t end = first + catalog.groups.Count(name[0]);
  for (uint32_t i = first; i < end && i < catalog.rows.size(); ++i) {
    if (name == catalog.rows[i].name) return &catalog.rows[i];
  }
  return nullptr;
}

void RestoreCommas(WriteMap& map) {
  for (auto& [key, value] : map) {
    for (char& c : value) {
      if (c == kCommaGuard) c = ',';
    }
  }
}

// What a write slot asks for, once its placeholders are filled.
struct WriteRequest {
  std::string path;
  WriteMap map;
};

enum class WriteForm { Plain, Map };

// Forms the write map of a "path={key=value,...}" slot; returns false after printing why the
// slot is malformed.
bool FormWriteMap(const std::string& query, const ActionPacket& packet, WriteRequest& request) {
  // The path is everything before the first '=', so "/BMC/UPDATE={...}" gives "/BMC/UPDATE". Only
  // the text between the first '{' and the first '}' after it is parsed.
  const size_t eq = query.find('=');
  request.path = query.substr(0, eq);
  const std::string rest = eq == std::string::npos ? std::string() : query.substr(eq + 1);
  const size_t open = rest.find('{');
  if (open == std::string::npos) {
    fputs("invalid entry in the data table, expected '{' character\n", stdout);
    return false;
  }
  const size_t close = rest.find('}', open + 1);
  if (close == std::string::npos) {
    fputs("invalid entry in the data table, expected '}' character\n", stdout);
    return false;
  }
  const std::string body = rest.substr(open + 1, close - open - 1);
  size_t start = 0;
  // start passes body.size() after the last pair, which ends the loop. A doubled or trailing comma
  // gives an empty pair that is skipped, and an empty body forms no pairs.
  while (start <= body.size()) {
    size_t comma = body.find(',', start);
    if (comma == std::string::npos) comma = body.size();
    const std::string pair = body.substr(start, comma - start);
    start = comma + 1;
    if (pair.empty()) continue;
    const size_t peq = pair.find('=');
    if (peq == std::string::npos) {
      fputs("invalid entry in the data table, expected '=' character for xSettings map formation\n",
            stdout);
      return false;
    }
    const std::string key = pair.substr(0, peq);
    const std::string value = pair.substr(peq + 1);
    const size_t star = value.find('*');
    // Keys starting with "/BIOS" keep a '*' literally. For the other keys, "$packagename*$", left
    // unfilled by ReplaceNumberWithCommands, is looked up in the packet as "packagename".
    if (key.rfind("/BIOS", 0) != 0 && star != std::string::npos) {
      // "$name*$" takes the packet's value as it is, and drops the pair when the key is absent.
      std::string name = value.substr(0, star);
      if (!name.empty() && name[0] == '$') name.erase(0, 1);
      const auto it = packet.find(name);
      if (it != packet.end()) request.map[key] = it->second;
    } else {
      // A later pair with the same key replaces the earlier one, which is how W8's second hsc
      // wins.
      request.map[key] = value;
    }
  }
  return true;
}

}  // namespace

// Gives the index of the first row for the letter. A non-letter sums no counts and yields 0, as
// 'a' does.
uint32_t GetIndexfromActionTable(char letter) {
  return ActionCatalog::Bexmond().groups.FirstIndex(letter);
}

// Fills slot into out. $key$ takes the packet's value, and $key|def$ takes def when key is absent.
// $NULL$ stays "NULL", and a name holding '*' is copied back unchanged for FormWriteMap. For
// example, /FILE/HEX/"$packagename$" with packagename=fw.hex gives /FILE/HEX/"fw.hex". The return
// is kReplaceMissingKey for an absent key with no default, kReplaceHasQuote for a value holding
// '"', kReplaceTooLong when the result does not fit, and 0 otherwise.
int ReplaceNumberWithCommands(const char* slot, char* out, size_t size, ActionPacket packet) {
  DebugLog("[ENTRY] ActionHandler: ReplaceNumberWithCommands\n", 3);
  if (size == 0) return kReplaceTooLong;
  // An empty packet value substitutes as empty text (it is present, so no default applies).
  std::string result;
  const std::string s(slot ? slot : "");
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '$') {
      result += s[i];
      continue;
    }
    const size_t end = s.find('$', i + 1);
    if (end == std::string::npos) {  // unterminated: the rest is plain text
      result.append(s, i, std::string::npos);
      break;
    }
    const std::string name = s.substr(i + 1, end - i - 1);
    i = end;
    if (name.find('*') != std::string::npos) {
      DebugLog("ActionHandler: ReplaceNumberWithCommands: '*' found for key '%s', no replacement\n",
               3, name.c_str());
      result += "$" + name + "$";
      continue;
    }
    if (name == "NULL") {
      DebugLog("ActionHandler: ReplaceNumberWithCommands: Replacement with 'NULL'\n", 3);
      result += "NULL";
      continue;
    }
    const size_t bar = name.find('|');
    const std::string key = name.substr(0, bar);
    const auto it = packet.find(key);
    if (it == packet.end()) {
      if (bar == std::string::npos) {
        DebugLog("[EXIT] ActionHandler: ReplaceNumberWithCommands: Key %s is not found in the user "
                 "input packet, exiting with faliure\n",
                 3, key.c_str());
        return kReplaceMissingKey;
      }
      // With no update in the packet, "$update|TRUE$" gives "TRUE"; an empty default after '|'
      // gives empty text.
      const std::string def = name.substr(bar + 1, kMaxDefault);
      DebugLog("ActionHandler: ReplaceNumberWithCommands: Key '%s' is not found in the user input "
               "packet, using default '%s'\n",
               3, key.c_str(), def.c_str());
      result += def;
      continue;
    }
    DebugLog("ActionHandler: ReplaceNumberWithCommands: Key '%s' is replaced with value '%s'\n", 3,
             key.c_str(), it->second.c_str());
    // A quote inside a value would end a quoted segment early and name another file.
    if (it->second.find('"') != std::string::npos) return kReplaceHasQuote;
    // Each comma becomes kCommaGuard, so a value such as "a,b" stays one pair when a write map is
    // split.
    for (char c : it->second) result += c == ',' ? kCommaGuard : c;
  }
  // A cut query would name something else (a longer file name cut to a shorter one), so a
  // query that does not fit is not formed at all.
  if (result.size() > size - 1) {
    out[0] = '\0';
    DebugLog("[EXIT] ActionHandler: ReplaceNumberWithCommands: Query of %zu characters does not fit "
             "in %zu\n",
             3, result.size(), size - 1);
    return kReplaceTooLong;
  }
  memcpy(out, result.data(), result.size());
  out[result.size()] = '\0';
  DebugLog("[EXIT] ActionHandler: ReplaceNumberWithCommands: Final Query or String formed: '%s', "
           "exiting successfully\n",
           3, out);
  return 0;
}

int32_t ActionHandlerMain(ActionPacket packet, const Module::HostSeams& seams) {
  InterfaceLayer layer(seams);
  DisplayHandler display;
  return ActionHandlerMain(std::move(packet), layer, ActionCatalog::Bexmond(), display);
}

int32_t ActionHandlerMain(ActionPacket packet, InterfaceLayer& layer,
                          const ActionCatalog::Catalog& catalog, DisplayHandler& display) {
  DebugLog("[ENTRY] ActionHandler: ActionHandlerMain\n", 3);
  const auto name = packet.find("ActionName");
  if (name == packet.end()) {
    fputs("Action Name not found in the Map\n", stdout);
    return kOwnFailure;
  }
  // An action this catalog does not list is not an error: 0 is returned and nothing is sent or
  // shown.
  const ActionCatalog::ActionRow* row = FindRow(catalog, name->second);
  if (row == nullptr) {
    DebugLog("[EXIT] ActionHandler: ActionHandlerMain, returning as action name not found in the "
             "action hadler list\n",
             3);
    return 0;
  }
  DebugLog("ActionHandler: ActionHandlerMain, found the actionname: '%s'\n", 3, row->name);

  std::vector<XAnswerMap> answers;
  int32_t result = 0;
  bool displayDue = false;
  char query[kQuerySize];

  for (const char* raw : row->slots) {
    if (raw == nullptr) break;
    const char* slot = raw;
    // '?' slots run only when result is nonzero, which happens only after a failed read the action
    // carried on past. After a success or a tolerated read, they are skipped.
    if (*slot == '?') {
      ++slot;
      if (result == 0) continue;
    }
    bool mayFail = false;
    // '+' follows any '?' and lets this slot's failed read carry on even when g_stopOnFailedRead
    // is set.
    if (*slot == '+') {
      ++slot;
      mayFail = true;
    }

    // Shows the answers gathered so far. In the update rows kShow comes before the write, so it
    // runs before any answer exists.
    if (strcmp(slot, kDisplayStep) == 0) {
      display.DisplayHandlerMain(answers, packet);
      continue;
    }

    const int replaced = ReplaceNumberWithCommands(slot, query, sizeof query, packet);
    if (replaced == kReplaceTooLong || replaced == kReplaceHasQuote) {
      std::fputs(replaced == kReplaceTooLong ? kTooLongMessage : kQuoteMessage, stdout);
      DebugLog("ActionHandler: %s", 2, replaced == kReplaceTooLong ? kTooLongMessage : kQuoteMessage);
      return kInvalidParameters;
    }
    // A missing key with no default skips only this slot and leaves result as it was.
    if (replaced != 0) continue;
    std::string filled(query);

    // The choice is made on the slot, not the filled text, so an '=' in a packet value never turns
    // a read into a write.
    if (strchr(slot, '=') == nullptr) {
      // Commas were guarded for write maps only; a read query names them as they are.
      for (char& c : filled) {
        if (c == kCommaGuard) c = ',';
      }
      DebugLog("ActionHandler: ActionHandlerMain, sending get query to interface layer: '%s'\n", 3,
               filled.c_str());
      XAnswerMap answer;
      result = layer.Get(filled.c_str(), answer);
      // Any other failure ends the action when g_stopOnFailedRead is set and the slot lacks '+'.
      // Otherwise result keeps the code, which makes later '?' slots run and is returned at the
      // end unless a later step overwrites it.
      if (result == 0) {
        answers.push_back(std::move(answer));
        displayDue = true;
      } else if (result == kToleratedRead) {
        result = 0;
      } else if (result == kStopRead || (BEXMOND::g_stopOnFailedRead && !mayFail)) {
        DebugLog("[EXIT] ActionHandler: ActionHandlerMain, returning as get query failed\n", 3);
        return result;
      } else {
        displayDue = true;
      }
      continue;
    }

    // Braces are looked for in the slot, not the filled text. A plain "path=value" write keys its
    // single value by the path itself.
    const WriteForm form = strpbrk(slot, "{}") ? WriteForm::Map : WriteForm::Plain;
    WriteRequest request;
    if (form == WriteForm::Map) {
      if (!FormWriteMap(filled, packet, request)) return kOwnFailure;
    } else {
      const size_t eq = filled.find('=');
      request.path = filled.substr(0, eq);
      request.map[request.path] = eq == std::string::npos ? std::string() : filled.substr(eq + 1);
    }
    RestoreCommas(request.map);

    // Request paths are sent through GetMap and their answers join the displayed list. Any failure
    // here, like a failed write, ends the action regardless of '+'.
    if (IsRequestPath(request.path)) {
      XAnswerMap answer;
      result = layer.GetMap(request.path.c_str(), request.map, answer);
      if (result != 0) {
        DebugLog("[EXIT] ActionHandler: ActionHandlerMain, returning as set map query failed\n", 3);
        return result;
      }
      answers.push_back(std::move(answer));
      displayDue = true;
      continue;
    }
    if (form == WriteForm::Map) {
      DebugLog("ActionHandler: ActionHandlerMain, sending set map query to interface later: '%s'\n",
               3, request.path.c_str());
      result = layer.Set(request.map, request.path.c_str());
    } else {
      result = layer.Set(request.map);
    }
    if (result != 0) {
      DebugLog("[EXIT] ActionHandler: ActionHandlerMain, returning as set map query failed\n", 3);
      return result;
    }
  }

  // The final display receives every answer gathered, including those an earlier display step
  // already showed.
  if (displayDue) {
    DebugLog("ActionHandler: ActionHandlerMain, calling DisplayHandlerMain API\n", 3);
    display.DisplayHandlerMain(answers, packet);
  }
  DebugLog("[EXIT] ActionHandler: ActionHandlerMain, returning successfully\n", 3);
  // When the display handler reports an invalid invocation, the process exits with status 1
  // instead of returning result.
  if (!DisplayHandler::ValidInvocation()) exit(1);
  return result;
}

}  // namespace ActionHandler
