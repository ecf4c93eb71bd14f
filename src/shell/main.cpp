/*
 * Starts the utility. It registers this host's modules, sends transport log lines to the debug log
 * at level 2, and hands the command line to EntryMain with two steps: the preprocessor, then the
 * handler. The handler uses the host captured by reference, which lives until main returns.
 */
#include "modules/bmc/transport_log.h"
#include "modules/host_seams.h"
#include "modules/module_table.h"
#include "shell/action_handler.h"
#include "shell/action_preprocessor.h"
#include "shell/debug_log.h"
#include "shell/entry.h"

#include <utility>

int main(int argc, char** argv) {
  const Module::HostSeams host = Module::ThisHost();
  Module::RegisterModules(host);
  // What the transport tried, and why it failed, belongs in the operator's debug log.
  Module::BMCConfig::SetTransportLogHook(
      [](const std::string& line) { DebugLog("%s", 2, line.c_str()); });
  const BEXMOND::ActionSteps steps{
      [](ActionPacket& packet) { return BEXMOND::action_preprocessor(packet); },
      [&host](ActionPacket packet) { return ActionHandler::ActionHandlerMain(std::move(packet), host); }};
  return BEXMOND::EntryMain(argc, argv, steps);
}
