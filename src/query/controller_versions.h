#pragma once
// The running versions of each controller as bexmond's own inventories read them (the same rows,
// the same mode check that brings a controller left in transfer mode back, the same rule for an
// unreadable version), plus the BMC areas its screen does not show (PIA, the add-in module).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class InterfaceLayer;

namespace BEXMOND::Query {

// A running version read besides those of the inventory's screen.
struct ExtraArea {
  const char* area;        // nullptr ends the list
  const char* query;       // read on its own; nullptr: the node is in the inventory's answer
  const char* path;        // the node holding the version
  const char* absentText;  // the value meaning the area does not exist here; nullptr: none
};

struct ControllerEntry {
  const char* name;     // "BMC"
  const char* address;  // "0x20", as the inventory's screen writes it
  const char* action;   // the inventory row of bexmond that reads it
  ExtraArea extras[2];
};

// The controllers in the order they are read, the BMC first.
std::span<const ControllerEntry> Controllers();

// Area names by the packet key of an inventory line ("bootcode" -> "boot").
const char* AreaOfKey(const char* areaKey);

struct ControllerVersions {
  const ControllerEntry* entry = nullptr;
  // False when the controller's inventory ended with a failed read: it did not answer.
  bool present = false;
  bool foundInTransferMode = false;
  int32_t error = 0;  // shell code the controller's bexmond inventory ends with; 0: none
  // Area and version in the order read; no version when it could not be read.
  std::vector<std::pair<std::string, std::optional<std::string>>> versions;
};

ControllerVersions ReadControllerVersions(const ControllerEntry& entry, InterfaceLayer& layer);

}  // namespace BEXMOND::Query
