/*
 * Drives ActionHandler through catalogs of action rows, with fakes in place of the engine's
 * modules. SetUp installs factories on the XDirector singleton that yield FakeBmc and FakeFile,
 * and both append each call they get to the shared g_engine record. Writes to /BMC/UPDATE go
 * through the kRoutes table to RecordUpdate instead. Each test runs an ActionPacket through
 * ActionHandlerMain with stdout captured, then checks the calls made, the return code, the write
 * map and the screen text. Placeholder filling and the per-letter row index are also tested
 * directly.
 */
#include "shell/action_handler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/result_status.h"
#include "core/x_director.h"
#include "shell/action_catalog.h"
#include "shell/display_handler.h"
#include "shell/interface_layer.h"
#include "shell/shell_state.h"

namespace {

// Reads an expected screen byte for byte from the test-data directory. A missing file yields an
// empty string.
std::string Golden(const char* name) {
  std::ifstream in(std::string(BEXMOND_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The buffer is prefilled with 'x' so that anything not written stands out. The text is read only
// when rc is 0; any other rc gives an empty string.
std::string Fill(const char* slot, const ActionPacket& packet, int* rc, size_t size = 350) {
  std::vector<char> out(size, 'x');
  *rc = ActionHandler::ReplaceNumberWithCommands(slot, out.data(), size, packet);
  return *rc == 0 ? std::string(out.data()) : std::string();
}

// A key present in the packet wins even when its value is empty. A missing key takes the text
// after '|' or, with none, fails with rc 1. $NULL$ becomes NULL, and a key ending in '*' or a '$'
// with no closing '$' is left as written.
TEST(ReplaceNumberWithCommands, FillsPlaceholdersFromThePacket) {
  const ActionPacket packet = {{"pia", "TRUE"},         {"empty", ""},
                               {"list", "a,b"},         {"packagename", "FW_TEMP.hex"},
                               {"quoted", "a\"b"}};
  struct Case {
    const char* slot;
    int rc;
    const char* filled;
  } cases[] = {
      {"/X=$pia$", 0, "/X=TRUE"},
      {"/X=$pia|FALSE$", 0, "/X=TRUE"},
      {"/X=$bootcode|FALSE$", 0, "/X=FALSE"},
      {"/X=$bootcode$", 1, ""},                   // a required key that is missing
      {"/X=[$empty|FALSE$]", 0, "/X=[]"},        // present but empty: no default
      {"/X=$list$", 0, "/X=a\x1D" "b"},          // commas are guarded until the map is formed
      {"/X=$packagename*$", 0, "/X=$packagename*$"},
      {"/X=$NULL$", 0, "/X=NULL"},
      {"/FILE/HEX/\"$packagename$\"", 0, "/FILE/HEX/\"FW_TEMP.hex\""},
      {"/X=$k|0123456789012345678901234567890123456789012345678901$", 0,
       "/X=0123456789012345678901234567890123456789012345678"},  // defaults hold 49 characters
      {"/X=$unterminated", 0, "/X=$unterminated"},
      {"/FILE/HEX/\"$quoted$\"", 3, ""},  // a quote in a value would end the quoted segment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    int rc = -1;
    const std::string filled = Fill(c.slot, packet, &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(filled, c.filled);
  }
  // A filled slot must fit whole, its NUL included; it is never cut.
  int rc = -1;
  // "/BMC/TRUE" is 9 characters, so with its NUL it needs exactly 10 bytes. With 9 bytes or 0
  // bytes, the fill fails with rc 2 and nothing is truncated.
  EXPECT_EQ(Fill("/BMC/$pia$", packet, &rc, 10), "/BMC/TRUE");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Fill("/BMC/$pia$", packet, &rc, 9), "");
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(Fill("/BMC/$pia$", packet, &rc, 0), "");
  EXPECT_EQ(rc, 2);
}

// Lookup is by first letter alone and ignores case: 'b' and 'B' both give 0. 'z' gives 20, which
// equals the catalog's row count.
TEST(ActionCatalogIndex, FirstRowOfEachLetter) {
  const ActionCatalog::Catalog& catalog = ActionCatalog::Bexmond();
  struct Case {
    char letter;
    uint32_t index;
  } cases[] = {{'b', 0}, {'B', 0}, {'f', 2}, {'S', 4}, {'z', 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(ActionHandler::GetIndexfromActionTable(c.letter), c.index);
  }
  EXPECT_EQ(catalog.rows.size(), 20u);
  // The row index is the pointer difference from the start of rows. Each row must fall in [first,
  // first + Count) for its letter, which holds only if rows are grouped by their first letter.
  for (const auto& row : catalog.rows) {
    const uint32_t first = ActionHandler::GetIndexfromActionTable(row.name[0]);
    EXPECT_LT(&row - catalog.rows.data(), first + catalog.groups.Count(row.name[0])) << row.name;
    EXPECT_GE(&row - catalog.rows.data(), first) << row.name;
  }
}

// The fake engine: reads of paths that hold "E<code>" fail with that code; other BMC reads answer
// one leaf; the file module knows "img.hex"; writes are recorded.
struct Engine {
  // Each call as "get", "getmap", "setmap" or "set" plus its path, in the order made.
  std::vector<std::string> calls;
  // Parameters of the latest map read or map write.
  XParamMap lastParams;
};
Engine g_engine;

// Returns the number after the first "/E" in the text, or 0 if there is none, so 0 doubles as "no
// failure" in the callers' if. For example, "/BMC/E1261" gives 1261.
uint16_t FailureIn(const std::string& text) {
  const size_t at = text.find("/E");
  return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(text.substr(at + 2)));
}

class FakeBmc : public Common::XModule {
 public:
  void ProcessXQuery(const std::string& query, XAnswerMap& answer) override {
    g_engine.calls.push_back("get " + query);
    // The call is recorded before the throw, so failed reads still appear in calls.
    if (uint16_t code = FailureIn(query)) throw ResultStatus(code, "", query, 0);
    Common::AddLeaf(answer, query, "v");
  }
  // The map form of a read, which the raw-request row reaches. It records its parameters and
  // answers with one leaf.
  void ProcessXQuery(const std::string& query, const XParamMap& params, XAnswerMap& answer,
                     int) override {
    g_engine.calls.push_back("getmap " + query);
    g_engine.lastParams = params;
    Common::AddLeaf(answer, query, "raw");
  }
  void SetXQuery(const std::string& query, const XParamMap& params) override {
    g_engine.calls.push_back("setmap " + query);
    g_engine.lastParams = params;
    // The parameters are stored before the throw, so a failing write still leaves them in
    // lastParams.
    if (uint16_t code = FailureIn(query)) throw ResultStatus(code, "", query, 0);
  }
  void SetXValue(const std::string& path, const std::string& value, bool) override {
    g_engine.calls.push_back("set " + path + "=" + value);
  }
};

class FakeFile : public Common::XModule {
 public:
  void ProcessXQuery(const std::string& query, XAnswerMap& answer) override {
    g_engine.calls.push_back("get " + query);
    // Only the exact quoted query for img.hex answers. Any other file fails with 1171, the code
    // the failed-read and file-name tests expect.
    if (query != "/FILE/HEX/\"img.hex\"") throw ResultStatus(1171, "", query, 0);
    Common::AddChild(answer, "/FILE", "/FILE/HEX");
    Common::AddLeaf(answer, query + "/BOOT_AREA_VERSION", "01.02.0003");
    Common::AddLeaf(answer, query + "/OP_AREA_VERSION", "01.02.0004");
    Common::AddLeaf(answer, query + "/PIA_AREA_VERSION", "00.07");
    Common::AddLeaf(answer, query + "/QVB_VERSION", "3.1");
  }
};

// The update front end of a test route: records the write map and answers with a set code.
WriteMap g_updateMap;
int g_updates = 0;
// Keeps the map it was given and counts its calls; it always returns 0.
int32_t RecordUpdate(SDK::System&, const WriteMap& map) {
  g_updateMap = map;
  ++g_updates;
  return 0;
}
// Writes to /BMC/UPDATE reach RecordUpdate through this route, not FakeBmc, so update tests see no
// engine calls.
constexpr InterfaceLayer::UpdateRoute kRoutes[] = {{"/BMC/UPDATE", &RecordUpdate}};

class ActionHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fakes write to these globals, so they are reset for every test.
    g_engine = Engine{};
    g_updateMap.clear();
    g_updates = 0;
    SDK::ModuleFactories f;
    f.bmc = [](const std::string&) { return std::make_unique<FakeBmc>(); };
    f.file = [](const std::string&) { return std::make_unique<FakeFile>(); };
    // The factories live on the process-wide singleton, so TearDown clears them again.
    SDK::XDirectorImpl::CreateInstance()->SetModuleFactories(std::move(f));
    // g_stopOnFailedRead is a process-wide flag. It is saved here, set to false for the test, and
    // restored in TearDown.
    m_stop = BEXMOND::g_stopOnFailedRead;
    BEXMOND::g_stopOnFailedRead = false;
  }
  void TearDown() override {
    SDK::XDirectorImpl::CreateInstance()->SetModuleFactories({});
    BEXMOND::g_stopOnFailedRead = m_stop;
  }

  // Runs packet over catalog with the test routes; returns what reached stdout.
  std::string Run(const ActionPacket& packet, const ActionCatalog::Catalog& catalog,
                  int32_t* rc) {
    InterfaceLayer layer(kRoutes);
    // The display writes to stdout, which is captured only around ActionHandlerMain.
    DisplayHandler display(stdout);
    ::testing::internal::CaptureStdout();
    *rc = ActionHandler::ActionHandlerMain(packet, layer, catalog, display);
    return ::testing::internal::GetCapturedStdout();
  }

 private:
  bool m_stop = false;
};

// In the fakes, a path holding /E<code> fails with that code. A leading '?' runs a slot only while
// the running result is a failure, and '+' lets a slot fail without stopping even under
// g_stopOnFailedRead.
constexpr ActionCatalog::ActionRow kSlotRows[] = {
    {"a_fallback_runs", {"/BMC/E1001", "?/BMC/A"}},
    {"a_fallback_skipped", {"/BMC/A", "?/BMC/B"}},
    {"a_last_code_wins", {"/BMC/E1261", "/BMC/E1001"}},
    {"a_tolerated_then_fallback", {"/BMC/E1261", "?/BMC/A"}},
    {"a_stop_2049", {"/BMC/E2049", "/BMC/A"}},
    {"a_missing_key", {"/BMC/$nokey$", "/BMC/A"}},
    {"a_stop_on_read", {"/BMC/E1001", "/BMC/A"}},
    {"a_may_fail", {"+/BMC/E1001", "/BMC/A"}},
    {"a_fallback_may_fail", {"/BMC/E1001", "?+/BMC/E1002", "/BMC/A"}},
    {"b_plain_write", {"/BMC/MODE=$mode$", "/BMC/A"}},
    {"b_raw_request", {"/BMC/IPMI/RAW_COMMAND={data=$data$}"}},
    {"b_set_fails", {"/BMC/E1126={k=v}", "/BMC/A"}},
    {"b_comma_value", {"/BMC/UPDATE={name=$name$,other=1}"}},
    {"m_no_open", {"/BMC/UPDATE=k=v}"}},
    {"m_no_close", {"/BMC/UPDATE={k=v"}},
    {"m_no_equals", {"/BMC/UPDATE={k=v,flag}"}},
};
// Groups the rows by first letter, which the handler's per-letter index expects.
constexpr ActionCatalog::Catalog kSlots{
    kSlotRows, ActionCatalog::GroupByLetter(std::span<const ActionCatalog::ActionRow>(kSlotRows))};

TEST_F(ActionHandlerTest, SlotsRunInOrderWithTheRunningResult) {
  struct Case {
    const char* action;
    bool stopOnFailedRead;
    std::vector<std::string> calls;
    int32_t rc;
    bool shown;  // the screen is due once a read answered, failed or a request returned
  } cases[] = {
      {"a_fallback_runs", false, {"get /BMC/E1001", "get /BMC/A"}, 0, true},
      {"a_fallback_skipped", false, {"get /BMC/A"}, 0, true},
      {"a_last_code_wins", false, {"get /BMC/E1261", "get /BMC/E1001"}, 1001, true},
      {"a_tolerated_then_fallback", false, {"get /BMC/E1261"}, 0, false},
      {"a_stop_2049", false, {"get /BMC/E2049"}, 2049, false},
      {"a_missing_key", false, {"get /BMC/A"}, 0, true},
      {"a_stop_on_read", true, {"get /BMC/E1001"}, 1001, false},
      {"a_may_fail", true, {"get /BMC/E1001", "get /BMC/A"}, 0, true},
      {"a_fallback_may_fail", true, {"get /BMC/E1001"}, 1001, false},
      {"a_fallback_may_fail", false, {"get /BMC/E1001", "get /BMC/E1002", "get /BMC/A"}, 0, true},
      {"b_plain_write", false, {"set /BMC/MODE=OPERATIONAL", "get /BMC/A"}, 0, true},
      {"b_raw_request", false, {"getmap /BMC/IPMI/RAW_COMMAND"}, 0, true},
      {"b_set_fails", false, {"setmap /BMC/E1126"}, 1126, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    g_engine = Engine{};
    BEXMOND::g_stopOnFailedRead = c.stopOnFailedRead;
    // rc starts at 12345 so that a run which never sets it would show.
    int32_t rc = 12345;
    const std::string out = Run(
        {{"ActionName", c.action}, {"mode", "OPERATIONAL"}, {"data", "20 06 00 01"}}, kSlots, &rc);
    EXPECT_EQ(g_engine.calls, c.calls);
    EXPECT_EQ(rc, c.rc);
    // Test rows have no screen, so a due screen shows as the display catalog's complaint.
    EXPECT_EQ(out, c.shown ? "Action name not found in the diaplay table\n" : "");
  }
  // The last map call in the loop is b_set_fails' setmap, whose {k=v} must reach the engine even
  // though that write fails.
  EXPECT_EQ(g_engine.lastParams, (XParamMap{{"k", "v"}}));
}

// A write map needs an opening brace, a closing brace and an '=' in each pair. Each missing part
// prints its own message, returns -1, and never calls the update route.
TEST_F(ActionHandlerTest, MalformedWriteMapsAreTheHandlersOwnFailure) {
  struct Case {
    const char* action;
    const char* message;
  } cases[] = {
      {"m_no_open", "invalid entry in the data table, expected '{' character\n"},
      {"m_no_close", "invalid entry in the data table, expected '}' character\n"},
      {"m_no_equals",
       "invalid entry in the data table, expected '=' character for xSettings map formation\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    int32_t rc = 0;
    EXPECT_EQ(Run({{"ActionName", c.action}}, kSlots, &rc), c.message);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(g_updates, 0);
  }
}

TEST_F(ActionHandlerTest, ActionNameMissingOrUnknown) {
  int32_t rc = 0;
  // With no ActionName at all, the handler prints a message and returns -1.
  EXPECT_EQ(Run({}, kSlots, &rc), "Action Name not found in the Map\n");
  EXPECT_EQ(rc, -1);
  // An unknown name, a name in the wrong case, or an empty name returns 0 with nothing printed and
  // no engine call.
  for (const char* name : {"a_unknown", "A_FALLBACK_RUNS", "zzz", "_x", ""}) {
    EXPECT_EQ(Run({{"ActionName", name}}, kSlots, &rc), "") << name;
    EXPECT_EQ(rc, 0) << name;
  }
  EXPECT_TRUE(g_engine.calls.empty());
}

TEST_F(ActionHandlerTest, CommaInsideAValueStaysInOnePair) {
  int32_t rc = -1;
  // The value holds both a comma and an '='. The guard from placeholder filling keeps it in one
  // pair when the map is split at commas.
  Run({{"ActionName", "b_comma_value"}, {"name", "a,b=c"}}, kSlots, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(g_updateMap, (WriteMap{{"name", "a,b=c"}, {"other", "1"}}));
}

TEST_F(ActionHandlerTest, FileInventoryReadsTheImageAndShowsItsVersions) {
  int32_t rc = -1;
  const std::string out = Run({{"ActionName", "fw_hex_file_inventory"},
                               {"packagename", "img.hex"},
                               {"bootcode", "TRUE"},
                               {"opecode", "TRUE"},
                               {"pia", "TRUE"},
                               {"qvb3", "TRUE"}},
                              ActionCatalog::Bexmond(), &rc);
  EXPECT_EQ(rc, 0);
  // One read of the quoted file path serves every version line on the screen.
  EXPECT_EQ(g_engine.calls, std::vector<std::string>{"get /FILE/HEX/\"img.hex\""});
  EXPECT_EQ(out, Golden("screen_hex_inventory.txt"));
}

TEST_F(ActionHandlerTest, FailedFileReadShowsNoVersionsAndReturnsItsCode) {
  int32_t rc = -1;
  const std::string out = Run({{"ActionName", "fw_hex_file_inventory"}, {"packagename", "none.hex"}, {"bootcode", "TRUE"}},
                              ActionCatalog::Bexmond(), &rc);
  // The file module's 1171 becomes the action's return code.
  EXPECT_EQ(rc, 1171);
  const std::string golden = Golden("screen_hex_inventory.txt");
  // The header is everything in the golden screen before "Loading", so the failed read's screen
  // ends with its own Loading line.
  const std::string header = golden.substr(0, golden.find("Loading"));
  EXPECT_EQ(out, header + "Loading none.hex\n");
}

// File names the query must carry whole: one that would not fit, one with a quote (both fail
// the action before anything is sent), and one with a comma (sent as it is).
TEST_F(ActionHandlerTest, FileNameReachesTheEngineWholeOrNotAtAll) {
  // The prefix /FILE/HEX/" is 11 characters. With a 337-character name and the closing quote, the
  // query is 349 characters, while 338 makes 350. The deep path is longer still.
  const std::string deep = std::string(338, 'd') + "/fw.hex.new";
  const std::string tooLong =
      "A parameter is too long: the query it goes into would not fit, so nothing was sent.\n";
  const std::string quote = "A parameter holds '\"', which no query can carry, so nothing was sent.\n";
  struct Case {
    std::string name;
    int32_t rc;
    std::vector<std::string> calls;
    std::string message;
  } cases[] = {
      {deep, 1172, {}, tooLong},
      {"a\"b.hex", 1172, {}, quote},
      {"a,b.hex", 1171, {"get /FILE/HEX/\"a,b.hex\""}, ""},
      // The longest name that fits: the query fills the buffer but its NUL.
      {std::string(337, 'n'), 1171, {"get /FILE/HEX/\"" + std::string(337, 'n') + "\""}, ""},
      {std::string(338, 'n'), 1172, {}, tooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    g_engine = Engine{};
    int32_t rc = 0;
    const std::string out = Run({{"ActionName", "fw_hex_file_inventory"}, {"packagename", c.name}},
                                ActionCatalog::Bexmond(), &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(g_engine.calls, c.calls);
    if (c.message.empty()) {
      EXPECT_EQ(out.find("nothing was sent"), std::string::npos);
    } else {
      EXPECT_EQ(out, c.message);
    }
  }
}

TEST_F(ActionHandlerTest, UpdateActionShowsItsScreenThenSendsTheWriteMap) {
  int32_t rc = -1;
  const std::string out = Run({{"ActionName", "system_bmc_update"},
                               {"opecode", "TRUE"},
                               {"pia", "TRUE"},
                               {"non-interactive", "TRUE"},
                               {"secondary", ""},
                               {"packagename", "sample.hex"}},
                              ActionCatalog::Bexmond(), &rc);
  // The update action's write map lists every flag. Flags not in the packet are sent as "FALSE",
  // and packet values are passed as given, including the empty secondary.
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(g_updates, 1);
  const WriteMap expected = {
      {"bmc", "FALSE"},        {"update", "TRUE"},        {"packagename", "sample.hex"},
      {"binary", "FALSE"},     {"bootcode", "FALSE"},     {"opecode", "TRUE"},
      {"pia", "TRUE"},         {"qvb3", "FALSE"},         {"secondary", ""},
      {"nodownversion", "FALSE"}, {"errorlogging", "FALSE"}, {"restore", "FALSE"},
      {"fullrestore", "FALSE"}, {"non-interactive", "TRUE"}, {"kcs", "FALSE"},
      {"usb", "FALSE"},        {"noplatformcheck", "FALSE"},
  };
  EXPECT_EQ(g_updateMap, expected);
  // The screen is the header alone, shown once, before the write.
  const std::string golden = Golden("screen_hex_inventory.txt");
  EXPECT_EQ(out, golden.substr(0, golden.find("Loading")));
  // The update goes only through the route, so the fake modules see no read or write.
  EXPECT_TRUE(g_engine.calls.empty());
}

// Each case checks one key of the write map that another update action sends, or that the key is
// left out.
TEST_F(ActionHandlerTest, WriteMapsOfOtherUpdateActions) {
  struct Case {
    ActionPacket packet;
    const char* key;
    const char* value;  // nullptr: the key is left out
  } cases[] = {
      {{{"ActionName", "system_bmc_update_nocommand"}}, "packagename", nullptr},
      {{{"ActionName", "system_bmc_update_nocommand"}}, "update", "FALSE"},
      {{{"ActionName", "system_hsc_update"}, {"packagename", "h.hex"}}, "hsc", "FALSE"},
      {{{"ActionName", "system_me_update"}, {"me", "TRUE"}}, "me", "TRUE"},
      {{{"ActionName", "system_setdef"}}, "restorefwdefaults", "TRUE"},
      {{{"ActionName", "system_bmc_verify"}}, "verify", "TRUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packet.at("ActionName") + " " + c.key);
    int32_t rc = -1;
    g_updateMap.clear();
    Run(c.packet, ActionCatalog::Bexmond(), &rc);
    EXPECT_EQ(rc, 0);
    if (c.value) {
      ASSERT_EQ(g_updateMap.count(c.key), 1u);
      EXPECT_EQ(g_updateMap.at(c.key), c.value);
    } else {
      EXPECT_EQ(g_updateMap.count(c.key), 0u);
      // A non-empty map proves the route was reached, so the key is truly left out rather than the
      // map never being sent.
      EXPECT_FALSE(g_updateMap.empty());
    }
  }
}

}  // namespace
