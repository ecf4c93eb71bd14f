/*
 * Checks how XTokenizer splits "/"-separated query paths, with and without a quote character, and
 * the ResultStatus it throws for a malformed query. It also checks the Root() mapping, subscript
 * key extraction, reading an SMBIOS type from a token, and rebuilding a path from tokens. The
 * split cases run as one parameterised test. CaseName gives each case a readable test name, and
 * PrintTo uses the same name so a failure message shows the query instead of a byte dump.
 */
#include "core/x_tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "core/result_status.h"

using Common::XTokenizer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// One split expectation: when error is zero the tokens must match exactly, otherwise construction
// must throw that code and tokens is ignored.
struct SplitCase {
  const char* query;
  bool quoted;
  std::vector<std::string> tokens;
  uint16_t error;  // 0: no failure
};

// Names the case by its query, kept to characters a test name can hold.
std::string CaseName(const SplitCase& c) {
  std::string name = c.quoted ? "quoted_" : "plain_";
  // The cast keeps isalnum defined for bytes above 127; for example, an unquoted "/BMC/INFO"
  // becomes "plain__BMC_INFO".
  for (const char* p = c.query; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// gtest finds this overload by argument-dependent lookup and uses it to print the parameter in
// failure output.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << CaseName(c); }

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, TokensOrFailure) {
  const SplitCase& c = GetParam();
  // Both constructor forms are built through this lambda so the failing path can call it inside
  // the try block.
  auto make = [&] { return c.quoted ? XTokenizer(c.query, '/', '"') : XTokenizer(c.query, '/'); };
  if (c.error == 0) {
    const XTokenizer t = make();
    EXPECT_THAT(t.TokenList(), ElementsAreArray(c.tokens));
    // The count must agree with the list, so NumOfTokens cannot drift from TokenList.
    EXPECT_EQ(t.NumOfTokens(), c.tokens.size());
    return;
  }
  try {
    make();
    // Reaching this line means the constructor returned normally for a query that must fail.
    FAIL() << "no failure for " << c.query;
  } catch (const ResultStatus& e) {
    // Exactly one entry is expected, and its detail carries the whole query as given, not the bad
    // segment alone.
    ASSERT_EQ(e.Get().size(), 1u);
    EXPECT_EQ(e.getval(), c.error);
    EXPECT_EQ(e.Get()[0].message, "Invalid Query");
    EXPECT_EQ(e.Get()[0].detail, c.query);
  }
}

// Leading and trailing "/" are dropped, an empty segment ("//") fails with 1001, and "" or "/"
// gives no tokens; with the quote character, a quoted segment keeps its "/" and "\" but loses its
// quotes, while empty quotes fail.
INSTANTIATE_TEST_SUITE_P(
    Paths, Split,
    ::testing::Values(
        SplitCase{"/BMC/INFO", false, {"BMC", "INFO"}, 0},
        SplitCase{"/BMC/INFO/", false, {"BMC", "INFO"}, 0},
        SplitCase{"BMC/INFO", false, {"BMC", "INFO"}, 0},
        SplitCase{"/BMC//INFO", false, {}, 1001},
        SplitCase{"//", false, {}, 1001},
        SplitCase{"", false, {}, 0},
        SplitCase{"/", false, {}, 0},
        SplitCase{"/BMC/CONTROLLER[32]/MODE", false, {"BMC", "CONTROLLER[32]", "MODE"}, 0},
        // Without the quoting tokenizer a quoted file name is split like any segment.
        SplitCase{"/FILE/HEX/\"fw/a.hex\"", false, {"FILE", "HEX", "\"fw", "a.hex\""}, 0},
        SplitCase{"/FILE/HEX/\"/opt/fw/a.hex\"/BOOT_AREA_VERSION", true,
                  {"FILE", "HEX", "/opt/fw/a.hex", "BOOT_AREA_VERSION"}, 0},
        SplitCase{"/FILE/HEX/\"C:\\fw\\a.hex\"", true, {"FILE", "HEX", "C:\\fw\\a.hex"}, 0},
        SplitCase{"/FILE/HEX/\"a b//c\"/X/", true, {"FILE", "HEX", "a b//c", "X"}, 0},
        SplitCase{"\"a/b\"/X", true, {"a/b", "X"}, 0},
        SplitCase{"/FILE/HEX/\"\"", true, {}, 1001},
        SplitCase{"/FILE//HEX/\"a.hex\"", true, {}, 1001},
        SplitCase{"/FILE/HEX/\"a.hex\"//X", true, {}, 1001}),
    // Queries that differ only in "/" and quotes sanitise alike: the index keeps names apart.
    [](const auto& info) { return std::to_string(info.index) + "_" + CaseName(info.param); });

// "", "/" and anything under "/@children" give "/"; "/FILE/SCF/..." and "/FILE/INI" give "SCF";
// "/FILE/SCFX" stays "FILE", so only a whole second token changes the root.
TEST(XTokenizer, RootAsTheDirectorSeesIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},           {"/", "/"},          {"/@children", "/"},     {"/@children/BMC", "/"},
      {"/BMC/INFO", "BMC"}, {"/FILE/HEX/x", "FILE"}, {"/FILE", "FILE"},   {"/FILE/SCF/x", "SCF"},
      {"/FILE/INI", "SCF"}, {"/FILE/SCFX", "FILE"}, {"/BMC/SCF", "BMC"},
  };
  for (const auto& [query, root] : cases) {
    EXPECT_EQ(XTokenizer(query, '/').Root(), root) << query;
  }
}

TEST(XTokenizer, SubscriptKeys) {
  std::vector<std::string> subs, with;
  // Only tokens with a subscript are collected, in order; "LAN[]" yields an empty key, and
  // "A]B[7]" yields "7" despite the stray "]".
  XTokenizer::GetSubscriptKeys({"BMC", "CONTROLLER[32]", "LAN[]", "MODE", "A]B[7]"}, subs, with);
  EXPECT_THAT(subs, ElementsAre("32", "", "7"));
  EXPECT_THAT(with, ElementsAre("CONTROLLER[32]", "LAN[]", "A]B[7]"));

  // An opening "[" with no "]" after it fails with 1105, for both tokens.
  for (const char* bad : {"LAN[1", "X]["}) {
    std::vector<std::string> s, w;
    try {
      XTokenizer::GetSubscriptKeys({"BMC", bad}, s, w);
      ADD_FAILURE() << "no failure for " << bad;
    } catch (const ResultStatus& e) {
      EXPECT_EQ(e.getval(), 1105);
      EXPECT_EQ(e.Get()[0].message, "Index Data is not available");
      EXPECT_EQ(e.Get()[0].detail, "end ] bracket not found");
    }
  }
}

// The digits after the first four characters give the type; a token shorter than five characters
// or a non-digit there gives 0.
TEST(XTokenizer, SmbiosTypeAfterFourLetterPrefix) {
  const std::pair<const char*, int> cases[] = {
      {"TYPE17[0]", 17}, {"TYPE4", 4}, {"TYPE127[]", 127}, {"TYPE", 0}, {"TY", 0}, {"TYPEx[1]", 0},
  };
  for (const auto& [token, type] : cases) EXPECT_EQ(XTokenizer::GetSMBIOSType(token), type) << token;
}

TEST(XTokenizer, PathRebuiltFromTokens) {
  // Built from tokens, the path is joined with a leading separator.
  XTokenizer t(std::vector<std::string>{"BMC", "INFO"}, '/');
  EXPECT_EQ(t.GetXPath(), "/BMC/INFO");
  EXPECT_EQ(t.First(), "BMC");
  EXPECT_EQ(t.Last(), "INFO");
  // Appending updates the count, Last() and the rebuilt path together.
  t.AppendToken("BOOT_AREA_VERSION");
  EXPECT_EQ(t.NumOfTokens(), 3u);
  EXPECT_EQ(t.Last(), "BOOT_AREA_VERSION");
  EXPECT_EQ(t.GetXPath(), "/BMC/INFO/BOOT_AREA_VERSION");

  // The engine's parse is the plain split, and keeps the query text as given.
  XTokenizer parsed = Common::XEngine().ParseXQuery("/FILE/HEX/\"a/b\"/");
  // Unquoted, the split gives FILE, HEX, "a and b" — four tokens.
  EXPECT_EQ(parsed.NumOfTokens(), 4u);
  EXPECT_EQ(parsed.GetXPath(), "/FILE/HEX/\"a/b\"/");
}

}  // namespace
