// libFuzzer target: arbitrary bytes as a query path, cut by the tokenizer plainly and honouring
// quotes; every accessor is called. A query it accepts must come back the same from the path it
// rebuilds. Failures must be the engine's thrown status, nothing else.
#include <string>
#include <vector>

#include "core/result_status.h"
#include "core/x_tokenizer.h"
#include "fuzz_check.h"

namespace {

using Common::XTokenizer;

void Exercise(XTokenizer& t) {
  const std::vector<std::string> tokens = t.TokenList();
  FUZZ_CHECK(tokens.size() == t.NumOfTokens());
  if (!tokens.empty()) FUZZ_CHECK(t.First() == tokens.front() && t.Last() == tokens.back());
  (void)t.Root();
  for (const std::string& token : tokens) {
    FUZZ_CHECK(!token.empty());
    (void)XTokenizer::GetSMBIOSType(token);
  }
  std::vector<std::string> subscripts, withSubscript;
  try {
    XTokenizer::GetSubscriptKeys(tokens, subscripts, withSubscript);
    FUZZ_CHECK(subscripts.size() == withSubscript.size());
  } catch (const ResultStatus&) {
  }
  XTokenizer rebuilt(tokens, '/');
  FUZZ_CHECK(rebuilt.NumOfTokens() == tokens.size());
  (void)rebuilt.GetXPath();
  (void)t.GetXPath();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string query(reinterpret_cast<const char*>(data), size);
  try {
    XTokenizer plain(query, '/');
    Exercise(plain);
    // No token of a plain cut holds the delimiter, so the path rebuilt from them cuts the same.
    XTokenizer again(XTokenizer(plain.TokenList(), '/').GetXPath(), '/');
    FUZZ_CHECK(again.TokenList() == plain.TokenList());
  } catch (const ResultStatus&) {
  }
  try {
    XTokenizer quoted(query, '/', '"');
    Exercise(quoted);
  } catch (const ResultStatus&) {
  }
  return 0;
}
