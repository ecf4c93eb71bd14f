/*
 * Decides the board's platform family. An override text that names a family wins. Otherwise the
 * board's DMI name is matched by prefix against a fixed table, and anything unmatched is classic.
 * CurrentPlatformFamily works this out once under a mutex, reads the override from the
 * environment, and caches the answer for the life of the process.
 */
#include "modules/bmc/platform_family.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

namespace Module::BMCConfig {
namespace {

struct FamilyName {
  PlatformFamily family;
  const char* name;
};
// These names serve both the override setting and PlatformFamilyName; matching against them is
// exact and case-sensitive.
constexpr FamilyName kNames[] = {
    {PlatformFamily::kOldest, "oldest"},   {PlatformFamily::kOlder, "older"},
    {PlatformFamily::kClassic, "classic"}, {PlatformFamily::kNewer, "newer"},
    {PlatformFamily::kNextGeneration, "next-generation"},
};

// Boards by the beginning of their DMI board name (or, when that is empty, product name). The
// names are the platform names the boards' firmware images carry in their Boot DIB.
struct BoardRow {
  std::string_view prefix;
  PlatformFamily family;
};
constexpr BoardRow kBoards[] = {
    {"QPLAT-L", PlatformFamily::kOldest},
    {"QPLAT-M", PlatformFamily::kOlder},
    {"QPLAT-S", PlatformFamily::kClassic},
    {"QPLAT-T", PlatformFamily::kNewer},
    {"QPLAT-N", PlatformFamily::kNextGeneration},
};

std::optional<PlatformFamily> Named(const std::string& text) {
  for (const FamilyName& n : kNames) {
    if (text == n.name) return n.family;
  }
  return std::nullopt;
}

std::mutex g_guard;
std::optional<PlatformFamily> g_current;

}  // namespace

const char* PlatformFamilyName(PlatformFamily family) {
  for (const FamilyName& n : kNames) {
    if (n.family == family) return n.name;
  }
  // Reached only for a value outside the five rows, which then reads as classic, the same default
  // FamilyOf uses.
  return "classic";
}

PlatformFamily FamilyOf(const Platform::BoardIdentity& board, const std::string& overrideSetting) {
  // An empty or unknown override names no family and falls through to the board's identity.
  if (auto named = Named(overrideSetting)) return *named;
  // An empty board name falls back to the product name. The first row whose prefix fits wins, so
  // "QPLAT-S12" is classic.
  const std::string& name = board.boardName.empty() ? board.productName : board.boardName;
  for (const BoardRow& row : kBoards) {
    if (std::string_view(name).starts_with(row.prefix)) return row.family;
  }
  return PlatformFamily::kClassic;
}

PlatformFamily CurrentPlatformFamily() {
  std::lock_guard<std::mutex> hold(g_guard);
  // Only the first call reads the environment and DMI, so later changes to the setting are not
  // seen. The lock keeps concurrent first calls from working it out twice.
  if (!g_current) {
    const char* setting = std::getenv("BEXMOND_PLATFORM_FAMILY");
    g_current = FamilyOf(Platform::ReadBoardIdentity(), setting ? setting : "");
  }
  return *g_current;
}

}  // namespace Module::BMCConfig
