#include "modules/module_table.h"
#include "shell/action_handler.h"
#include "shell/action_preprocessor.h"
#include "shell/entry.h"

#include <utility>

int main(int argc, char** argv) {
  Module::RegisterModules();
  const BEXMOND::ActionSteps steps{
      [](ActionPacket& packet) { return BEXMOND::action_preprocessor(packet); },
      [](ActionPacket packet) { return ActionHandler::ActionHandlerMain(std::move(packet)); }};
  return BEXMOND::EntryMain(argc, argv, steps);
}
