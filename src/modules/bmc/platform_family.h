#pragma once
// The platform family of the board the program runs on. The update takes the next-generation
// path on the newest family, unlocks the front panel through an older query on the oldest, and
// gives satellite controllers a single attempt on the families newer than the three oldest.
// Decided from the board's identity through a small table; the setting
// BEXMOND_PLATFORM_FAMILY overrides it; an unknown board is the classic family.
#include <string>

#include "platform/board_identity.h"

namespace Module::BMCConfig {

enum class PlatformFamily { kOldest, kOlder, kClassic, kNewer, kNextGeneration };

// "oldest", "older", "classic", "newer", "next-generation".
const char* PlatformFamilyName(PlatformFamily family);

// The family of a board; overrideSetting, when it names a family, wins.
PlatformFamily FamilyOf(const Platform::BoardIdentity& board, const std::string& overrideSetting);

// The family of this machine: read once from the kernel's DMI tables and the setting.
PlatformFamily CurrentPlatformFamily();

// None of the three oldest families.
inline bool IsNewerPlatform(PlatformFamily f) {
  return f == PlatformFamily::kNewer || f == PlatformFamily::kNextGeneration;
}

}  // namespace Module::BMCConfig
