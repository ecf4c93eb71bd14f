// libFuzzer target: arbitrary bytes as a command line, one argument per piece between NULs or
// newlines, handed to the command-line parser with the program's own rule book.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "shell/cmd_parser.h"

namespace {

// The book is the same for every input; building it once keeps the runs for the parser.
BEXMOND::RuleBook TheRuleBook() {
  static const BEXMOND::RuleBook book = BEXMOND::BuildRuleBook();
  return book;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMaxArguments = 64;
  std::vector<std::string> words = {"bexmond"};
  std::string word;
  for (size_t i = 0; i <= size && words.size() < kMaxArguments; ++i) {
    if (i == size || data[i] == '\0' || data[i] == '\n') {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);

  CCmdParser parser(&TheRuleBook);
  FUZZ_CHECK(parser.Process(static_cast<int>(words.size()), argv.data()));
  FUZZ_CHECK(parser.PacketCount() >= 1 && parser.PacketCount() <= CCmdParser::kMaxPackets);
  FUZZ_CHECK(!parser.Packet(0)["ActionName"].empty());
  return 0;
}
