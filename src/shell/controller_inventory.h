#pragma once
// The inventories of the BMC, the hot-swap controller and the management engine: bring a
// controller left in firmware transfer mode back to operational mode, print its running
// versions, and end the process.
#include <cstdint>
#include <cstdio>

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
  const char* intro[2];           // printed after the header and the star line
  const char* modePath;
  const char* transferLines[3];   // printed when the controller is found in transfer mode
  const char* modeFailsLog;
  const char* versionQuery;
  bool ignoreReadFailure;         // the BMC's versions are optional; the others' are the point
  VersionLine lines[2];
  int exitStatus;
};

// How an inventory wants the process to end.
struct InventoryOutcome {
  enum class Kind { kExit, kReportError, kReturn };
  Kind kind;
  int32_t code;  // exit status, error to report, or code for the run loop
};

const ControllerInventoryRow* FindControllerInventory(const char* action);

// Runs one inventory, printing to out; the caller ends the process as the outcome says.
InventoryOutcome RunControllerInventory(const ControllerInventoryRow& row, ActionPacket& packet,
                                        InterfaceLayer& layer, std::FILE* out);

// The pre-processing's entries: end the process, or return a failed read's code.
int32_t BmcInventory(ActionPacket& packet);
int32_t HscInventory(ActionPacket& packet);
int32_t MeInventory(ActionPacket& packet);

}  // namespace BEXMOND
