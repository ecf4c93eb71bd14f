// libFuzzer target: arbitrary bytes as a binary image, read from a file, from memory, and as a
// flash read back in pieces (the bytes other than 0xFF, cut every 61 bytes so pieces also meet).
#include <span>
#include <vector>

#include "fuzz_exercise.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInputFile file(data, size);
  Module::QuorlHexFileParser_NS::QuorlHexFileParser parser;
  parser.Init(file.Path(), true);
  Module::QuorlHexFileParser_NS::QuorlHexFileParser fromBytes;
  fromBytes.InitFromBytes(std::span<const uint8_t>(data, size), file.Path(), true);
  RequireSameModel(parser, fromBytes);
  std::vector<Module::QuorlHexFileParser_NS::FlashPiece> pieces;
  for (size_t at = 0; at < size;) {
    if (data[at] == 0xFF) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < size && end - at < 61 && data[end] != 0xFF) ++end;
    pieces.push_back({at, std::span<const uint8_t>(data + at, end - at)});
    at = end;
  }
  Module::QuorlHexFileParser_NS::QuorlHexFileParser fromPieces;
  fromPieces.InitFromFlashPieces(pieces, size, file.Path());
  RequireSameModel(parser, fromPieces, false);
  volatile size_t sink = ExerciseModel(parser);
  (void)sink;
  return 0;
}
