/*
 * Tests how XDirectorImpl, reached through the System facade, routes queries to modules built by
 * injected factories for the BMC, the "dib" paths and files. FakeModule records each call in the
 * fixture's calls list and, unless silent, answers with one leaf holding its tag. Tests can
 * therefore read which module was reached and with what. The director is a singleton, so SetUp
 * installs all three factories and TearDown clears them. Failures arrive as ResultStatus, mostly
 * 1001 "Invalid Query" with the query as detail. The logger gets an executing, success or failure
 * line per call, with elapsed fake-clock time.
 */
#include "core/x_director.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/error_mgr.h"
#include "core/logger.h"
#include "core/system.h"
#include "platform/clock.h"
#include "temp_folder.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Renders params as "{k=v;...}" in map order, and an empty map as "{}", so recorded calls compare
// as plain strings.
std::string Describe(const XParamMap& params) {
  std::string text = "{";
  for (const auto& [k, v] : params) text += k + "=" + v + ";";
  return text + "}";
}

// Records every call as "<tag> <request> <path>..." and, unless silent, answers with one leaf
// keyed by the query whose value is the tag.
class FakeModule : public Common::XModule {
 public:
  // Keeps references to the fixture's calls, silent and during, so later changes to them take
  // effect on modules already built. The fixture must outlive every module.
  FakeModule(std::string tag, std::vector<std::string>& calls, const bool& silent,
             const std::function<void()>& during)
      : m_tag(std::move(tag)), m_calls(calls), m_silent(silent), m_during(during) {}

  void ProcessXQuery(const std::string& query, XAnswerMap& answer) override {
    Record("GET " + query);
    if (!m_silent) Common::AddLeaf(answer, query, m_tag);
  }
  void ProcessXQuery(const std::string& query, const XParamMap& params, XAnswerMap& answer,
                     int mode) override {
    Record("GETP " + query + " " + Describe(params) + " mode " + std::to_string(mode));
    if (!m_silent) Common::AddLeaf(answer, query, m_tag);
  }
  void SetXQuery(const std::string& query, const XParamMap& params) override {
    Record("SETMAP " + query + " " + Describe(params));
  }
  void SetXValue(const std::string& path, const std::string& value, bool perEntry) override {
    Record("SET " + path + "=" + value + (perEntry ? " each" : ""));
  }

 private:
  void Record(const std::string& call) {
    m_calls.push_back(m_tag + " " + call);
    // during runs after the call is recorded, so a throw from it looks like the module failing
    // after being asked.
    if (m_during) m_during();
  }
  std::string m_tag;
  std::vector<std::string>& m_calls;
  const bool& m_silent;
  const std::function<void()>& m_during;
};

class DirectorTest : public ::testing::Test {
 protected:
  void SetUp() override { director->SetModuleFactories(Factories(true, true, true)); }
  void TearDown() override { director->SetModuleFactories({}); }

  SDK::ModuleFactories Factories(bool bmc, bool dib, bool file) {
    SDK::ModuleFactories f;
    // Each factory call counts one built module, so tests can see how many modules a request made.
    auto make = [this](const char* tag) {
      return [this, tag](const std::string&) {
        ++built;
        return std::make_unique<FakeModule>(tag, calls, silent, during);
      };
    };
    if (bmc) f.bmc = make("bmc");
    if (dib) f.systemDib = make("dib");
    if (file) f.file = make("file");
    return f;
  }

  // Values of each answer node, keyed by path.
  static std::map<std::string, std::vector<std::string>> Values(const XAnswerMap& answer) {
    // Only node values are kept; other node data is not compared.
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [path, node] : answer) out[path] = node.values;
    return out;
  }

  // Returns the thrown ResultStatus. When nothing is thrown it records a test failure and returns
  // a default one, whose getval reads 0.
  template <typename F>
  static ResultStatus Failure(F call) {
    try {
      call();
    } catch (const ResultStatus& e) {
      return e;
    }
    ADD_FAILURE() << "no failure";
    return {};
  }

  SDK::XDirectorImpl* director = SDK::XDirectorImpl::CreateInstance();
  SDK::System system;
  std::vector<std::string> calls;
  bool silent = false;
  std::function<void()> during;
  int built = 0;
};

using Nodes = std::map<std::string, std::vector<std::string>>;

struct GetCase {
  const char* query;
  uint16_t error;
  std::vector<std::string> calls;
  Nodes answer;
};

TEST_F(DirectorTest, SingleGetRouting) {
  const Nodes roots{{"/", {"/BIOS", "/SMBIOS", "/Platform", "/BMC"}}};
  Nodes rootDump = roots;
  rootDump["/BMC"] = {"bmc"};
  // CONTROLLER[32] stays with bmc, while [20] and [C0] go to dib as GETP with mode 0.
  // "/ProductInfo" and "/@children" are answered by the director itself with no module call. "/"
  // lists the roots and adds the BMC dump, whose fake leaf "/BMC" holds "bmc".
  const GetCase cases[] = {
      {"/BMC/INFO", 0, {"bmc GET /BMC/INFO"}, {{"/BMC/INFO", {"bmc"}}}},
      {"/BMC/CONTROLLER[32]/MODE", 0, {"bmc GET /BMC/CONTROLLER[32]/MODE"},
       {{"/BMC/CONTROLLER[32]/MODE", {"bmc"}}}},
      {"/BMC/CONTROLLER[20]/INFO", 0, {"dib GETP /BMC/CONTROLLER[20]/INFO {} mode 0"},
       {{"/BMC/CONTROLLER[20]/INFO", {"dib"}}}},
      {"/BMC/CONTROLLER[C0]/INFO/BOOT_DIB", 0,
       {"dib GETP /BMC/CONTROLLER[C0]/INFO/BOOT_DIB {} mode 0"},
       {{"/BMC/CONTROLLER[C0]/INFO/BOOT_DIB", {"dib"}}}},
      // The alias to the BIOS is not taken on this utility's boards.
      {"/BMC/INFO/ME_BOOT_AREA_VERSION", 0, {"bmc GET /BMC/INFO/ME_BOOT_AREA_VERSION"},
       {{"/BMC/INFO/ME_BOOT_AREA_VERSION", {"bmc"}}}},
      {"/FILE/HEX/\"a/b.hex\"/BOOT_AREA_VERSION", 0,
       {"file GET /FILE/HEX/\"a/b.hex\"/BOOT_AREA_VERSION"},
       {{"/FILE/HEX/\"a/b.hex\"/BOOT_AREA_VERSION", {"file"}}}},
      // A quoted file name is one segment, whatever it holds.
      {"/FILE/HEX/\"/srv//fw.hex\"", 0, {"file GET /FILE/HEX/\"/srv//fw.hex\""},
       {{"/FILE/HEX/\"/srv//fw.hex\"", {"file"}}}},
      {"/ProductInfo", 0, {}, {{"/ProductName", {"Stonebrook 7.1 Build 14"}}}},
      {"/@children", 0, {}, roots},
      {"/", 0, {"bmc GET /BMC"}, rootDump},
      {"/ProductInfo/X", 1001, {}, {}},
      {"/Unknown", 1001, {}, {}},
      {"", 1001, {}, {}},
      {"/BMC//INFO", 1001, {}, {}},
      {"/BIOS/Setup", 1001, {}, {}},
      {"/SMBIOS/TYPE17[0]", 1001, {}, {}},
      {"/Platform/X", 1001, {}, {}},
      {"/FILE/SCF/\"a.scf\"", 1001, {}, {}},
  };
  for (const GetCase& c : cases) {
    SCOPED_TRACE(c.query);
    calls.clear();
    XAnswerMap answer;
    Common::AddLeaf(answer, "/stale", "x");  // the facade answers into an empty map
    if (c.error == 0) {
      system.Get(c.query, answer);
      // An answer equal to the case's nodes means the stale entry was dropped.
      EXPECT_EQ(Values(answer), c.answer);
    } else {
      // Every routing failure gives 1001 with "Invalid Query" and the full query as detail. The
      // empty calls show no module was asked, as with the empty segment in "/BMC//INFO".
      const ResultStatus e = Failure([&] { system.Get(c.query, answer); });
      EXPECT_EQ(e.getval(), c.error);
      EXPECT_EQ(e.Get()[0].message, "Invalid Query");
      EXPECT_EQ(e.Get()[0].detail, c.query);
    }
    EXPECT_EQ(calls, c.calls);
  }
}

// The whole tree: a root whose module cannot answer for itself leaves the others' answers.
TEST_F(DirectorTest, WholeTreeKeepsWhatTheRootsThatAnswerGave) {
  // Throwing only on the BMC dump makes that root fail while the root list still stands.
  during = [this] {
    if (calls.back() == "bmc GET /BMC") throw ResultStatus(1001, "Invalid Query", "/BMC", 0);
  };
  XAnswerMap answer;
  system.Get("/", answer);
  EXPECT_EQ(Values(answer), (Nodes{{"/", {"/BIOS", "/SMBIOS", "/Platform", "/BMC"}}}));
  EXPECT_EQ(calls, std::vector<std::string>{"bmc GET /BMC"});
}

TEST_F(DirectorTest, UnknownRootIsARoutingFailure) {
  // An unknown root fails with command 2. GetComponentID reports the root segment and writes its
  // number into component.
  const ResultStatus e = Failure([&] { XAnswerMap a; director->ProcessXQuery("/Nope/X", a); });
  EXPECT_EQ(e.Get()[0].command, 2);
  int32_t component = -1;
  EXPECT_EQ(director->GetComponentID("/FILE/INI/x", component).First(), "FILE");
  EXPECT_EQ(component, 15);
}

TEST_F(DirectorTest, NoAnswerOrNoModuleIsInvalidQuery) {
  silent = true;
  // Each module is asked but adds nothing, and an empty answer becomes 1001 with the query as
  // detail.
  for (const char* query : {"/BMC/INFO", "/FILE/HEX/\"a.hex\"", "/BMC/CONTROLLER[20]/INFO"}) {
    XAnswerMap answer;
    const ResultStatus e = Failure([&] { system.Get(query, answer); });
    EXPECT_EQ(e.getval(), 1001) << query;
    EXPECT_EQ(e.Get()[0].detail, query);
  }
  EXPECT_EQ(calls.size(), 3u);  // each module was asked and answered nothing

  silent = false;
  calls.clear();
  // Without factories nothing is built, so the same queries fail with 1001 before any call.
  director->SetModuleFactories(Factories(false, false, false));
  for (const char* query : {"/BMC/INFO", "/FILE/HEX/\"a.hex\"", "/BMC/CONTROLLER[20]/INFO"}) {
    XAnswerMap answer;
    EXPECT_EQ(Failure([&] { system.Get(query, answer); }).getval(), 1001) << query;
  }
  // Without a BMC module the root dump lists the roots only.
  XAnswerMap answer;
  system.Get("/", answer);
  EXPECT_THAT(Values(answer), ElementsAre(std::make_pair(
                                  "/", std::vector<std::string>{"/BIOS", "/SMBIOS", "/Platform", "/BMC"})));
  EXPECT_TRUE(calls.empty());
}

TEST_F(DirectorTest, ModuleFailurePassesThroughUnchanged) {
  during = [] {
    ResultStatus e(1089, "Invalid Data.", "/BMC/INFO", 1);
    RStatus inner;
    inner.code = 1026;
    e.Insert(inner);
    throw e;
  };
  XAnswerMap answer;
  // The module's two-record status reaches the caller as it was thrown, not rewrapped as 1001.
  const ResultStatus e = Failure([&] { system.Get("/BMC/INFO", answer); });
  ASSERT_EQ(e.Get().size(), 2u);
  EXPECT_EQ(e.getval(), 1089);
  EXPECT_EQ(e.Get()[1].code, 1026);
}

TEST_F(DirectorTest, GetWithParametersAcceptsBmcOnlyAndStopsAtFirstFailure) {
  XAnswerMap answer;
  // The map is ordered by key, so "/BMC/CONTROLLER[22]/INFO" goes out before "/BMC/INFO". Each
  // entry goes as GETP with its params and mode 0, and [22] goes to dib.
  system.Get(XQueryMap{{"/BMC/INFO", {}},
                       {"/BMC/CONTROLLER[22]/INFO", {{"FNAME", "a.hex"}, {"ISBINFILE", "FALSE"}}}},
             answer);
  EXPECT_THAT(calls,
              ElementsAre("dib GETP /BMC/CONTROLLER[22]/INFO {FNAME=a.hex;ISBINFILE=FALSE;} mode 0",
                          "bmc GETP /BMC/INFO {} mode 0"));
  EXPECT_EQ(answer.size(), 2u);

  calls.clear();
  const ResultStatus e = Failure([&] {
    // In key order "/BMC/A" is sent first. The file path then fails as 1001 with its own detail,
    // and "/Platform/X" is never reached.
    system.Get(XQueryMap{{"/BMC/A", {}}, {"/FILE/HEX/\"a.hex\"", {}}, {"/Platform/X", {}}}, answer);
  });
  EXPECT_EQ(e.getval(), 1001);
  EXPECT_EQ(e.Get()[0].detail, "/FILE/HEX/\"a.hex\"");
  EXPECT_THAT(calls, ElementsAre("bmc GETP /BMC/A {} mode 0"));
}

TEST_F(DirectorTest, SetMapAppliesEntriesInOrderUntilOneFails) {
  struct Case {
    XQueryMap queries;
    uint16_t error;
    const char* detail;
    std::vector<std::string> calls;
  };
  // Entries are applied in key order. At the first entry whose root cannot take a map, the failure
  // carries that entry as detail and later entries are skipped. "/Zed" sorts after "/BMC", so
  // /BMC/A is applied first.
  const Case cases[] = {
      {{{"/BMC/FIRMWARE/XFERMODE", {{"VALUE", "EXIT"}}}}, 0, "",
       {"bmc SETMAP /BMC/FIRMWARE/XFERMODE {VALUE=EXIT;}"}},
      {{{"/BMC/A", {{"k", "v"}}}, {"/Zed/B", {}}}, 1001, "/Zed/B", {"bmc SETMAP /BMC/A {k=v;}"}},
      {{{"/BMC/A", {}}, {"/BIOS/B", {}}}, 1001, "/BIOS/B", {}},  // "/BIOS" sorts first
      {{{"/BMC/A", {}}, {"/FILE/B", {}}}, 1001, "/FILE/B", {"bmc SETMAP /BMC/A {}"}},
  };
  for (const Case& c : cases) {
    calls.clear();
    if (c.error == 0) {
      system.Set(c.queries);
    } else {
      const ResultStatus e = Failure([&] { system.Set(c.queries); });
      EXPECT_EQ(e.getval(), c.error);
      EXPECT_EQ(e.Get()[0].detail, c.detail);
    }
    EXPECT_EQ(calls, c.calls) << c.detail;
  }
}

TEST_F(DirectorTest, SetUsesOneBmcModuleForAllEntries) {
  // /BMC/A is applied before /BMC/B despite insertion order, each with perEntry true, through one
  // module built once.
  system.Set(XSetMap{{"/BMC/B", "2"}, {"/BMC/A", "1"}});
  EXPECT_THAT(calls, ElementsAre("bmc SET /BMC/A=1 each", "bmc SET /BMC/B=2 each"));
  EXPECT_EQ(built, 1);

  calls.clear();
  // "/FILE/X" fails after "/BMC/A" was applied, and no further call undoes it.
  EXPECT_EQ(Failure([&] { system.Set(XSetMap{{"/BMC/A", "1"}, {"/FILE/X", "2"}}); }).getval(), 1001);
  EXPECT_THAT(calls, ElementsAre("bmc SET /BMC/A=1 each"));

  // BIOS entries are gathered for one BIOS call after the loop; there is no BIOS module here.
  calls.clear();
  // The BMC entry is applied first even though "/BIOS/X" sorts first, and the failure names the
  // BIOS entry.
  const ResultStatus e = Failure([&] { system.Set(XSetMap{{"/BIOS/X", "1"}, {"/BMC/A", "1"}}); });
  EXPECT_EQ(e.getval(), 1001);
  EXPECT_EQ(e.Get()[0].detail, "/BIOS/X");
  EXPECT_THAT(calls, ElementsAre("bmc SET /BMC/A=1 each"));
}

TEST_F(DirectorTest, LogsExecutingSuccessAndFailureWithElapsedTime) {
  TempFolder folder;
  LOGGER::Logger& log = *LOGGER::Logger::CreateInstance();
  log.SetFolder(folder.path());
  log.enabled = 1;
  Platform::FakeClock clock;
  Platform::ScopedClock useClock(clock);
  // Each module call advances the clock by 7 ms. Elapsed time is therefore 7 for a call that
  // reached a module and 0 for "/Zed", which fails at routing.
  during = [&] { clock.Advance(7); };

  system.Set(XSetMap{{"/BMC/A", "1"}});
  // SETMAP logs per entry: /BMC/M executes and succeeds, while /Zed gets only a failure line, with
  // no executing line.
  Failure([&] { system.Set(XQueryMap{{"/BMC/M", {}}, {"/Zed", {}}}); });
  silent = true;
  Failure([&] { XAnswerMap a; system.Get("/BMC/INFO", a); });
  log.enabled = 0;
  // With logging off this set writes nothing, which is why the expected list ends at the GET
  // failure.
  system.Set(XSetMap{{"/BMC/Quiet", "1"}});

  std::vector<std::string> messages;
  for (const auto& line : ReadLines(log.CurrentFileName())) {
    // Keeps the text after the last "] ", dropping the stamp, pid and tid prefixes.
    messages.push_back(line.substr(line.rfind("] ") + 2));
  }
  EXPECT_THAT(messages, ElementsAre("Executing SET: /BMC/A with 1 on localhost",
                                    "Success SET: /BMC/A with 1 on localhost, 7 msec",
                                    "Executing SETMAP: /BMC/M on localhost",
                                    "Success SETMAP: /BMC/M on localhost, 7 msec",
                                    "Failure SETMAP: /Zed on localhost, 0 msec",
                                    "Executing GET: /BMC/INFO on localhost",
                                    "Failure GET: /BMC/INFO on localhost, 7 msec"));
  log.SetFolder("");
}

}  // namespace
