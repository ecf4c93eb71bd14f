#pragma once
// Whether the areas chosen from an image may be written at all. An area's bounds come from its
// DIB inside the image, and a checksum only proves the DIB was not garbled, not that it is sane:
// a PIA claiming 0h-FFFFh would rewrite the boot block. Before anything is written, every chosen
// area must lie inside a controller's flash, overlap no other chosen area, and cover neither
// another area's DIB nor, unless the boot block is chosen, the boot block.
#include <string>

#include "modules/image/quorl_hex_file_parser.h"

namespace Module::Update {

struct ChosenAreas {
  bool boot = false, opCode = false, pia = false, qvb = false;
};

// Empty when the chosen areas may be written; otherwise why not, naming the areas.
std::string ImplausibleAreas(const QuorlHexFileParser_NS::QuorlHexFileParser& image,
                             const ChosenAreas& chosen);

}  // namespace Module::Update
