#include "shell/interface_layer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/result_status.h"
#include "core/x_director.h"

namespace {

// What the fake engine saw. Queries or paths that contain "FAIL<code>" throw that code; "EMPTY"
// throws a status that carries no record.
struct Seen {
  std::vector<std::string> gets;
  XParamMap lastParams;
  std::vector<std::string> setValues;  // "path=value"
  std::vector<std::string> setMaps;    // paths of SETMAP entries
};
Seen g_seen;

void MaybeThrow(const std::string& text) {
  if (text.find("EMPTY") != std::string::npos) throw ResultStatus();
  const size_t at = text.find("FAIL");
  if (at != std::string::npos) {
    throw ResultStatus(static_cast<uint16_t>(std::stoi(text.substr(at + 4))), "fail", text, 0);
  }
}

class FakeModule : public Common::XModule {
 public:
  void ProcessXQuery(const std::string& query, XAnswerMap& answer) override {
    g_seen.gets.push_back(query);
    MaybeThrow(query);
    Common::AddLeaf(answer, query + "/VERSION", "1.2");
  }
  void ProcessXQuery(const std::string& query, const XParamMap& params, XAnswerMap& answer,
                     int) override {
    g_seen.gets.push_back(query);
    g_seen.lastParams = params;
    MaybeThrow(query);
    Common::AddLeaf(answer, query, "raw");
  }
  void SetXQuery(const std::string& query, const XParamMap& params) override {
    g_seen.setMaps.push_back(query);
    g_seen.lastParams = params;
    MaybeThrow(query);
  }
  void SetXValue(const std::string& path, const std::string& value, bool) override {
    g_seen.setValues.push_back(path + "=" + value);
    MaybeThrow(path + value);
  }
};

class InterfaceLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = Seen{};
    SDK::ModuleFactories f;
    f.bmc = [](const std::string&) { return std::make_unique<FakeModule>(); };
    SDK::XDirectorImpl::CreateInstance()->SetModuleFactories(std::move(f));
  }
  void TearDown() override { SDK::XDirectorImpl::CreateInstance()->SetModuleFactories({}); }
};

TEST_F(InterfaceLayerTest, GetTurnsEngineFailuresIntoCodes) {
  struct Case {
    const char* query;
    int32_t code;
  } cases[] = {
      {"/BMC/INFO", 0},
      {"/BMC/INFO/FAIL1001", 1001},
      {"/BMC/FAIL2049", 2049},
      {"/NOROOT/INFO", 1001},   // the director knows no such root
      {"/BMC/EMPTY", -1},       // a failure without a code must not read as success
      {nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query ? c.query : "(null)");
    InterfaceLayer layer;
    XAnswerMap answer;
    EXPECT_EQ(layer.Get(c.query, answer), c.code);
    if (c.code == 0) {
      ASSERT_EQ(answer.count(std::string(c.query) + "/VERSION"), 1u);
      EXPECT_EQ(answer.at(std::string(c.query) + "/VERSION").values.front(), "1.2");
    }
  }
}

TEST_F(InterfaceLayerTest, SetWritesSetMapsWithoutPathAndQueryMapsWithOne) {
  InterfaceLayer layer;
  EXPECT_EQ(layer.Set({{"/BMC/CONTROLLER[32]/MODE", "OPERATIONAL"}}), 0);
  EXPECT_EQ(g_seen.setValues, std::vector<std::string>{"/BMC/CONTROLLER[32]/MODE=OPERATIONAL"});
  EXPECT_TRUE(g_seen.setMaps.empty());

  EXPECT_EQ(layer.Set({{"a", "1"}, {"b", "x,y"}}, "/BMC/FIRMWARE/SETTINGS"), 0);
  EXPECT_EQ(g_seen.setMaps, std::vector<std::string>{"/BMC/FIRMWARE/SETTINGS"});
  EXPECT_EQ(g_seen.lastParams, (XParamMap{{"a", "1"}, {"b", "x,y"}}));

  EXPECT_EQ(layer.Set({{"/BMC/MODE", "FAIL1126"}}), 1126);
  EXPECT_EQ(layer.Set({{"k", "v"}}, "/BMC/FAIL1220"), 1220);
  EXPECT_EQ(layer.Set({{"k", "v"}}, "/FILE/X"), 1001);  // SETMAP takes BMC paths only
}

TEST_F(InterfaceLayerTest, GetMapSendsTheWriteMapAsParameters) {
  InterfaceLayer layer;
  XAnswerMap answer;
  EXPECT_EQ(layer.GetMap("/BMC/IPMI/RAW_COMMAND", {{"data", "20 06 00 01"}}, answer), 0);
  EXPECT_EQ(g_seen.lastParams, (XParamMap{{"data", "20 06 00 01"}}));
  EXPECT_EQ(answer.at("/BMC/IPMI/RAW_COMMAND").values.front(), "raw");
  EXPECT_EQ(layer.GetMap("/BMC/IPMI/FAIL1261", {}, answer), 1261);
  EXPECT_EQ(layer.GetMap(nullptr, {}, answer), -1);
}

// The update front end a route table can name; records what it was handed.
struct FrontEndCall {
  SDK::System* system = nullptr;
  WriteMap map;
  int calls = 0;
};
FrontEndCall g_call;

int32_t RecordingFrontEnd(SDK::System& system, const WriteMap& map) {
  g_call.system = &system;
  g_call.map = map;
  ++g_call.calls;
  return 1126;
}

TEST_F(InterfaceLayerTest, UpdatePathsGoToTheirFrontEndByExactPath) {
  static constexpr InterfaceLayer::UpdateRoute routes[] = {
      {"/BMC/UPDATE", &RecordingFrontEnd},
      {"/BMC/VERIFY", nullptr},
  };
  struct Case {
    const char* path;
    int32_t code;
    int calls;
  } cases[] = {
      {"/BMC/UPDATE", 1126, 1},
      {"/BMC/VERIFY", -1, 0},    // route without a linked front end
      {"/HSC/UPDATE", -1, 0},
      {"/LCP/UPDATE", -1, 0},
      {"/SDR/UPDATE", -1, 0},    // update paths of other front ends are not carried
      {"/BMC/UPDATE/X", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    g_call = FrontEndCall{};
    g_seen = Seen{};
    InterfaceLayer layer(routes);
    EXPECT_EQ(layer.Set({{"update", "TRUE"}}, c.path), c.code);
    EXPECT_EQ(g_call.calls, c.calls);
    if (c.calls) {
      EXPECT_EQ(g_call.system, &layer.System());
      EXPECT_EQ(g_call.map, (WriteMap{{"update", "TRUE"}}));
    }
    EXPECT_TRUE(g_seen.setMaps.empty());  // never written to the engine as settings
  }
}

// Every update path of the catalog reaches the update front end, which refuses a
// non-interactive run without a file name (1172) before anything else.
TEST_F(InterfaceLayerTest, DefaultRoutesTakeEveryUpdatePathToTheFrontEnd) {
  InterfaceLayer layer;
  for (const char* path : {"/BMC/UPDATE", "/BMC/VERIFY", "/HSC/UPDATE", "/LCP/UPDATE"}) {
    EXPECT_EQ(layer.Set({{"non-interactive", "TRUE"}}, path), 1172) << path;
  }
}

}  // namespace
