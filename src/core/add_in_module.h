#pragma once

#include <string>

namespace SDK {

// The add-in module's version query, asked by the front end and by the update.
inline constexpr const char* kAddInModuleVersionPath = "/BMC/INFO/QVB/VERSION";

// One rule for both: only the module's own "not present" answer counts as absent. A failed or
// empty read counts as present, so the update tries the module and says so if it fails rather
// than silently leaving its area out.
inline bool AddInModuleAnswerPresent(const std::string& answer) { return answer != "QVB NOT PRESENT"; }

}  // namespace SDK
