/*
 * Compares an image's area versions with a controller's running ones. Each version text is split
 * at dots into hexadecimal numbers, and two versions match when the numbers they both carry agree.
 * CompareAreas walks the image's areas in order. For a controller that was read, it pairs each
 * area with the running version of the same name; for one that was not read, every image area
 * counts as differing.
 */
#include "query/version_compare.h"

#include <algorithm>
#include <cstdint>

#include "core/hex_text.h"
#include "shell/controller_inventory.h"

namespace BEXMOND::Query {
namespace {

// The numbers of a version text; none for text that is no version (a stand-in such as "0.0").
std::optional<std::vector<uint64_t>> Numbers(std::string_view text) {
  if (!IsVersionText(text)) return std::nullopt;
  std::vector<uint64_t> numbers;
  Common::Text::ForEachPiece(text, '.', [&](std::string_view piece) {
    // A piece that does not parse as hexadecimal counts as 0.
    numbers.push_back(Common::Text::ParseNumber(piece, 16).value_or(0));
  });
  if (numbers.size() < 2) return std::nullopt;
  return numbers;
}

}  // namespace

bool SameVersion(std::string_view running, std::string_view image) {
  const auto a = Numbers(running);
  const auto b = Numbers(image);
  if (!a || !b) return false;
  // For example, "01.16" and "01.16.4802" give [1, 0x16] and [1, 0x16, 0x4802]. The first two
  // numbers agree, so the versions match.
  const size_t common = std::min(a->size(), b->size());
  for (size_t i = 0; i < common; ++i) {
    if ((*a)[i] != (*b)[i]) return false;
  }
  return true;
}

std::vector<AreaComparison> CompareAreas(const ControllerVersions& controller,
                                         const ImageVersions& image) {
  std::vector<AreaComparison> result;
  const bool read = controller.present && controller.error == 0;
  for (const auto& [area, imageVersion] : image.versions) {
    AreaComparison comparison{area, std::nullopt, imageVersion, true};
    if (read) {
      auto it = controller.versions.begin();
      while (it != controller.versions.end() && it->first != area) ++it;
      if (it == controller.versions.end()) continue;  // an area this controller does not have
      comparison.running = it->second;
    }
    comparison.differs = !comparison.running || !SameVersion(*comparison.running, imageVersion);
    result.push_back(std::move(comparison));
  }
  return result;
}

}  // namespace BEXMOND::Query
