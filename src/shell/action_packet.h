#pragma once
// One matched command: "ActionName", option keys set to "TRUE", "packagename", "Command".
#include <map>
#include <string>

using ActionPacket = std::map<std::string, std::string>;
