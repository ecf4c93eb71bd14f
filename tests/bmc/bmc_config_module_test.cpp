// The BMC configuration module: loading, per-query symbol restore, results and failures, and
// its place behind the director.
#include "modules/bmc/bmc_config_module.h"

#include <gtest/gtest.h>

#include "core/system.h"
#include "core/x_director.h"
#include "modules/bmc/cache.h"
#include "modules/bmc/components.h"
#include "result_code.h"
#include "sim_rig.h"

namespace Module::BMCConfig {
namespace {

using Args = std::vector<std::string>;


// Each case gets a fresh module, so each query is the first it sees. CodeOf keeps a failing query
// from ending the test; only the LAN flag and the loaded state are checked, and every case must
// load.
TEST(BmcConfigModuleTest, LanComponentIsWantedOnlyByLanAndChannelQueries) {
  TestSupport::SimRig rig;
  struct Case {
    const char* query;
    bool lan;
  };
  const Case cases[] = {
      {"/BMC", true},        {"/BMC/LAN[1]/IP", true}, {"/BMC/CHANNEL[1]", true},
      {"/BMC/INFO", false},  {"/BMC/CONTROLLER[32]/MODE", false},
  };
  for (const Case& c : cases) {
    BMCConfigModule module(0, rig.transport(), rig.clock());
    XAnswerMap answer;
    CodeOf([&] { module.ProcessXQuery(c.query, answer); });
    EXPECT_EQ(module.lanWanted(), c.lan) << c.query;
    EXPECT_TRUE(module.loaded()) << c.query;
  }
}

// A query on controller 192 (C0h) aims the packets there. The next query has to go back to 20h, so
// symbols changed by one query must not leak into the next.
TEST(BmcConfigModuleTest, EachQueryStartsFromTheLoadedSymbols) {
  TestSupport::SimRig rig;
  rig.add(0xC0);
  BMCConfigModule module(0, rig.transport(), rig.clock());
  XAnswerMap answer;
  module.ProcessXQuery("/BMC/CONTROLLER[192]/MODE", answer);  // aims the packets at C0h
  EXPECT_EQ(rig.lastSent(), "C0 06 00 01");
  module.ProcessXQuery("/BMC/INFO/ID", answer);
  EXPECT_EQ(rig.lastSent(), "20 06 00 01");
  EXPECT_EQ(answer["/BMC/INFO/ID"].values, Args{"21"});
}

TEST(BmcConfigModuleTest, ComponentMaskSelectsWhatLoads) {
  TestSupport::SimRig rig;
  // Each component brings the symbols, packets and filters its own rows use, so it answers its
  // queries alone; another component's query is not there.
  BMCConfigModule infoOnly(0x2, rig.transport(), rig.clock());
  XAnswerMap answer;
  infoOnly.ProcessXQuery("/BMC/INFO/ID", answer);
  EXPECT_EQ(answer["/BMC/INFO/ID"].values, Args{"21"});
  // A query of a component that is not loaded fails with 1001, and its template lookup returns
  // nothing.
  EXPECT_EQ(CodeOf([&] { infoOnly.ProcessXQuery("/BMC/CONTROLLER[32]/MODE", answer); }), 1001);
  EXPECT_EQ(infoOnly.templates().get("GET://BMC/CONTROLLER[]/MODE").size(), 0u);

  BMCConfigModule controllerOnly(0x40000, rig.transport(), rig.clock());
  controllerOnly.ProcessXQuery("/BMC/CONTROLLER[32]/MODE", answer);
  EXPECT_EQ(answer["/BMC/CONTROLLER[32]/MODE"].values, Args{"OPERATIONAL"});
  BMCConfigModule chassisOnly(0x80, rig.transport(), rig.clock());
  chassisOnly.SetXValue("/BMC/CHASSIS/FRONT_PANEL_ENABLES", "LOCK", false);
  // The set reaches the simulated controller at 20h, and the test reads the result from its view.
  EXPECT_EQ(rig.bmc().view(0x20).frontPanel, 0x0F);
  BMCConfigModule firmwareOnly(0x8000, rig.transport(), rig.clock());
  firmwareOnly.ProcessXQuery("/BMC/INFO/BUFFER_SIZE", answer);
  EXPECT_EQ(answer["/BMC/INFO/BUFFER_SIZE"].values, Args{"128"});

  // A later component's entry replaces an earlier one's.
  SymbolTable s;
  IPMIFilterDB f;
  TableDB t;
  IPMIPacketDB p;
  TemplateDB d;
  InfoConfig(s, f, t, p, d);
  // Emptying the entry and loading InfoConfig again refills it, so a repeated load writes over
  // what is already there.
  d["GET://BMC/INFO/ID"].clear();
  InfoConfig(s, f, t, p, d);
  EXPECT_FALSE(d.get("GET://BMC/INFO/ID").empty());
  // Looking up an unknown key yields an empty result rather than a failure.
  EXPECT_TRUE(d.get("GET://NOWHERE").empty());
  EXPECT_TRUE(t.get("GET://NOWHERE").empty());
}

TEST(BmcConfigModuleTest, SetFailuresAndThrownStatusesAreReported) {
  TestSupport::SimRig rig;
  BMCConfigModule module(0, rig.transport(), rig.clock());
  // The fault makes the set fail, and the status's first record names the query in its SET form.
  rig.fault("nth 1 30 A4 cc CC");
  ResultStatus status;
  EXPECT_EQ(CodeOf([&] { module.SetXValue("/BMC/FIRMWARE/REGISTER_AREA", "GO", false); }, &status),
            1099);
  EXPECT_EQ(status.Get().front().detail, "SET://BMC/FIRMWARE/REGISTER_AREA");

  // A failure inside the template gains a record naming the query.
  EXPECT_EQ(CodeOf([&] { module.SetXQuery("/BMC/FIRMWARE/RESTORE_CONFIGURATION", {{"VALUE", "CC"}}); },
                      &status),
            1089);
  ASSERT_EQ(status.Get().size(), 2u);
  EXPECT_EQ(status.Get()[0].detail, "Table Lookup");
  EXPECT_EQ(status.Get()[1].code, 1089);
  EXPECT_EQ(status.Get()[1].detail, "/BMC/FIRMWARE/RESTORE_CONFIGURATION");

  // Three numbered faults, for positions 1 to 3. The call now ends with 1026, while the status's
  // last record still holds 1089.
  for (const char* n : {"1", "2", "3"}) rig.fault(std::string("nth ") + n + " 30 A4 noanswer");
  EXPECT_EQ(CodeOf([&] { module.SetXValue("/BMC/FIRMWARE/REGISTER_AREA", "GO", false); }, &status),
            1026);
  EXPECT_EQ(status.Get().back().code, 1089);
  XAnswerMap answer;
  // An unknown path fails with the same 1001 as a query of a component that is not loaded.
  EXPECT_EQ(CodeOf([&] { module.ProcessXQuery("/BMC/NO/SUCH", answer); }), 1001);
}

TEST(BmcConfigModuleTest, DirectorRoutesTheRootBmcHere) {
  TestSupport::SimRig rig;
  SDK::ModuleFactories f;
  f.bmc = [&rig](const std::string&) { return std::make_unique<BMCConfigModule>(0, rig.transport(), rig.clock()); };
  // The director is process-wide, and its factories capture the local rig by reference, so they
  // are cleared before the test returns.
  SDK::XDirectorImpl::CreateInstance()->SetModuleFactories(std::move(f));
  SDK::System system;
  XAnswerMap answer;
  system.Get("/BMC/INFO/OP_AREA_VERSION", answer);
  EXPECT_EQ(answer["/BMC/INFO/OP_AREA_VERSION"].values, Args{"01.15"});
  // Put the controller in transfer mode so the set made through System has something to undo.
  rig.bmc().setTransferMode(0x20, true);
  system.Set(XSetMap{{"/BMC/CONTROLLER[32]/MODE", "OPERATIONAL"}});
  EXPECT_FALSE(rig.inTransferMode(0x20));
  SDK::XDirectorImpl::CreateInstance()->SetModuleFactories({});
}

TEST(BmcCacheTest, KeysCarryHostAndSuffix) {
  EXPECT_EQ(Cache::safe_key("/BMC/SDR/COUNT"), "localhost@_BMC_SDR_COUNT_CACHE");
  Cache::instance().Set("/BMC/SDR/COUNT", Symbol("7"));
  Symbol out;
  ASSERT_TRUE(Cache::instance().Get("/BMC/SDR/COUNT", out));
  EXPECT_EQ(out.str(), "7");
  // A different host name gives a different key, so the value stored for the local host is not
  // found.
  EXPECT_FALSE(Cache::instance().Get("/BMC/SDR/COUNT", out, "remote"));
}

}  // namespace
}  // namespace Module::BMCConfig
