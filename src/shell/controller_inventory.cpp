#include "shell/controller_inventory.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/debug_log.h"
#include "shell/display_handler.h"
#include "shell/error_report.h"
#include "shell/interface_layer.h"

namespace BEXMOND {
namespace {

constexpr int32_t kErrCouldNotExitTransfer = 1124;

// The HSC and ME inventories end like the BMC's: status 1 would read as the mismatch screen.
constexpr ControllerInventoryRow kInventories[] = {
    {"system_bmc_inventory",
     {"Trying to communicate with device on address 0x20\n", "Inventory on address 0x20\n"},
     "/BMC/CONTROLLER[32]/MODE",
     {"\nThe device is in fw transfer mode. \n",
      "Please wait while exiting firmware transfer mode of controller at 0x20.\n",
      "This may take up to 50 sec to exit. \n"},
     "BEXMOND::action_preprocessor: /BMC/CONTROLLER[32]/MODE fails",
     "/BMC/INFO",
     true,
     {{"bootcode", "/BMC/INFO/BOOT_AREA_VERSION", "\nBoot Block \t"},
      {"opecode", "/BMC/INFO/VERSION", "\nOp Code \t"}},
     0},
    {"system_hsc_inventory",
     {"Trying to communicate with device on address 0xC0\n", "Inventory on address 0xC0\n"},
     "/BMC/CONTROLLER[192]/MODE",
     {"\nThe device is in fw transfer mode. \n",
      "Please wait while exiting firmware transfer mode of controller at 0xC0.\n", nullptr},
     "BEXMOND::action_preprocessor: /BMC/CONTROLLER[192]/MODE fails",
     "/BMC/INFO/HSC_BOOT_AREA_VERSION",
     false,
     {{"bootcode", "/BMC/INFO/HSC_BOOT_AREA_VERSION", "\nBoot Block \t"}, {}},
     0},
    {"system_me_inventory",
     {"Trying to communicate with device on address 0x2C\n", "Inventory on address 0x2C\n"},
     "/BMC/CONTROLLER[44]/MODE",
     {"\nThe device is in fw transfer mode \n",
      "Please wait while exiting firmware transfer mode of controller at 0x2C.\n", nullptr},
     "BEXMOND::action_preprocessor: /BMC/CONTROLLER[44]/MODE fails",
     "/BMC/INFO/ME_BOOT_AREA_VERSION",
     false,
     {{"bootcode", "/BMC/INFO/ME_BOOT_AREA_VERSION", "\nBoot Block \t"}, {}},
     0},
};

const char kStars[] = "***************************************************\n";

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

// 0 to go on; otherwise the outcome is set.
bool CheckTransferMode(const ControllerInventoryRow& row, InterfaceLayer& layer, std::FILE* out,
                       InventoryOutcome& outcome) {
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
  for (const char* line : row.transferLines) {
    if (line) std::fputs(line, out);
  }
  std::fflush(out);
  layer.Set(WriteMap{{row.modePath, "OPERATIONAL"}});  // the mode read that follows decides
  answer.clear();
  layer.Get(row.modePath, answer);
  mode = FirstValue(answer, row.modePath);
  if (mode && *mode == "TRANSFER") {
    outcome = {InventoryOutcome::Kind::kReportError, kErrCouldNotExitTransfer};
    return false;
  }
  return true;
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

int32_t RunByName(const char* action, ActionPacket& packet) {
  const ControllerInventoryRow* row = FindControllerInventory(action);
  if (!row) return 0;
  InterfaceLayer layer;
  return Finish(RunControllerInventory(*row, packet, layer, stdout));
}

}  // namespace

const ControllerInventoryRow* FindControllerInventory(const char* action) {
  for (const ControllerInventoryRow& row : kInventories) {
    if (std::strcmp(row.action, action) == 0) return &row;
  }
  return nullptr;
}

InventoryOutcome RunControllerInventory(const ControllerInventoryRow& row, ActionPacket& packet,
                                        InterfaceLayer& layer, std::FILE* out) {
  DisplayHandler(out).PrintHeader("UtilityHeader=bexmond");
  std::fputs(kStars, out);
  for (const char* line : row.intro) std::fputs(line, out);
  std::fflush(out);

  InventoryOutcome outcome{InventoryOutcome::Kind::kExit, row.exitStatus};
  if (!CheckTransferMode(row, layer, out, outcome)) return outcome;

  XAnswerMap answer;
  const int32_t code = layer.Get(row.versionQuery, answer);
  if (code != 0 && !row.ignoreReadFailure) return {InventoryOutcome::Kind::kReturn, code};
  for (const VersionLine& line : row.lines) {
    if (!line.path || !IsTrue(packet, line.areaKey)) continue;
    if (const std::string* value = FirstValue(answer, line.path)) {
      std::fprintf(out, "%s%s", line.label, value->c_str());
    }
  }
  std::fflush(out);
  DebugLog("Utility successfully exited", 1);
  return outcome;
}

int32_t BmcInventory(ActionPacket& packet) { return RunByName("system_bmc_inventory", packet); }
int32_t HscInventory(ActionPacket& packet) { return RunByName("system_hsc_inventory", packet); }
int32_t MeInventory(ActionPacket& packet) { return RunByName("system_me_inventory", packet); }

}  // namespace BEXMOND
