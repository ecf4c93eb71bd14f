#include "shell/controller_inventory.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_codes.h"
#include "core/hex_text.h"
#include "platform/update_lock.h"
#include "shell/debug_log.h"
#include "shell/display_handler.h"
#include "shell/error_report.h"
#include "shell/interface_layer.h"

namespace BEXMOND {
namespace {

#define BEXMOND_STARS "***************************************************"

// The HSC and ME inventories end like the BMC's: status 1 would read as the mismatch screen.
// The LCP's lines are those of its display row, which showed it before it was inventoried here.
constexpr ControllerInventoryRow kInventories[] = {
    {"system_bmc_inventory",
     {BEXMOND_STARS "\n", "Trying to communicate with device on address 0x20\n",
      "Inventory on address 0x20\n"},
     "/BMC/CONTROLLER[32]/MODE",
     {"\nThe device is in fw transfer mode. \n",
      "Please wait while exiting firmware transfer mode of controller at 0x20.\n",
      "This may take up to 50 sec to exit. \n"},
     "BEXMOND::action_preprocessor: /BMC/CONTROLLER[32]/MODE fails",
     {"/BMC/INFO"},
     {{"bootcode", "/BMC/INFO/BOOT_AREA_VERSION", "\nBoot Block \t"},
      {"opecode", "/BMC/INFO/VERSION", "\nOp Code \t"}},
     {},
     0},
    {"system_hsc_inventory",
     {BEXMOND_STARS "\n", "Trying to communicate with device on address 0xC0\n",
      "Inventory on address 0xC0\n"},
     "/BMC/CONTROLLER[192]/MODE",
     {"\nThe device is in fw transfer mode. \n",
      "Please wait while exiting firmware transfer mode of controller at 0xC0.\n", nullptr},
     "BEXMOND::action_preprocessor: /BMC/CONTROLLER[192]/MODE fails",
     {"/BMC/INFO/HSC_BOOT_AREA_VERSION"},
     {{"bootcode", "/BMC/INFO/HSC_BOOT_AREA_VERSION", "\nBoot Block \t"}, {}},
     {},
     0},
    {"system_me_inventory",
     {BEXMOND_STARS "\n", "Trying to communicate with device on address 0x2C\n",
      "Inventory on address 0x2C\n"},
     "/BMC/CONTROLLER[44]/MODE",
     {"\nThe device is in fw transfer mode \n",
      "Please wait while exiting firmware transfer mode of controller at 0x2C.\n", nullptr},
     "BEXMOND::action_preprocessor: /BMC/CONTROLLER[44]/MODE fails",
     {"/BMC/INFO/ME_BOOT_AREA_VERSION"},
     {{"bootcode", "/BMC/INFO/ME_BOOT_AREA_VERSION", "\nBoot Block \t"}, {}},
     {},
     0},
    // The LCP's versions read as empty when it does not answer; its probe fails instead, so an
    // absent LCP ends with the failed read's code, as an absent HSC does.
    {"system_lcp_inventory",
     {"\n" BEXMOND_STARS, "\nTrying to communicate with device on address 0x22",
      "\nInventory on address 0x22"},
     nullptr,
     {},
     nullptr,
     {"/BMC/INFO/LCPVERSION", "/BMC/INFO/LCP_BOOT_AREA_VERSION", "/BMC/INFO/LCP_OP_AREA_VERSION"},
     {{"bootcode", "/BMC/INFO/LCP_BOOT_AREA_VERSION", "\nBoot Block \t"},
      {"opecode", "/BMC/INFO/LCP_OP_AREA_VERSION", "\nOp Code \t"}},
     {"\n" BEXMOND_STARS, "\nSuccessful Termination\n "},
     0},
};

#undef BEXMOND_STARS

bool IsTrue(const ActionPacket& packet, const char* key) {
  auto it = packet.find(key);
  return it != packet.end() && it->second == "TRUE";
}

// First value of path in answer, or nullptr.
const std::string* FirstValue(const XAnswerMap& answer, const std::string& path) {
  auto it = answer.find(path);
  if (it == answer.end() || it->second.values.empty()) return nullptr;
  return &it->second.values.front();
}

// Standard output of the inventory, remembering whether a line is open: an error report must
// start on a line of its own.
class Screen {
 public:
  explicit Screen(std::FILE* out) : m_out(out) {}
  void Put(const char* text) {
    if (!text || !*text) return;
    std::fputs(text, m_out);
    m_lineOpen = text[std::strlen(text) - 1] != '\n';
  }
  void Flush() { std::fflush(m_out); }
  void EndLine() {
    if (m_lineOpen) Put("\n");
    Flush();
  }

 private:
  std::FILE* m_out;
  bool m_lineOpen = false;
};

// true to go on; otherwise the outcome is set.
bool CheckTransferMode(const ControllerInventoryRow& row, InterfaceLayer& layer,
                       const std::function<void()>& announce, InventoryOutcome& outcome) {
  if (!row.modePath) return true;
  XAnswerMap answer;
  const int32_t code = layer.Get(row.modePath, answer);
  if (code != 0) {
    outcome = {InventoryOutcome::Kind::kReturn, code};
    return false;
  }
  const std::string* mode = FirstValue(answer, row.modePath);
  if (!mode) {
    DebugLog("%s", 3, row.modeFailsLog);
    return true;
  }
  if (*mode != "TRANSFER") return true;
  if (announce) announce();
  layer.Set(WriteMap{{row.modePath, "OPERATIONAL"}});  // the mode read that follows decides
  answer.clear();
  layer.Get(row.modePath, answer);
  mode = FirstValue(answer, row.modePath);
  if (mode && *mode == "TRANSFER") {
    outcome = {InventoryOutcome::Kind::kReportError, ErrorCode::kExitTransferMode};
    return false;
  }
  // An update that was killed left the front panel locked with the controller in transfer mode;
  // the operator needs its buttons back.
  if (layer.Set(WriteMap{{"/BMC/CHASSIS/FRONT_PANEL_ENABLES", "UNLOCK"}}) != 0) {
    DebugLog("BEXMOND::action_preprocessor: the front panel could not be unlocked", 2);
  }
  return true;
}

// Reads the row's queries into one answer; 0, or the code of the first that failed.
int32_t ReadVersions(const ControllerInventoryRow& row, InterfaceLayer& layer,
                     XAnswerMap& answers) {
  for (const char* query : row.queries) {
    if (!query) break;
    XAnswerMap answer;
    const int32_t code = layer.Get(query, answer);
    if (code != 0) {
      DebugLog("BEXMOND::action_preprocessor: %s fails with %d", 2, query, ErrorNumber(code));
      return code;
    }
    answers.merge(answer);
  }
  return 0;
}

void PrintVersions(const std::vector<ShownVersion>& shown, Screen& screen) {
  for (const ShownVersion& version : shown) {
    screen.Put(version.line->label);
    screen.Put(version.value.c_str());
  }
}

int32_t Finish(const InventoryOutcome& outcome) {
  switch (outcome.kind) {
    case InventoryOutcome::Kind::kExit:
      std::fflush(stdout);
      std::exit(outcome.code);
    case InventoryOutcome::Kind::kReportError:
      ReportErrorAndExit(outcome.code);
    case InventoryOutcome::Kind::kReturn:
      break;
  }
  return outcome.code;
}

}  // namespace

// A running version as every version template writes it: numbers joined by '.', each in at
// least two hexadecimal digits ("01.15", "00.00.0c2a"). Anything else is not a version but a
// stand-in: the BMC boot-area template's "0.0" after a non-zero completion code, or the
// "ERROR.ERROR" of an answer too short for its bytes.
bool IsVersionText(std::string_view text) {
  for (size_t start = 0;;) {
    const size_t dot = text.find('.', start);
    const std::string_view number =
        text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (number.size() < 2 || !Common::Text::ParseNumber(number, 16)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

const ControllerInventoryRow* FindControllerInventory(const char* action) {
  for (const ControllerInventoryRow& row : kInventories) {
    if (std::strcmp(row.action, action) == 0) return &row;
  }
  return nullptr;
}

InventoryOutcome ReadControllerInventory(const ControllerInventoryRow& row, InterfaceLayer& layer,
                                         const std::function<void()>& announce,
                                         XAnswerMap& answers) {
  InventoryOutcome outcome{InventoryOutcome::Kind::kExit, row.exitStatus};
  // A controller an update has in transfer mode is that update's: taking it out would end the
  // update with a half-written area. While the lock is shared, no update starts.
  Platform::UpdateLock updates;
  if (!updates.Share()) {
    DebugLog("BEXMOND::action_preprocessor: %s", 2, updates.why().c_str());
    return {InventoryOutcome::Kind::kReportError, ErrorCode::kUpdateInProgress};
  }
  if (!updates.why().empty()) DebugLog("BEXMOND::action_preprocessor: %s", 2, updates.why().c_str());
  if (!CheckTransferMode(row, layer, announce, outcome)) return outcome;
  if (const int32_t code = ReadVersions(row, layer, answers); code != 0) {
    return {InventoryOutcome::Kind::kReturn, code};
  }
  return outcome;
}

bool CollectVersions(const ControllerInventoryRow& row, const ActionPacket& packet,
                     const XAnswerMap& answers, std::vector<ShownVersion>& shown) {
  bool complete = true;
  size_t asked = 0;
  shown.clear();
  for (const VersionLine& line : row.lines) {
    if (!line.path || !IsTrue(packet, line.areaKey)) continue;
    ++asked;
    auto node = answers.find(line.path);
    if (node == answers.end()) continue;
    const std::vector<std::string>& values = node->second.values;
    if (values.empty() || !IsVersionText(values.front())) {
      DebugLog("BEXMOND::action_preprocessor: %s holds no version (\"%s\")", 2, line.path,
               values.empty() ? "" : values.front().c_str());
      complete = false;
      continue;
    }
    shown.push_back({&line, values.front()});
  }
  return complete && (asked == 0 || !shown.empty());
}

InventoryOutcome RunControllerInventory(const ControllerInventoryRow& row, ActionPacket& packet,
                                        InterfaceLayer& layer, std::FILE* out) {
  DisplayHandler(out).PrintHeader("UtilityHeader=bexmond");
  Screen screen(out);
  for (const char* line : row.intro) screen.Put(line);
  screen.Flush();

  XAnswerMap answers;
  const InventoryOutcome outcome = ReadControllerInventory(
      row, layer,
      [&] {
        for (const char* line : row.transferLines) screen.Put(line);
        screen.Flush();
      },
      answers);
  if (outcome.kind != InventoryOutcome::Kind::kExit) {
    screen.EndLine();
    return outcome;
  }
  // The failed version read of an update gives this code too.
  std::vector<ShownVersion> shown;
  const bool complete = CollectVersions(row, packet, answers, shown);
  PrintVersions(shown, screen);
  if (!complete) {
    screen.EndLine();
    return {InventoryOutcome::Kind::kReportError, ErrorCode::kGetVersionError};
  }
  for (const char* line : row.closing) screen.Put(line);
  screen.Flush();
  DebugLog("Utility successfully exited", 1);
  return outcome;
}

int32_t ControllerInventory(ActionPacket& packet) {
  auto action = packet.find("ActionName");
  if (action == packet.end()) return 0;
  const ControllerInventoryRow* row = FindControllerInventory(action->second.c_str());
  if (!row) return 0;
  InterfaceLayer layer;
  return Finish(RunControllerInventory(*row, packet, layer, stdout));
}

}  // namespace BEXMOND
