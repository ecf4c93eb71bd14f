#pragma once
// Renders an action's screen from its display-catalog row: packet keys fill placeholders and
// decide which lines appear; answer values are printed behind their labels.
#include <cstdio>
#include <string>
#include <vector>

#include "core/x_maps.h"
#include "shell/action_packet.h"
#include "shell/display_catalog.h"

class DisplayHandler {
 public:
  using KeyReader = char (*)();

  // Writes to out; the catalog and the key reader are seams for tests.
  explicit DisplayHandler(FILE* out = stdout,
                          const DisplayCatalog::Catalog& catalog = DisplayCatalog::Bexmond(),
                          KeyReader readKey = nullptr);

  // Renders the row of the packet's "ActionName"; false when there is no name or no row.
  bool DisplayHandlerMain(const std::vector<XAnswerMap>& answers, ActionPacket packet);
  // Given "UtilityHeader=" name, prints the row name + "_header_release_mode".
  void PrintHeader(const std::string& line);

  // Process-wide: cleared once a printed line says "Invalid Invocation".
  static bool ValidInvocation();
  static void ResetValidInvocation();

  // Renders one template line; false ends the rendering of the row (malformed line).
  bool RenderLine(const std::string& line, size_t index, const std::vector<XAnswerMap>& answers,
                  const ActionPacket& packet);

 private:
  const DisplayCatalog::DisplayRow* Find(const std::string& name, bool ignoreCase) const;

  FILE* m_out;
  const DisplayCatalog::Catalog& m_catalog;
  KeyReader m_readKey;
};
