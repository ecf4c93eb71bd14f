// bexmond-query's command line, its one read-only rule, and its JSON text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/x_maps.h"
#include "query/answer_json.h"
#include "query/path_queries.h"
#include "query/query_program.h"

namespace {

using BEXMOND::Query::QueryCommandLine;

// Puts the program name in front so the vector is shaped like argv, then parses it into line. An
// empty returned string means the words were accepted; any other text is the refusal.
std::string Parse(std::vector<const char*> words, QueryCommandLine& line) {
  words.insert(words.begin(), "bexmond-query");
  return BEXMOND::Query::ParseQueryCommandLine(static_cast<int>(words.size()), words.data(), line);
}

TEST(QueryCommandLineTest, AcceptsQueriesOrOneInventory) {
  QueryCommandLine line;
  // Query paths are kept in the order given, and --errlog=value puts the text after the equals
  // sign into errorLog.
  ASSERT_EQ(Parse({"/BMC/INFO", "/FILE/HEX/\"fw.hex\"", "--errlog=run.log"}, line), "");
  EXPECT_FALSE(line.inventory);
  EXPECT_EQ(line.queries, (std::vector<std::string>{"/BMC/INFO", "/FILE/HEX/\"fw.hex\""}));
  EXPECT_EQ(line.errorLog, "run.log");

  // --inventory without a file word leaves image unset.
  ASSERT_EQ(Parse({"--inventory"}, line), "");
  EXPECT_TRUE(line.inventory);
  EXPECT_FALSE(line.image.has_value());

  // With --bin, the word after it becomes the image, and binary is set.
  ASSERT_EQ(Parse({"--inventory", "--bin", "fw.bin"}, line), "");
  EXPECT_EQ(line.image, "fw.bin");
  EXPECT_TRUE(line.binary);
}

TEST(QueryCommandLineTest, RefusesWhatMakesNoCommand) {
  // Each row is refused for its own reason: no words at all, two image files for one inventory,
  // --bin with nothing after it, --bin before a query path, and an option the parser does not
  // take.
  const std::vector<std::vector<const char*>> refused = {
      {},
      {"--inventory", "a.hex", "b.hex"},
      {"--inventory", "--bin"},
      {"--bin", "/BMC/INFO"},
      {"--verbose", "/BMC/INFO"},
  };
  for (const auto& words : refused) {
    QueryCommandLine line;
    // The front word names the failing row in the message. The empty row prints "(none)", because
    // front() must not be called on an empty vector.
    EXPECT_NE(Parse(words, line), "") << (words.empty() ? "(none)" : words.front());
  }
}

// Only paths with a CONTROLLER[..] selector followed by INFO enter transfer mode. MODE does not,
// nor does the plain /BMC/INFO, nor a file path whose quoted name merely contains the same words.
TEST(PathQueriesTest, OnlyTheControllerDibQueriesEnterTransferMode) {
  EXPECT_TRUE(BEXMOND::Query::EntersTransferMode("/BMC/CONTROLLER[20]/INFO"));
  EXPECT_TRUE(BEXMOND::Query::EntersTransferMode("/BMC/CONTROLLER[C0]/INFO/BOOT_DIB/VERSION"));
  EXPECT_FALSE(BEXMOND::Query::EntersTransferMode("/BMC/CONTROLLER[32]/MODE"));
  EXPECT_FALSE(BEXMOND::Query::EntersTransferMode("/BMC/INFO"));
  EXPECT_FALSE(BEXMOND::Query::EntersTransferMode("/FILE/HEX/\"/srv/BMC/CONTROLLER/INFO.hex\""));
}

// A DIB's name field holds whatever the flash holds: the document must still be printed, and
// parse.
TEST(AnswerJsonTest, BytesThatAreNoUtf8StillGiveAJsonDocument) {
  XAnswerMap answer;
  Common::AddChild(answer, "/FILE/HEX/\"x\"/BOOT_DIB", "/FILE/HEX/\"x\"/BOOT_DIB/PLATFORM_NAME");
  // Passing the length keeps all three bytes in the string.
  Common::AddLeaf(answer, "/FILE/HEX/\"x\"/BOOT_DIB/PLATFORM_NAME", std::string("Q\xff\xfe", 3));
  const std::string text = BEXMOND::Query::JsonText(BEXMOND::Query::AnswerMapJson(answer));
  const nlohmann::json json = nlohmann::json::parse(text);
  EXPECT_EQ(json["/FILE/HEX/\"x\"/BOOT_DIB"]["kind"], "container");
  EXPECT_EQ(json["/FILE/HEX/\"x\"/BOOT_DIB/PLATFORM_NAME"]["kind"], "leaf");
  // Each byte that is not UTF-8 comes back as one U+FFFD replacement character, so the two bad
  // bytes give two of them after the 'Q'.
  EXPECT_EQ(json["/FILE/HEX/\"x\"/BOOT_DIB/PLATFORM_NAME"]["values"][0],
            "Q\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
