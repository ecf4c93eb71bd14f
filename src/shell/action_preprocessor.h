#pragma once
// Completes a packet before its action runs, and answers the controller inventories itself.
#include <cstdint>

#include "shell/action_packet.h"

namespace BEXMOND {
// 0 to go on to the action handler, or an error code; ends the process after an inventory.
int32_t action_preprocessor(ActionPacket& packet);
}  // namespace BEXMOND
