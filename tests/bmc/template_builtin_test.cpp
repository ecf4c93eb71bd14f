// The built-in templates against a scripted transport.
#include <gtest/gtest.h>

#include <cstdlib>

#include "modules/bmc/bmc_config_module.h"
#include "platform/clock.h"
#include "template_fake_bmc.h"
#include "result_code.h"

namespace Module::BMCConfig {
namespace {

using Args = std::vector<std::string>;

class BuiltinTemplateTest : public ::testing::Test {
 protected:
  XAnswerMap Get(const std::string& query) {
    XAnswerMap answer;
    BMCConfigModule(0, &bmc).ProcessXQuery(query, answer);
    return answer;
  }
  std::string First(const std::string& query) {
    XAnswerMap answer = Get(query);
    auto it = answer.find(query);
    return it == answer.end() || it->second.values.empty() ? "<none>" : it->second.values.front();
  }
  BmcTest::FakeBmc bmc;
  Platform::FakeClock clock;
  Platform::ScopedClock scoped{clock};
};

TEST_F(BuiltinTemplateTest, ControllerModeReadsBitSevenOfTheFirmwareRevision) {
  struct Case {
    const char* query;
    std::function<void(BmcTest::FakeBmc&)> setup;
    const char* packet;
    const char* mode;
  };
  const Case cases[] = {
      {"/BMC/CONTROLLER[32]/MODE", [](BmcTest::FakeBmc&) {}, "20 06 00 01", "OPERATIONAL"},
      {"/BMC/CONTROLLER[32]/MODE", [](BmcTest::FakeBmc& b) { b.controllers["20"].transfer = true; },
       "20 06 00 01", "TRANSFER"},
      {"/BMC/CONTROLLER[192]/MODE", [](BmcTest::FakeBmc& b) { b.controllers["C0"].transfer = true; },
       "c0 06 00 01", "TRANSFER"},
      {"/BMC/CONTROLLER[32]/MODE", [](BmcTest::FakeBmc& b) { b.controllers["20"].completionCode = 0xC3; },
       "20 06 00 01", "ERROR"},
      {"/BMC/CONTROLLER[44]/MODE", [](BmcTest::FakeBmc&) {}, "2c 06 00 01", "ERROR"},  // no answer
  };
  for (const Case& c : cases) {
    bmc = BmcTest::FakeBmc();
    c.setup(bmc);
    EXPECT_EQ(First(c.query), c.mode) << c.query;
    ASSERT_EQ(bmc.sent.size(), 1u);
    EXPECT_EQ(bmc.sent[0], c.packet);
  }
}

TEST_F(BuiltinTemplateTest, BootAreaVersionNeedsTheBmcDeviceId) {
  struct Case {
    const char* deviceId;
    int completionCode;
    const char* version;
  };
  const Case cases[] = {
      {"21", 0, "01.0F"},    // positions 12 and 13, padded, as the response spells them
      {"20", 0, "<none>"},   // not the BMC: no value
      {"21", 0xC1, "0.0"},
  };
  for (const Case& c : cases) {
    bmc = BmcTest::FakeBmc();
    bmc.controllers["20"].deviceId = c.deviceId;
    bmc.controllers["20"].completionCode = c.completionCode;
    XAnswerMap answer = Get("/BMC/INFO/BOOT_AREA_VERSION");
    ASSERT_EQ(answer.count("/BMC/INFO/BOOT_AREA_VERSION"), 1u) << c.deviceId;
    EXPECT_EQ(First("/BMC/INFO/BOOT_AREA_VERSION"), c.version) << c.deviceId << " cc " << c.completionCode;
  }
  bmc = BmcTest::FakeBmc();
  bmc.controllers["20"].versionBytes.resize(8);  // a short answer has no boot version
  EXPECT_EQ(First("/BMC/INFO/BOOT_AREA_VERSION"), "<none>");
}

TEST_F(BuiltinTemplateTest, InfoListsItsChildrenAndEvaluatesEach) {
  XAnswerMap answer = Get("/BMC/INFO");
  ASSERT_EQ(answer.count("/BMC/INFO"), 1u);
  EXPECT_EQ(answer["/BMC/INFO"].kind, XNODE_CONTAINER);
  const std::map<std::string, std::string> expected = {
      {"/BMC/INFO/VERSION", "01.15"},          {"/BMC/INFO/OP_AREA_VERSION", "01.15"},
      {"/BMC/INFO/BOOT_AREA_VERSION", "01.0F"}, {"/BMC/INFO/PIA_AREA_VERSION", "02.07"},
      {"/BMC/INFO/ID", "21"},                  {"/BMC/INFO/MODE", "OPER_MODE"},
      {"/BMC/INFO/IPMIVERSION", "2.0"},        {"/BMC/INFO/PRODUCTID", "0001"},
  };
  for (const auto& [path, value] : expected) {
    ASSERT_EQ(answer.count(path), 1u) << path;
    EXPECT_EQ(answer[path].values, Args{value}) << path;
  }
  // No LCP answers: its versions are listed without a value.
  EXPECT_TRUE(answer["/BMC/INFO/LCP_BOOT_AREA_VERSION"].values.empty());

  bmc = BmcTest::FakeBmc();
  bmc.controllers["22"].versionBytes = {"3", "2", "1", "57", "1", "0", "1", "0", "4", "a", "0", "0"};
  answer = Get("/BMC/INFO");
  EXPECT_EQ(answer["/BMC/INFO/LCP_BOOT_AREA_VERSION"].values, Args{"04.0a"});
  EXPECT_EQ(answer["/BMC/INFO/LCP_OP_AREA_VERSION"].values, Args{"01.03"});

  bmc = BmcTest::FakeBmc();
  bmc.controllers["20"].deviceId = "20";
  answer = Get("/BMC/INFO");
  EXPECT_EQ(answer.count("/BMC/INFO/BOOT_AREA_VERSION"), 0u);
  bmc.controllers["20"].completionCode = 0xC0;
  EXPECT_EQ(CodeOf([&] { Get("/BMC/INFO"); }), 2001);
}

TEST_F(BuiltinTemplateTest, SatelliteVersionsFailWhenTheControllerDoesNotAnswer) {
  bmc.controllers["C0"].versionBytes = {"10", "2", "1", "57", "1", "0", "1", "0", "2", "1b", "0", "0"};
  bmc.controllers["2C"].versionBytes = {"0", "2", "1", "57", "1", "0", "1", "0", "4", "1", "c", "2a"};
  EXPECT_EQ(First("/BMC/INFO/HSC_BOOT_AREA_VERSION"), "02.1b");
  EXPECT_EQ(First("/BMC/INFO/HSC_OP_AREA_VERSION"), "01.10");
  EXPECT_EQ(First("/BMC/INFO/ME_BOOT_AREA_VERSION"), "04.01.0c2a");
  EXPECT_EQ(bmc.sent.back(), "2C 06 00 01");
  bmc.controllers.erase("C0");
  EXPECT_EQ(CodeOf([&] { Get("/BMC/INFO/HSC_BOOT_AREA_VERSION"); }), 1026);
}

TEST_F(BuiltinTemplateTest, SetModeSendsTheKeyOrTheExitAndPolls) {
  struct Case {
    const char* name;
    const char* address;
    bool transfer;
    int stays;
    const char* mode;
    const char* packet;
    const char* result;
    uint64_t sleptMs;
  };
  const Case cases[] = {
      {"enter", "20", false, 0, "TRANSFER", "20 08 00 00 4b 56 52 54 4e", "TRUE", 0},
      {"exit at once", "20", true, 0, "OPERATIONAL", "20 08 00 04", "TRUE", 0},
      {"HSC exit", "C0", true, 0, "OPERATIONAL", "c0 08 00 04", "TRUE", 0},
      {"ME enters by its reset", "2C", false, 0, "TRANSFER", "2C 30 00 DF 01", "TRUE", 0},
      {"ME leaves by its cold reset", "2C", true, 0, "OPERATIONAL", "2C 06 00 02", "TRUE", 0},
      // Stays through every poll: 20 tries, 3 s apart.
      {"will not leave", "20", true, 1000, "OPERATIONAL", "20 08 00 04", "FALSE", 19 * 3000},
  };
  for (const Case& c : cases) {
    bmc = BmcTest::FakeBmc();
    bmc.controllers[c.address].transfer = c.transfer;
    bmc.controllers[c.address].staysInTransferFor = c.stays;
    Platform::FakeClock poll;
    Platform::ScopedClock s(poll);
    const std::string index = std::to_string(std::strtol(c.address, nullptr, 16));
    const std::string path = "/BMC/CONTROLLER[" + index + "]/MODE";
    XAnswerMap answer;
    BMCConfigModule(0, &bmc).ProcessXQuery(path, {{"MODE", c.mode}}, answer, 1);
    EXPECT_EQ(answer["SET:/" + path].values, Args{}) << c.name;  // no such node: keys are paths
    EXPECT_EQ(answer[path].values, Args{c.result}) << c.name;
    ASSERT_GE(bmc.sent.size(), 2u) << c.name;
    EXPECT_EQ(bmc.sent[0], c.packet) << c.name;
    EXPECT_EQ(poll.sleptMs(), c.sleptMs) << c.name;
  }
  // The shell's write: a set map entry; the controller is still in transfer mode afterwards.
  bmc = BmcTest::FakeBmc();
  bmc.controllers["20"].transfer = true;
  bmc.controllers["20"].staysInTransferFor = 1000;
  BMCConfigModule(0, &bmc).SetXValue("/BMC/CONTROLLER[32]/MODE", "OPERATIONAL", false);
  EXPECT_EQ(First("/BMC/CONTROLLER[32]/MODE"), "TRANSFER");
  EXPECT_EQ(CodeOf([&] {
              BMCConfigModule(0, &bmc).SetXValue("/BMC/CONTROLLER[32]/MODE", "SLEEP", false);
            }),
            1099);
}

TEST_F(BuiltinTemplateTest, TransferKeysAreSettings) {
  ::setenv("BEXMOND_FW_TRANSFER_KEY", "ABCDE", 1);
  BMCConfigModule(0, &bmc).SetXValue("/BMC/FIRMWARE/XFERMODE", "ENTER", false);
  ::unsetenv("BEXMOND_FW_TRANSFER_KEY");
  EXPECT_EQ(bmc.sent.front(), "20 08 00 00 41 42 43 44 45");
  ::setenv("BEXMOND_FW_TRANSFER_KEY", "K\x01", 1);  // not a key a controller can be sent
  EXPECT_EQ(CodeOf([&] { BMCConfigModule(0, &bmc).SetXValue("/BMC/FIRMWARE/XFERMODE", "ENTER", false); }),
            1089);
  ::unsetenv("BEXMOND_FW_TRANSFER_KEY");
}

TEST_F(BuiltinTemplateTest, FirmwareCommandsSendTheirPackets) {
  struct Case {
    const char* path;
    XParamMap params;
    bool set;
    const char* packet;
    std::vector<std::string> response;
    const char* result;
  };
  const Case cases[] = {
      {"/HSC/FIRMWARE/XFERMODE", {{"VALUE", "EXIT"}}, true, "C0 08 00 04 01", {"0"}, "FALSE"},
      {"/LCP_BOOTCODE/FIRMWARE/XFERMODE", {{"VALUE", "ENTER"}}, true, "22 08 00 00 4b 4d 50 44", {"0"}, "TRUE"},
      {"/BMC/FIRMWARE/PROGRAM_SEGMENT", {{"SEGMENT_LOW", "01"}, {"SEGMENT_HIGH", "00"}, {"TARGET", "C0"}},
       true, "C0 08 00 05 01 00", {"204"}, "204"},
      {"/BMC/FIRMWARE/READ", {{"OFFSET_LOW", "10"}, {"OFFSET_HIGH", "00"}, {"LENGTH", "03"}}, false,
       "20 08 00 02 10 00 03", {"0", "a", "b", "c"}, "A B C"},
      {"/BMC/FIRMWARE/RANGE_CHECKSUM",
       {{"START_LOW", "00"}, {"START_HIGH", "00"}, {"END_LOW", "ff"}, {"END_HIGH", "0f"}}, false,
       "20 08 00 03 00 00 ff 0f", {"0", "0", "0", "0", "34", "12"}, "0 0 0 34 12"},
      {"/BMC/FIRMWARE/RESTORE_CONFIGURATION", {{"VALUE", "AA"}}, true, "20 30 00 02 5a 51 57 AA", {"0"},
       "SUCCESS"},
      {"/BMC/FIRMWARE/CLOSE_AREA", {{"SIZE", "10 00 00 00"}, {"CHECKSUM", "5e 00"}, {"TARGET", "2C"}}, true,
       "2C 30 00 A3 10 00 00 00 5e 00", {"0"}, "SUCCESS"},
      {"/BMC/FIRMWARE/FORCE_UPDATE", {}, false, "20 08 00 23", {"0", "11", "0"}, "TRUE"},
      {"/BMC/UPDATE_STATUS", {}, false, "20 30 00 A6", {"0", "0", "2"}, "2"},
      {"/BMC/INFO/BUFFER_SIZE", {}, false, "20 30 00 66", {"0", "20", "8"}, "128"},
      {"/BMC/INFO/IPMB_BUFFER_SIZE", {}, false, "20 30 00 66", {"0", "20", "8"}, "32"},
      {"/BMC/CHASSIS/FRONT_PANEL_ENABLES", {{"VALUE", "UNLOCK"}}, true, "20 00 00 0A 00", {"0"}, "SUCCESS"},
  };
  for (const Case& c : cases) {
    bmc = BmcTest::FakeBmc();
    const std::vector<std::string> response = c.response;
    bmc.override = [&response](const std::string& p) {
      return p.find(" 06 00 01") != std::string::npos ? std::vector<std::string>{"0", "21", "1", "81"}
                                                      : response;
    };
    XAnswerMap answer;
    BMCConfigModule(0, &bmc).ProcessXQuery(c.path, c.params, answer, c.set ? 1 : 0);
    ASSERT_FALSE(bmc.sent.empty()) << c.path;
    EXPECT_EQ(bmc.sent.front(), c.packet) << c.path;
    EXPECT_EQ(answer[c.path].values, Args{c.result}) << c.path;
  }
}

}  // namespace
}  // namespace Module::BMCConfig
