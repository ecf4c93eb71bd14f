#pragma once
// The display catalog: for each action (and each header row), the template lines of its screen.
// Grouped by first letter like the action catalog.
#include <span>

#include "shell/action_catalog.h"

namespace DisplayCatalog {

struct DisplayRow {
  const char* name;                    // an action name, or name + "_header_release_mode"
  std::span<const char* const> lines;  // in display order
};

struct Catalog {
  std::span<const DisplayRow> rows;
  ActionCatalog::LetterGroups groups;
};

// This utility's rows.
const Catalog& Bexmond();

}  // namespace DisplayCatalog
