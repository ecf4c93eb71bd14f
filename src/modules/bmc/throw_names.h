#pragma once
// The names a template may Throw, each with its error code.
#include <cstdint>
#include <string>

namespace Module::BMCConfig {
// Code of a throwable name; 0 for a name not in the table.
uint16_t ThrowCodeFor(const std::string& name);
}  // namespace Module::BMCConfig
