#pragma once
// Runs the catalog row of one action: display steps, read queries and write maps.
#include <cstddef>
#include <cstdint>

#include "shell/action_packet.h"

class DisplayHandler;
class InterfaceLayer;
namespace ActionCatalog {
struct Catalog;
}
namespace Module {
struct HostSeams;
}

namespace ActionHandler {
// 0 on success, otherwise an error code for the error reporter; -1 is the handler's own failure.
// seams: what an update of the action runs over.
int32_t ActionHandlerMain(ActionPacket packet, const Module::HostSeams& seams);
// The same over a given engine adapter, catalog and screen (the seams tests drive).
int32_t ActionHandlerMain(ActionPacket packet, InterfaceLayer& layer,
                          const ActionCatalog::Catalog& catalog, DisplayHandler& display);

// Index of the first catalog row whose name starts with letter (either case).
uint32_t GetIndexfromActionTable(char letter);

// What ReplaceNumberWithCommands returns besides 0.
constexpr int kReplaceMissingKey = 1;  // a required key is missing: the slot is skipped
constexpr int kReplaceTooLong = 2;     // the filled slot does not fit in out: nothing is formed
constexpr int kReplaceHasQuote = 3;    // a value holds '"': it would change the query's segments

// Fills the "$...$" placeholders of slot from packet into out (at most size - 1 characters and a
// terminating NUL). Returns 0 or one of the codes above.
int ReplaceNumberWithCommands(const char* slot, char* out, size_t size, ActionPacket packet);
}  // namespace ActionHandler
