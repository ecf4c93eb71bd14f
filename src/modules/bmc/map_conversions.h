#pragma once
// The named conversions of the template language's Map instruction.
#include <optional>
#include <string>

namespace Module::BMCConfig {

// Whether the conversion takes an operand (Map [value, function, operand, D]); nullopt for a
// name that is no conversion.
std::optional<bool> MapTakesOperand(const std::string& function);
// The converted value, or "ERROR" for input the conversion cannot read ("FAILURE" from the
// VALIDATE_ checks).
std::string ApplyMap(const std::string& function, const std::string& value,
                     const std::string& operand);

}  // namespace Module::BMCConfig
