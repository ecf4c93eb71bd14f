// libFuzzer target: arbitrary bytes as a hex record file, read from a file and from memory.
#include <span>

#include "fuzz_exercise.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInputFile file(data, size);
  Module::QuorlHexFileParser_NS::QuorlHexFileParser parser;
  parser.Init(file.Path(), false);
  Module::QuorlHexFileParser_NS::QuorlHexFileParser fromBytes;
  fromBytes.InitFromBytes(std::span<const uint8_t>(data, size), file.Path(), false);
  RequireSameModel(parser, fromBytes);
  volatile size_t sink = ExerciseModel(parser);
  (void)sink;
  return 0;
}
