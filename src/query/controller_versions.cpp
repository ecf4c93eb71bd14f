/*
 * Reads each controller's running versions by reusing its bexmond inventory row.
 * ReadControllerVersions finds the row, reads it with every area line requested and collects the
 * versions shown. It then appends the entry's extra areas, taken from the inventory's answer or
 * from their own query. One table lists the controllers; another maps packet keys to area names.
 */
#include "query/controller_versions.h"

#include <cstring>

#include "core/error_codes.h"
#include "shell/controller_inventory.h"
#include "shell/debug_log.h"
#include "shell/error_report.h"
#include "shell/interface_layer.h"

namespace BEXMOND::Query {
namespace {

// The BMC's PIA is in the answer its inventory reads already; the add-in module's version is one
// Get Device ID at its own address. Neither enters transfer mode.
constexpr ControllerEntry kControllers[] = {
    {"BMC",
     "0x20",
     "system_bmc_inventory",
     {{"pia", nullptr, "/BMC/INFO/PIA_AREA_VERSION", nullptr},
      {"qvb3", "/BMC/INFO/QVB/VERSION", "/BMC/INFO/QVB/VERSION", "QVB NOT PRESENT"}}},
    {"HSC", "0xC0", "system_hsc_inventory", {}},
    {"ME", "0x2C", "system_me_inventory", {}},
    {"LCP", "0x22", "system_lcp_inventory", {}},
};

constexpr const char* kAreaNames[][2] = {
    {"bootcode", "boot"}, {"opecode", "opcode"}, {"pia", "pia"}, {"qvb3", "qvb3"}};

// nullptr both when the path is missing and when its node holds no values.
const std::string* FirstValue(const XAnswerMap& answer, const char* path) {
  auto it = answer.find(path);
  return it == answer.end() || it->second.values.empty() ? nullptr : &it->second.values.front();
}

// An extra area's version; false when the area does not exist on this system.
bool ReadExtra(const ExtraArea& extra, const XAnswerMap& inventoryAnswer, InterfaceLayer& layer,
               std::optional<std::string>& version) {
  XAnswerMap own;
  const XAnswerMap* answer = &inventoryAnswer;
  if (extra.query) {
    // A failed own query is only logged, and the lookup below then runs on whatever own holds.
    if (const int32_t code = layer.Get(extra.query, own); code != 0) {
      DebugLog("bexmond-query: %s fails with %d", 2, extra.query, ErrorNumber(code));
    }
    answer = &own;
  }
  const std::string* value = FirstValue(*answer, extra.path);
  // A QVB node reading "QVB NOT PRESENT" drops the qvb3 area entirely, while a value failing
  // IsVersionText keeps the area with no version.
  if (value && extra.absentText && *value == extra.absentText) return false;
  if (value && IsVersionText(*value)) version = *value;
  return true;
}

}  // namespace

std::span<const ControllerEntry> Controllers() { return kControllers; }

const char* AreaOfKey(const char* areaKey) {
  for (const auto& names : kAreaNames) {
    if (std::strcmp(names[0], areaKey) == 0) return names[1];
  }
  // An unknown key is returned unchanged.
  return areaKey;
}

ControllerVersions ReadControllerVersions(const ControllerEntry& entry, InterfaceLayer& layer) {
  ControllerVersions result;
  result.entry = &entry;
  const ControllerInventoryRow* row = FindControllerInventory(entry.action);
  if (!row) {
    // -1 marks an action with no inventory row; present stays false.
    result.error = -1;
    return result;
  }
  // Every line of the row, as bexmond's inventory shows them without area options.
  ActionPacket packet;
  for (const VersionLine& line : row->lines) {
    if (line.areaKey) packet[line.areaKey] = "TRUE";
  }
  XAnswerMap answers;
  const InventoryOutcome outcome = ReadControllerInventory(
      *row, layer, [&] { result.foundInTransferMode = true; }, answers);
  // kReturn means the controller did not answer, so present stays false. kReportError means it
  // answered and failed later, so it counts as present.
  if (outcome.kind == InventoryOutcome::Kind::kReturn) {
    result.error = outcome.code;
    return result;
  }
  result.present = true;
  if (outcome.kind == InventoryOutcome::Kind::kReportError) {
    result.error = outcome.code;
    return result;
  }
  std::vector<ShownVersion> shown;
  if (!CollectVersions(*row, packet, answers, shown)) {
    result.error = ErrorCode::kGetVersionError;
    return result;
  }
  for (const ShownVersion& version : shown) {
    result.versions.emplace_back(AreaOfKey(version.line->areaKey), version.value);
  }
  for (const ExtraArea& extra : entry.extras) {
    // Entries written as {} are zero-filled, so their first extra has a nullptr area and stops the
    // loop.
    if (!extra.area) break;
    std::optional<std::string> version;
    if (ReadExtra(extra, answers, layer, version))
      result.versions.emplace_back(extra.area, version);
  }
  return result;
}

}  // namespace BEXMOND::Query
