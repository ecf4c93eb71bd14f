#pragma once
// The inventories of the controllers (BMC, hot-swap controller, management engine, LCP): bring a
// controller left in firmware transfer mode back to operational mode, print its running
// versions, and end the process. A version asked for that cannot be read is never printed and
// fails the inventory.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/x_maps.h"

#include "shell/action_packet.h"

class InterfaceLayer;

namespace BEXMOND {

struct VersionLine {
  const char* areaKey;  // packet key that asks for the line
  const char* path;     // answer node printed
  const char* label;
};

struct ControllerInventoryRow {
  const char* action;
  const char* intro[3];           // printed after the header
  const char* modePath;           // nullptr: the mode is not checked
  const char* transferLines[3];   // printed when the controller is found in transfer mode
  const char* modeFailsLog;
  const char* queries[3];         // read in order; the first that fails ends the inventory
  VersionLine lines[2];
  const char* closing[2];         // printed after the versions when every one asked for was read
  int exitStatus;
};

// How an inventory wants the process to end.
struct InventoryOutcome {
  enum class Kind { kExit, kReportError, kReturn };
  Kind kind;
  int32_t code;  // exit status, error to report, or code for the run loop
};

const ControllerInventoryRow* FindControllerInventory(const char* action);

// The reads of one inventory without its screen: the mode check, which brings a controller found
// in firmware transfer mode back to operational mode (announce runs first), then the row's
// queries into answers. kExit with the row's status when every read succeeded.
InventoryOutcome ReadControllerInventory(const ControllerInventoryRow& row, InterfaceLayer& layer,
                                         const std::function<void()>& announce,
                                         XAnswerMap& answers);

// A version line the inventory shows, with its value.
struct ShownVersion {
  const VersionLine* line;
  std::string value;
};

// The versions of the lines the packet asks for, in the order the inventory prints them. False
// when one asked for could not be read; the inventory then ends with "Get version error.".
bool CollectVersions(const ControllerInventoryRow& row, const ActionPacket& packet,
                     const XAnswerMap& answers, std::vector<ShownVersion>& shown);

// Whether text is a running version as the version templates write it ("01.15", "00.00.0c2a")
// rather than a stand-in for one that could not be read.
bool IsVersionText(std::string_view text);

// Runs one inventory, printing to out; the caller ends the process as the outcome says.
InventoryOutcome RunControllerInventory(const ControllerInventoryRow& row, ActionPacket& packet,
                                        InterfaceLayer& layer, std::FILE* out);

// The pre-processing's entry: ends the process after the inventory of the packet's action, or
// returns a failed read's code; returns 0 for an action that is no controller inventory.
int32_t ControllerInventory(ActionPacket& packet);

}  // namespace BEXMOND
