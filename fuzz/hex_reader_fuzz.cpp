// libFuzzer target: arbitrary bytes as a hex record file, read from a file and from memory.
#include <span>

#include "fuzz_exercise.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInputFile file(data, size);
  Module::QuorlHexFileParser_NS::QuorlHexFileParser parser;
  parser.keepHexRecordList(true);
  parser.Init(file.Path(), false);
  // Without the record list the reader takes another way to the image: it must come out the same.
  Module::QuorlHexFileParser_NS::QuorlHexFileParser fromBytes;
  fromBytes.InitFromBytes(std::span<const uint8_t>(data, size), file.Path(), false);
  RequireSameModel(parser, fromBytes);
  volatile size_t sink = ExerciseModel(parser);
  (void)sink;
  return 0;
}
