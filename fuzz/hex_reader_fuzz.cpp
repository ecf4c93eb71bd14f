// libFuzzer target: arbitrary bytes as a hex record file.
#include "fuzz_exercise.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInputFile file(data, size);
  Module::QuorlHexFileParser_NS::QuorlHexFileParser parser;
  parser.Init(file.Path(), false);
  volatile size_t sink = ExerciseModel(parser);
  (void)sink;
  return 0;
}
