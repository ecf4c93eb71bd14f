/*
 * Sends transport log lines to an installed hook, or to the engine logger while none is installed.
 */
#include "modules/bmc/transport_log.h"

#include "core/logger.h"

namespace Module::BMCConfig {
namespace {

// Function-local static, built on first use.
TransportLogHook& Hook() {
  static TransportLogHook hook;
  return hook;
}

}  // namespace

TransportLogHook SetTransportLogHook(TransportLogHook hook) {
  TransportLogHook previous = std::move(Hook());
  Hook() = std::move(hook);
  return previous;
}

void TransportLog(const std::string& line) {
  if (Hook()) {
    Hook()(line);
  } else {
    XLOG(2, "%s", line.c_str());
  }
}

}  // namespace Module::BMCConfig
