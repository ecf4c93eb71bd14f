#include "shell/cmd_parser.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Packet = ActionPacket;

ActionPacket Parse(const std::vector<std::string>& args, CCmdParser::RuleBookSource source =
                                                             &BEXMOND::BuildRuleBook) {
  std::vector<const char*> argv{"bexmond"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  CCmdParser parser(source);
  EXPECT_TRUE(parser.Process(static_cast<int>(argv.size()), argv.data()));
  EXPECT_EQ(parser.PacketCount(), 1);
  return parser.Packet(0);
}

struct ParseCase {
  std::vector<std::string> args;
  Packet expected;
};

const char T[] = "TRUE";

// Every candidate list, every reachable rule map, and the normalisation rules of the command line.
const ParseCase kCases[] = {
    // No words at all, and the no-command rule the entry point rewrites an empty line to.
    {{}, {{"ActionName", "nocommand"}}},
    {{"-noaction"}, {{"ActionName", "system_bmc_update_nocommand"}}},
    {{"-noaction", "-nopc", "-bin"},
     {{"ActionName", "system_bmc_update_nocommand"}, {"noplatformcheck", T}, {"binary", T}}},
    // Help, its synonyms, and a help that allows no companion.
    {{"-h"}, {{"ActionName", "bexmond_help"}}},
    {{"-?"}, {{"ActionName", "bexmond_help"}}},
    {{"/?"}, {{"ActionName", "bexmond_help"}}},
    {{"-h", "-ni"}, {{"ActionName", "commandmismatch"}, {"Command", "!-h"}}},
    // Set defaults.
    {{"-setdef"}, {{"ActionName", "system_setdef"}}},
    {{"/SETDEF", "-nopc"}, {{"ActionName", "system_setdef"}, {"noplatformcheck", T}}},
    // Plain update: prefix and case of options canonicalised, a file name keeps its case.
    {{"-u"}, {{"ActionName", "system_bmc_update"}}},
    {{"-u", "image.hex"}, {{"ActionName", "system_bmc_update"}, {"packagename", "image.hex"}}},
    {{"/U", "Image.HEX"}, {{"ActionName", "system_bmc_update"}, {"packagename", "Image.HEX"}}},
    {{"-upload", "image.hex"}, {{"ActionName", "system_bmc_update"}, {"packagename", "image.hex"}}},
    {{"-u", "IMAGE"}, {{"ActionName", "system_bmc_update"}, {"packagename", "image"}}},
    {{"-u", "image.hex", "-u"}, {{"ActionName", "system_bmc_update"}, {"packagename", "image.hex"}}},
    {{"-ni", "-u", "-o", "-pia", "sample.hex", "-errlog=errlog.txt"},
     {{"ActionName", "system_bmc_update"},
      {"opecode", T},
      {"pia", T},
      {"non-interactive", T},
      {"packagename", "sample.hex"}}},
    {{"-u", "-fr", "-r", "-IF=USB", "-qvb3", "-pia", "-nodownrev", "-nopc", "-errorlog", "-opcode",
      "-address=20", "img.hex"},
     {{"ActionName", "system_bmc_update"},
      {"fullrestore", T},
      {"restore", T},
      {"usb", T},
      {"qvb3", T},
      {"pia", T},
      {"nodownversion", T},
      {"noplatformcheck", T},
      {"errorlogging", T},
      {"opecode", T},
      {"bmc", T},
      {"packagename", "img.hex"}}},
    // The error-log argument is left out of matching wherever it stands, whatever its case.
    {{"-u", "-errlog=x.txt", "image.hex"},
     {{"ActionName", "system_bmc_update"}, {"packagename", "image.hex"}}},
    {{"-u", "image.hex", "/ERRLOG=x"},
     {{"ActionName", "system_bmc_update"}, {"packagename", "image.hex"}}},
    // Update and verify, on each controller.
    {{"-u", "-v", "image.hex", "-b"},
     {{"ActionName", "system_bmc_update_and_verify"},
      {"verify", T},
      {"bootcode", T},
      {"packagename", "image.hex"}}},
    {{"-U", "-VERIFY", "X.HEX", "-if=kcs", "-errorlog=temp"},
     {{"ActionName", "system_bmc_update_and_verify"},
      {"verify", T},
      {"kcs", T},
      {"-errorlog=temp", T},
      {"packagename", "X.HEX"}}},
    {{"-u", "-v", "-address=22", "lcp.hex"},
     {{"ActionName", "system_lcp_update_and_verify"},
      {"verify", T},
      {"lcp", T},
      {"packagename", "lcp.hex"}}},
    {{"-upload", "-verify", "-secondary", "-address=c0", "x.hex"},
     {{"ActionName", "system_hsc_update_and_verify"},
      {"verify", T},
      {"secondary", T},
      {"hsc", T},
      {"packagename", "x.hex"}}},
    {{"-u", "-v", "-setdef", "image.hex"},
     {{"ActionName", "system_bmc_update_verify_and_set_defaults"},
      {"verify", T},
      {"restorefwdefaults", T},
      {"packagename", "image.hex"}}},
    // Update of one controller.
    {{"-u", "-address=2c", "me.hex", "-ni"},
     {{"ActionName", "system_me_update"}, {"me", T}, {"non-interactive", T}, {"packagename", "me.hex"}}},
    {{"-u", "-address=22", "lcp.hex", "-o"},
     {{"ActionName", "system_lcp_update"}, {"lcp", T}, {"opecode", T}, {"packagename", "lcp.hex"}}},
    {{"-u", "-address=c0", "hsc.hex", "-boot"},
     {{"ActionName", "system_hsc_update"}, {"hsc", T}, {"bootcode", T}, {"packagename", "hsc.hex"}}},
    {{"-u", "-setdef", "bmc.hex", "-address=20", "-if=kcs"},
     {{"ActionName", "system_bmc_update_and_set_defaults"},
      {"restorefwdefaults", T},
      {"bmc", T},
      {"kcs", T},
      {"packagename", "bmc.hex"}}},
    // Inventories: a value placed first in a companion list is taken before any option.
    {{"-i"}, {{"ActionName", "system_bmc_inventory"}}},
    {{"-inventory", "-address=20", "-pia"},
     {{"ActionName", "system_bmc_inventory"}, {"bmc", T}, {"pia", T}}},
    {{"-i", "image.hex"}, {{"ActionName", "fw_hex_file_inventory"}, {"packagename", "image.hex"}}},
    {{"-i", "-b", "image.hex"},
     {{"ActionName", "fw_hex_file_inventory"}, {"bootcode", T}, {"packagename", "image.hex"}}},
    {{"-i", "image.bin", "-bin"},
     {{"ActionName", "fw_bin_file_inventory"}, {"binary", T}, {"packagename", "image.bin"}}},
    {{"-i", "-address=c0", "-b"}, {{"ActionName", "system_hsc_inventory"}, {"hsc", T}, {"bootcode", T}}},
    {{"-i", "-address=2c"}, {{"ActionName", "system_me_inventory"}, {"me", T}}},
    {{"-i", "-address=22", "-o"}, {{"ActionName", "system_lcp_inventory"}, {"lcp", T}, {"opecode", T}}},
    // Mismatches: no main option, an unknown word, a second value, a second main option, or a
    // walk that stops before all words are used; "Command" names where the last walk stopped.
    {{"-v", "image.hex"}, {{"ActionName", "commandmismatch"}}},
    {{"-b", "-o", "image.hex"}, {{"ActionName", "commandmismatch"}}},
    {{"-u", "x.hex", "-foo"}, {{"ActionName", "commandmismatch"}, {"Command", "!-u"}}},
    {{"-u", "a.hex", "b.hex"}, {{"ActionName", "commandmismatch"}, {"Command", "!-u"}}},
    {{"-i", "-u"}, {{"ActionName", "commandmismatch"}, {"Command", "!-i"}}},
    {{"-setdef", "-u", "x.hex"}, {{"ActionName", "commandmismatch"}, {"Command", "!-setdef"}}},
    {{"-u", "-v", "image.hex", "-zz"}, {{"ActionName", "commandmismatch"}, {"Command", "-v"}}},
    {{"-i", "-address=22", "-pia"},
     {{"ActionName", "commandmismatch"}, {"Command", "-address=22"}}},
    // Absolute paths are values, with or without a dot, and keep their case.
    {{"-u", "/srv/fw/Image.hex"},
     {{"ActionName", "system_bmc_update"}, {"packagename", "/srv/fw/Image.hex"}}},
    {{"-u", "/srv/fw/IMAGE"}, {{"ActionName", "system_bmc_update"}, {"packagename", "/srv/fw/IMAGE"}}},
};

TEST(CmdParserTest, CommandLinesGiveTheRuleBooksPackets) {
  for (const ParseCase& c : kCases) {
    std::ostringstream line;
    for (const std::string& a : c.args) line << a << ' ';
    SCOPED_TRACE(line.str());
    EXPECT_EQ(Parse(c.args), c.expected);
  }
}

// A book whose values follow one another, to show where a second value may stand.
BEXMOND::RuleBook PositionBook() {
  BEXMOND::RuleBook book;
  book.candidateLists = {{"t", "values"}, {"z", "list"}};
  book.actionRules["values"] = {{"!-t", {"$first", false}},
                                {"$first", {"-x", false}},
                                {"-x", {"$second", false}},
                                {"$second", {"", true}}};
  book.actionRules["list"] = {{"!-z", {"Z_Data", false}},
                              {"Z_Data", {"-y ", true}},
                              {"-y", {"", true}}};
  return book;
}

TEST(CmdParserTest, LaterValuesMustFollowTheLastConsumedWord) {
  const ParseCase cases[] = {
      {{"-t", "one", "-x", "two"},
       {{"ActionName", "values"}, {"first", "one"}, {"-x", T}, {"second", "two"}}},
      // The first value is found anywhere.
      {{"-t", "-x", "one", "two"},
       {{"ActionName", "values"}, {"first", "one"}, {"-x", T}, {"second", "two"}}},
      // "two" stands before the "-x" consumed last, so the second value finds nothing.
      {{"-t", "one", "two", "-x"}, {{"ActionName", "commandmismatch"}, {"Command", "-x"}}},
      // A value list takes the value words up to the first option.
      {{"-z", "a", "b", "-y"},
       {{"ActionName", "list"}, {"z_Data1", "a"}, {"z_Data2", "b"}, {"-y", T}}},
      {{"-z", "-y", "a"}, {{"ActionName", "commandmismatch"}, {"Command", "!-z"}}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(Parse(c.args, &PositionBook), c.expected);
  }
}

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The rule book is typed in by hand: every name it refers to must exist in it.
TEST(CmdParserTest, RuleBookIsClosed) {
  const BEXMOND::RuleBook book = BEXMOND::BuildRuleBook();
  EXPECT_EQ(book.actionRules.size(), 19u);
  for (const auto& [option, candidates] : book.candidateLists) {
    for (const std::string& action : Words(candidates)) {
      SCOPED_TRACE(action);
      ASSERT_TRUE(book.actionRules.count(action));
      EXPECT_EQ(book.actionRules.at(action).begin()->first, "!-" + option);
    }
  }
  for (const auto& [action, rules] : book.actionRules) {
    int mains = 0;
    for (const auto& [key, entry] : rules) {
      SCOPED_TRACE(action + " " + key);
      mains += key[0] == '!';
      for (const std::string& companion : Words(entry.companions)) {
        EXPECT_TRUE(rules.count(companion)) << companion;
      }
    }
    EXPECT_EQ(mains, 1) << action;
  }
}

}  // namespace

namespace {

// One parser taking more commands than it has packets keeps the ones it has and refuses the rest.
TEST(CmdParserCapacity, RefusesCommandsBeyondItsPackets) {
  CCmdParser parser;
  const char* argv[] = {"bexmond", "-i", "a.hex"};
  for (int i = 0; i < CCmdParser::kMaxPackets; ++i) ASSERT_TRUE(parser.Process(3, argv)) << i;
  EXPECT_EQ(parser.PacketCount(), CCmdParser::kMaxPackets);
  EXPECT_FALSE(parser.Process(3, argv));
  EXPECT_EQ(parser.PacketCount(), CCmdParser::kMaxPackets);
  EXPECT_EQ(parser.Packet(CCmdParser::kMaxPackets - 1).at("packagename"), "a.hex");
}

}  // namespace
