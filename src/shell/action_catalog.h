#pragma once
// The action catalog: for each action name, the query slots it runs in order. Rows are grouped
// by the first letter of their name (ignoring case) and found through a per-letter count table.
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ActionCatalog {

// Per-letter grouping shared by the action and display catalogs: counts[i] rows start with
// letter 'A' + i, and those rows sit together in alphabetical order of their letter.
struct LetterGroups {
  std::array<uint32_t, 26> counts{};

  constexpr uint32_t FirstIndex(char letter) const {
    const int i = LetterSlot(letter);
    uint32_t first = 0;
    for (int l = 0; l < i; ++l) first += counts[static_cast<size_t>(l)];
    return first;
  }
  constexpr uint32_t Count(char letter) const {
    const int i = LetterSlot(letter);
    return i < 0 ? 0 : counts[static_cast<size_t>(i)];
  }
  // Index of letter in the count table, or -1 for a character that is not a letter.
  static constexpr int LetterSlot(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
  }
};

// Builds the count table of rows (anything with a `name` member); a catalog whose rows are not
// grouped by letter, or whose names do not start with a letter, fails to compile where it is
// built as a constant.
template <typename Row>
constexpr LetterGroups GroupByLetter(std::span<const Row> rows) {
  LetterGroups g;
  int previous = -1;
  for (const Row& r : rows) {
    const int slot = LetterGroups::LetterSlot(r.name[0]);
    if (slot < 0 || slot < previous) throw "catalog rows must be grouped by their first letter";
    previous = slot;
    ++g.counts[static_cast<size_t>(slot)];
  }
  return g;
}

inline constexpr size_t kMaxSlots = 4;

struct ActionRow {
  const char* name;                // matched exactly
  const char* slots[kMaxSlots];    // in execution order; the first nullptr ends the list
};

struct Catalog {
  std::span<const ActionRow> rows;
  LetterGroups groups;
};

// This utility's rows.
const Catalog& Bexmond();

}  // namespace ActionCatalog
