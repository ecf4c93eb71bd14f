#include "shell/action_preprocessor.h"

#include <string>

#include "shell/controller_inventory.h"
#include "shell/debug_log.h"

namespace BEXMOND {
namespace {

constexpr const char* kAreaKeys[] = {"bootcode", "opecode", "pia", "qvb3"};

bool HasAnyArea(const ActionPacket& packet) {
  for (const char* key : kAreaKeys) {
    if (packet.count(key)) return true;
  }
  return false;
}

// Options an action shows every area for when the command line named none.
struct AreaDefault {
  const char* action;
  const char* const* keys;
  size_t count;
};

constexpr const char* kBootOnly[] = {"bootcode"};
// The areas an LCP has.
constexpr const char* kBootAndOpCode[] = {"bootcode", "opecode"};

constexpr AreaDefault kAreaDefaults[] = {
    {"system_bmc_inventory", kAreaKeys, 4},
    {"system_hsc_inventory", kBootOnly, 1},
    {"system_me_inventory", kBootOnly, 1},
    {"system_lcp_inventory", kBootAndOpCode, 2},
    {"fw_bin_file_inventory", kAreaKeys, 4},
    {"fw_hex_file_inventory", kAreaKeys, 4},
};

// The parser's bare names, as this utility's catalog knows them.
constexpr const char* kRenames[][2] = {
    {"nocommand", "system_bmc_update_nocommand"},
    {"commandmismatch", "bexmond_commandmismatch"},
    {"help", "bexmond_help"},
};

}  // namespace

int32_t action_preprocessor(ActionPacket& packet) {
  DebugLog("[ENTRY] BEXMOND::action_preprocessor\n", 3);
  const std::string action = packet.count("ActionName") ? packet["ActionName"] : std::string();

  for (const AreaDefault& d : kAreaDefaults) {
    if (action != d.action || HasAnyArea(packet)) continue;
    for (size_t i = 0; i < d.count; ++i) packet[d.keys[i]] = "TRUE";
  }

  // The controller inventories are answered here rather than by the catalog: each ends the
  // process, or returns a failed read's code for the run loop.
  if (const int32_t code = ControllerInventory(packet); code != 0) return code;

  for (const auto& rename : kRenames) {
    if (action == rename[0]) packet["ActionName"] = rename[1];
  }
  DebugLog("[EXIT] BEXMOND::action_preprocessor\n", 3);
  return 0;
}

}  // namespace BEXMOND
