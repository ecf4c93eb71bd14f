#include <cstdio>
#include <string>

#include "modules/bmc/transport_log.h"
#include "modules/host_seams.h"
#include "modules/module_table.h"
#include "query/query_program.h"
#include "shell/debug_log.h"

int main(int argc, char** argv) {
  Module::RegisterModules(Module::ThisHost());
  // What the transport tried, and why it failed, belongs in the debug log, as for bexmond.
  Module::BMCConfig::SetTransportLogHook(
      [](const std::string& line) { DebugLog("%s", 2, line.c_str()); });
  return BEXMOND::Query::QueryMain(argc, argv, stdout);
}
