#pragma once
// Where the transport says what it tried and why it failed. The shell's debug log lives above
// this library, so the shell installs itself here; until then lines go to the engine's logger.
#include <functional>
#include <string>

namespace Module::BMCConfig {

using TransportLogHook = std::function<void(const std::string& line)>;

// Installs hook (an empty one restores the engine's logger); returns the previous hook.
TransportLogHook SetTransportLogHook(TransportLogHook hook);
void TransportLog(const std::string& line);

}  // namespace Module::BMCConfig
