#pragma once
// The DIB fields of an image model published as answer nodes: the containers BOOT_DIB, PIA_DIB,
// OPCODE_DIB and QVB3_DIB with their leaves, below any parent node. The file inventory puts them
// below a file node ("/FILE/HEX/\"x.hex\""); the controller DIB queries and the uploads put them
// below a controller's INFO node ("/BMC/CONTROLLER[C0]/INFO"), from a model built from the bytes
// read back from its flash. Either way the nodes, their order and their texts are the same.
#include <string>

#include "modules/image/answer_tree.h"
#include "modules/image/quorl_hex_file_parser.h"

namespace Module {

// One DIB container; the values combine into a set.
enum DibContainer : unsigned {
  kBootDib = 1u << 0,
  kPiaDib = 1u << 1,
  kOpCodeDib = 1u << 2,
  kQvb3Dib = 1u << 3,
  kAllDibs = kBootDib | kPiaDib | kOpCodeDib | kQvb3Dib,
};

// Every leaf of a container, or only its first three (BOOT_DIB: ACRONYM, PRIMARY_ADDR,
// SECONDARY_ADDR), the form an inventory without detail asks for.
enum class DibDetail { kFull, kFirstThree };

// "BOOT_DIB", "PIA_DIB", "OPCODE_DIB" or "QVB3_DIB"; and back (0 for any other name).
const char* DibContainerName(DibContainer dib);
unsigned DibContainerNamed(const std::string& name);

// Adds the container of one DIB below parent (which need not exist yet) with its leaves, each
// the model's text accessor for that field (PIA_DIB's tail chosen by its VERSION text), and
// returns the container's path. The container is added whether or not the model found the area:
// which areas to publish is the caller's choice.
std::string AddDibContainer(AnswerTree& tree, const std::string& parent,
                            const QuorlHexFileParser_NS::QuorlHexFileParser& model, DibContainer dib,
                            DibDetail detail = DibDetail::kFull);

// Adds the containers named in dibs (a set of DibContainer values) in the order BOOT_DIB,
// PIA_DIB, OPCODE_DIB, QVB3_DIB.
void AddDibContainers(AnswerTree& tree, const std::string& parent,
                      const QuorlHexFileParser_NS::QuorlHexFileParser& model, unsigned dibs,
                      DibDetail detail = DibDetail::kFull);

}  // namespace Module
