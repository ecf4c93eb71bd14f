// bexmond-query as a program beside bexmond, both against the same virtual BMC process: the JSON
// holds what bexmond's screens show, and fails as bexmond fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/update_lock.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using TestSupport::ProgramRun;

// BEXMOND_SOURCE_DIR is a compile-time definition, so both samples are read in place from the
// source tree. kOld is loaded into the virtual BMC as running firmware, and kNew is the image
// compared against it.
const std::string kSource = BEXMOND_SOURCE_DIR;
const std::string kOld = kSource + "/samples/bmc_sample.hex";
const std::string kNew = kSource + "/samples/bmc_sample_newer.hex";

// Screen labels of bexmond's inventories, by area.
const std::map<std::string, std::string> kScreenLabels = {
    {"Boot Block \t", "boot"}, {"Op Code \t", "opcode"},                       // controllers
    {"Boot Block\t", "boot"},  {"Op code \t", "opcode"}, {"PIA \t\t", "pia"},  // an image file
    {"QVB3 \t\t", "qvb3"}};

// The versions a screen shows, by area.
std::map<std::string, std::string> ScreenVersions(const std::string& out) {
  // The result maps an area name to the text after its label. With no labelled line, the map is
  // empty.
  std::map<std::string, std::string> versions;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    for (const auto& [label, area] : kScreenLabels) {
      // The label includes its tabs, so the rest of the line is the version with no trimming. A
      // later matching line overwrites an earlier one for the same area.
      if (line.starts_with(label)) versions[area] = line.substr(label.size());
    }
  }
  return versions;
}

// Brings a JSON versions object into the same area-to-text shape as ScreenVersions. With
// screenAreasOnly, only boot and opcode are kept, because those are all a controller screen
// prints. A null version becomes "(null)" so that it shows up in a mismatch.
std::map<std::string, std::string> JsonVersions(const json& versions, bool screenAreasOnly) {
  std::map<std::string, std::string> result;
  for (const auto& [area, version] : versions.items()) {
    if (screenAreasOnly && area != "boot" && area != "opcode") continue;
    result[area] = version.is_null() ? "(null)" : version.get<std::string>();
  }
  return result;
}

// The text of bexmond's "Error <text>" line.
std::string ErrorLine(const std::string& out) {
  std::istringstream lines(out);
  std::string text;
  for (std::string line; std::getline(lines, line);) {
    // Keeps the last line starting with "Error ", and substr(6) drops exactly that six-character
    // prefix. If there is no such line, the result is empty.
    if (line.starts_with("Error ")) text = line.substr(6);
  }
  return text;
}

// A parse failure is recorded as a test failure instead of propagating the exception. An empty
// object is returned so the caller keeps running.
json Parse(const ProgramRun& run) {
  try {
    return json::parse(run.out);
  } catch (const json::exception& e) {
    ADD_FAILURE() << "not JSON (" << e.what() << "):\n" << run.out;
    return json::object();
  }
}

class QueryEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from an empty directory under the working directory, so state files and the
    // transcript from an earlier test cannot carry over.
    m_dir = fs::current_path() / "query";
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "state");
  }
  // Puts the virtual BMC's state directory and transcript file ahead of the test's own arguments.
  // Controller state and the recorded exchanges land under m_dir.
  std::vector<std::string> WithState(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--state", (m_dir / "state").string(), "--transcript",
                               (m_dir / "transcript.txt").string()});
    return args;
  }
  // bexmond and bexmond-query get the same endpoint and timeout through the environment and run
  // with m_dir as given. m_timeoutMs is read at each call, so a change in a test applies to the
  // next run.
  TestSupport::ProgramOptions Options(const std::string& endpoint) const {
    return {{"BEXMOND_IPMI=" + endpoint, "BEXMOND_IPMI_TIMEOUT_MS=" + std::to_string(m_timeoutMs)},
            "",
            m_dir.string()};
  }
  ProgramRun Bexmond(const std::string& endpoint, const std::string& args) const {
    return TestSupport::RunBexmond(args, Options(endpoint));
  }
  // bexmond-query is run by its build path with the argument list as given. Bexmond, by contrast,
  // takes one argument string.
  ProgramRun Query(const std::string& endpoint, std::vector<std::string> args) const {
    args.insert(args.begin(), TestSupport::BuildPath("bexmond-query"));
    return TestSupport::RunProgram(args, Options(endpoint));
  }
  std::string Transcript() const {
    std::ifstream in(m_dir / "transcript.txt");
    // Reads the whole transcript. A missing file gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path m_dir;
  // Long enough for a virtual BMC on a loaded machine; short only where no answer is the case.
  int m_timeoutMs = 5000;
};

TEST_F(QueryEndToEndTest, InventoryHoldsWhatBexmondsScreensShow) {
  // Addresses 20 and 28 load the old sample and the other three are given blank. The query
  // compares against kNew, so running and image versions can differ.
  TestSupport::VirtualBmcProcess bmc(
      WithState({"20=" + kOld, "C0=blank", "2C=blank", "22=blank", "28=" + kOld}));
  ASSERT_TRUE(bmc.running());
  const ProgramRun query = Query(bmc.endpoint(), {"--inventory", kNew});
  ASSERT_EQ(query.status, 0) << query.out;
  const json document = Parse(query);

  // Each controller as its own bexmond inventory shows it.
  const std::map<std::string, std::string> commands = {{"BMC", "-i"},
                                                       {"HSC", "-i -address=c0"},
                                                       {"ME", "-i -address=2c"},
                                                       {"LCP", "-i -address=22"}};
  // The document must list exactly as many controllers as commands has. Each name must also be a
  // key there, since at() throws otherwise.
  ASSERT_EQ(document["controllers"].size(), commands.size());
  for (const json& controller : document["controllers"]) {
    const std::string name = controller["name"];
    SCOPED_TRACE(name);
    // bexmond reads the same endpoint as the query did, so both report the same virtual state.
    const ProgramRun screen = Bexmond(bmc.endpoint(), commands.at(name));
    ASSERT_EQ(screen.status, 0) << screen.out;
    EXPECT_TRUE(controller["present"]);
    EXPECT_FALSE(controller.contains("error"));
    // Only boot and opcode are compared, because a controller screen shows only those. PIA and
    // QVB3 are checked separately below.
    EXPECT_EQ(JsonVersions(controller["versions"], true), ScreenVersions(screen.out));
  }
  // Beyond the BMC's screen: its PIA, and the add-in module's version as the QVB3 area.
  const json& bmcVersions = document["controllers"][0]["versions"];
  EXPECT_EQ(bmcVersions["pia"], "02.07");
  EXPECT_EQ(bmcVersions["qvb3"], "01.15");

  // The image as bexmond's file inventory shows it.
  const ProgramRun file = Bexmond(bmc.endpoint(), "-i " + kNew);
  ASSERT_EQ(file.status, 0) << file.out;
  EXPECT_EQ(document["image"]["target"], "0x20");
  // Here every image area is compared, because the file screen lists boot, opcode, PIA and QVB3.
  EXPECT_EQ(JsonVersions(document["image"]["versions"], false), ScreenVersions(file.out));

  // Against the BMC, every area differs but the boot block.
  EXPECT_EQ(document["differing_areas"], json({"opcode", "pia", "qvb3"}));
  EXPECT_EQ(
      document["areas"][1],
      json({{"area", "opcode"}, {"running", "01.15"}, {"image", "01.16.4802"}, {"differs", true}}));
  // Reading never put a controller into transfer mode.
  EXPECT_EQ(Transcript().find("netfn=08 cmd=00"), std::string::npos);
}

// A controller that does not answer is listed as absent, with the error its bexmond inventory
// ends with; the inventory itself succeeds.
TEST_F(QueryEndToEndTest, AbsentControllersCarryBexmondsError) {
  // Only address 20 is given firmware, so the other controllers do not answer.
  TestSupport::VirtualBmcProcess bmc(WithState({"20=" + kOld}));
  ASSERT_TRUE(bmc.running());
  const ProgramRun query = Query(bmc.endpoint(), {"--inventory"});
  ASSERT_EQ(query.status, 0) << query.out;
  const json document = Parse(query);
  // Without an image argument, the document has neither image nor differing_areas.
  EXPECT_FALSE(document.contains("image"));
  EXPECT_FALSE(document.contains("differing_areas"));
  const std::map<std::string, std::string> commands = {
      {"HSC", "-i -address=c0"}, {"ME", "-i -address=2c"}, {"LCP", "-i -address=22"}};
  for (const json& controller : document["controllers"]) {
    if (controller["name"] == "BMC") {
      EXPECT_FALSE(controller["versions"].contains("qvb3"));  // no add-in module
      continue;
    }
    SCOPED_TRACE(controller["name"].get<std::string>());
    const ProgramRun screen = Bexmond(bmc.endpoint(), commands.at(controller["name"]));
    // bexmond fails for the same controller. Its exit status and its last Error line must be
    // exactly what the JSON entry carries.
    ASSERT_NE(screen.status, 0) << screen.out;
    EXPECT_FALSE(controller["present"]);
    EXPECT_FALSE(controller.contains("versions"));
    EXPECT_EQ(controller["error"]["text"], ErrorLine(screen.out));
    EXPECT_EQ(controller["error"]["exit_status"], screen.status);
  }
}

TEST_F(QueryEndToEndTest, FailuresGiveBexmondsCodeTextAndExitStatus) {
  // Adds one fault rule for each request number from 1 to 256, so the action hits every matching
  // request in a run, not just the first.
  auto always = [](const std::string& action) {
    std::vector<std::string> rules;
    for (int n = 1; n <= 256; ++n) {
      rules.push_back("--fault");
      rules.push_back("nth " + std::to_string(n) + " 06 01 " + action);
    }
    return rules;
  };
  struct Case {
    const char* what;
    std::vector<std::string> bmc;  // virtual BMC arguments; empty: the endpoint below
    const char* endpoint;
    std::string bexmondArgs;
    std::vector<std::string> queryArgs;
    int code;
    // Why, where the program knows more than the code says: bexmond's line on standard error
    // ("Reason: ...") and the error's detail.
    const char* reason = nullptr;
  };
  // The file name exists nowhere. In the "missing image" case, the expected code is the file's
  // 1136, not the 1274 that the unreachable endpoint gives alone.
  const std::string missing = "missing.hex";
  const Case cases[] = {
      {"no link", {}, "/nonexistent/ipmi0", "-i", {"--inventory"}, 1274,
       "cannot open /nonexistent/ipmi0: No such file or directory"},
      {"BMC does not answer", always("noanswer"), nullptr, "-i", {"--inventory"}, 1026},
      {"BMC answers short", always("short 1"), nullptr, "-i", {"--inventory", kNew}, 1238},
      {"BMC refuses Get Device ID", always("cc C1"), nullptr, "-i", {"--inventory"}, 2002},
      {"missing image", {}, "/nonexistent/ipmi0", "-i " + missing, {"--inventory", missing}, 1136},
      {"missing file",
       {},
       "/nonexistent/ipmi0",
       "-i " + missing,
       {"/FILE/HEX/\"" + missing + "\""},
       1136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the no-answer case drops the timeout to 100 ms, so the many unanswered requests end
    // quickly.
    m_timeoutMs = std::string(c.what) == "BMC does not answer" ? 100 : 5000;
    std::vector<std::string> bmcArgs = c.bmc;
    // Address 20 always gets the old sample, placed after any fault rules.
    bmcArgs.push_back("20=" + kOld);
    std::unique_ptr<TestSupport::VirtualBmcProcess> bmc;
    std::string endpoint = c.endpoint ? c.endpoint : "";
    // A case with a fixed endpoint starts no virtual BMC, and bmc stays null.
    if (!c.endpoint) {
      bmc = std::make_unique<TestSupport::VirtualBmcProcess>(bmcArgs);
      ASSERT_TRUE(bmc->running());
      endpoint = bmc->endpoint();
    }
    const ProgramRun screen = Bexmond(endpoint, c.bexmondArgs);
    const ProgramRun query = Query(endpoint, c.queryArgs);
    const json document = Parse(query);
    ASSERT_TRUE(document.contains("error")) << query.out;
    // On failure, the document holds the single key error.
    EXPECT_EQ(document.size(), 1u) << query.out;  // nothing but the error
    EXPECT_EQ(document["error"]["code"], c.code);
    EXPECT_EQ(document["error"]["text"], ErrorLine(screen.out)) << screen.out;
    EXPECT_EQ(document["error"]["exit_status"], screen.status);
    // The query must exit with bexmond's own status for the same failure.
    EXPECT_EQ(query.status, screen.status);
    if (c.reason) {
      // The detail puts the failing step in front of the reason. bexmond prints the bare reason on
      // standard error, followed by a newline.
      EXPECT_EQ(document["error"]["detail"], "the BMC's inventory failed: " + std::string(c.reason)) << query.out;
      EXPECT_EQ(screen.err, "Reason: " + std::string(c.reason) + "\n");
    }
  }
}

TEST_F(QueryEndToEndTest, QueryPathsGiveTheirAnswerMapsAndNeverEnterTransferMode) {
  TestSupport::VirtualBmcProcess bmc(WithState({"20=" + kOld}));
  ASSERT_TRUE(bmc.running());
  // The file query's top-level key is the path with the quoted sample path inside it. Its answer
  // map is keyed by full paths below it.
  const std::string file = "/FILE/HEX/\"" + kOld + "\"";
  const ProgramRun run = Query(bmc.endpoint(), {"/BMC/INFO", file, "/BMC/CONTROLLER[32]/MODE"});
  ASSERT_EQ(run.status, 0) << run.out;
  const json document = Parse(run);
  // One top-level entry per query path.
  ASSERT_EQ(document.size(), 3u);
  EXPECT_EQ(document["/BMC/INFO"]["/BMC/INFO/VERSION"],
            json({{"kind", "leaf"}, {"values", {"01.15"}}, {"attributes", json::object()}}));
  EXPECT_EQ(document["/BMC/INFO"]["/BMC/INFO"]["kind"], "container");
  EXPECT_EQ(document[file][file + "/OP_AREA_VERSION"]["values"][0], "01.15.4711");
  EXPECT_EQ(document["/BMC/CONTROLLER[32]/MODE"]["/BMC/CONTROLLER[32]/MODE"]["values"][0],
            "OPERATIONAL");

  // The controller DIB query puts its controller into transfer mode: refused before it is sent.
  const size_t exchanges = Transcript().size();
  const ProgramRun refused = Query(bmc.endpoint(), {"/BMC/INFO", "/BMC/CONTROLLER[20]/INFO"});
  // The refusal comes only after /BMC/INFO was read, so paths are checked one at a time as they
  // are reached. The error exits 1 and names the refused path under query.
  EXPECT_EQ(refused.status, 1) << refused.out;
  const json error = Parse(refused);
  EXPECT_EQ(error["error"]["code"], 1172);
  EXPECT_EQ(error["error"]["text"], "Invalid Parameters.");
  EXPECT_EQ(error["error"]["query"], "/BMC/CONTROLLER[20]/INFO");
  EXPECT_GT(Transcript().size(), exchanges);  // /BMC/INFO was read
  EXPECT_EQ(Transcript().find("netfn=08 cmd=00"), std::string::npos);
}

TEST_F(QueryEndToEndTest, BmcFoundInTransferModeIsBroughtBackAsBexmondDoes) {
  {
    // A first run creates the state files. The scope ends that process before its state file is
    // overwritten.
    TestSupport::VirtualBmcProcess bmc(WithState({"20=" + kOld}));
    ASSERT_TRUE(bmc.running());
  }
  // Left in transfer mode with its panel locked, by an update that still runs, then is killed.
  std::ofstream(m_dir / "state" / "20.state") << "transfer=1 update=0 panel=0F segment=0\n";
  TestSupport::VirtualBmcProcess bmc(WithState({"20=" + kOld}));
  ASSERT_TRUE(bmc.running());
  {
    // While this process holds the update lock, the query exits 16 with code 2046 and sends
    // nothing, so the transcript stays empty. The lock is released when the scope ends.
    Platform::UpdateLock update;
    ASSERT_TRUE(update.Acquire(0));
    const ProgramRun busy = Query(bmc.endpoint(), {"--inventory"});
    EXPECT_EQ(busy.status, 16) << busy.out;
    EXPECT_EQ(Parse(busy)["error"]["code"], 2046) << busy.out;
    EXPECT_EQ(Transcript(), "");
  }
  const json first = Parse(Query(bmc.endpoint(), {"--inventory"}));
  // The first inventory reports that it found the BMC in transfer mode, and the state file then
  // shows transfer off and panel 00.
  EXPECT_EQ(first["controllers"][0]["found_in_transfer_mode"], true) << first.dump();
  std::ifstream state(m_dir / "state" / "20.state");
  std::string line;
  std::getline(state, line);
  // Only the prefix is checked; the rest of the state line is not.
  EXPECT_TRUE(line.starts_with("transfer=0 update=0 panel=00 ")) << line;
  EXPECT_EQ(first["controllers"][0]["versions"]["opcode"], "01.15");
  const json again = Parse(Query(bmc.endpoint(), {"--inventory"}));
  // A second inventory no longer finds transfer mode, so the recovery held in the BMC's state.
  EXPECT_EQ(again["controllers"][0]["found_in_transfer_mode"], false) << again.dump();
}

}  // namespace
