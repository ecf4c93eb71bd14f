// The built-in templates against the virtual BMC in the same process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "image_builder.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/ipmi_transport.h"
#include "result_code.h"
#include "sim_rig.h"

namespace Module::BMCConfig {
namespace {

using Args = std::vector<std::string>;

std::vector<uint8_t> Flash(const std::string& description) {
  return ImageBuilder::FromDescription(description).bytes();
}

// A controller's flash with a boot block and op code of the given versions.
std::vector<uint8_t> ControllerFlash(const std::string& acronym, int primary, int bootMajor,
                                     int bootMinor, int opMajor, int opMinor) {
  char text[512];
  std::snprintf(text, sizeof text,
                "size bytes=0x10000\n"
                "boot at=0x0 acronym=%s primary=0x%02X start=0x0 end=0x3FFF major=0x%02X minor=0x%02X\n"
                "opcode at=0x4000 start=0x4000 end=0xFFFF major=0x%02X minor=0x%02X\n",
                acronym.c_str(), primary, bootMajor, bootMinor, opMajor, opMinor);
  return Flash(text);
}

class BuiltinTemplateTest : public ::testing::Test {
 protected:
  XAnswerMap Get(const std::string& query) {
    XAnswerMap answer;
    BMCConfigModule(0, rig->transport(), rig->clock()).ProcessXQuery(query, answer);
    return answer;
  }
  std::string First(const std::string& query) {
    XAnswerMap answer = Get(query);
    auto it = answer.find(query);
    return it == answer.end() || it->second.values.empty() ? "<none>" : it->second.values.front();
  }
  void Fresh(BmcSim::SimConfig config = {}) {
    rig.reset();
    rig = std::make_unique<TestSupport::SimRig>(config);
  }
  std::unique_ptr<TestSupport::SimRig> rig = std::make_unique<TestSupport::SimRig>();
};

TEST_F(BuiltinTemplateTest, ControllerModeReadsBitSevenOfTheFirmwareRevision) {
  struct Case {
    const char* query;
    const char* transferAt;  // controller put into transfer mode first, or null
    const char* fault;       // simulator fault, or null
    const char* packet;
    const char* mode;
  };
  const Case cases[] = {
      {"/BMC/CONTROLLER[32]/MODE", nullptr, nullptr, "20 06 00 01", "OPERATIONAL"},
      {"/BMC/CONTROLLER[32]/MODE", "20", nullptr, "20 06 00 01", "TRANSFER"},
      {"/BMC/CONTROLLER[192]/MODE", "C0", nullptr, "C0 06 00 01", "TRANSFER"},
      {"/BMC/CONTROLLER[32]/MODE", nullptr, "at 1 cc C3", "20 06 00 01", "ERROR"},
      {"/BMC/CONTROLLER[44]/MODE", nullptr, "noanswer", "2C 06 00 01", "ERROR"},
  };
  for (const Case& c : cases) {
    Fresh();
    rig->add(0xC0);
    rig->add(0x2C);
    if (c.transferAt) rig->bmc().setTransferMode(static_cast<uint8_t>(std::strtol(c.transferAt, nullptr, 16)), true);
    if (c.fault && std::string(c.fault) == "noanswer") {
      for (const char* n : {"1", "2", "3"}) rig->fault(std::string("at ") + n + " noanswer");
    } else if (c.fault) {
      rig->fault(c.fault);
    }
    EXPECT_EQ(First(c.query), c.mode) << c.query;
    // The failed read is tried by the transport's attempts, never by the template.
    ASSERT_FALSE(rig->sent().empty());
    for (const std::string& p : rig->sent()) EXPECT_EQ(p, c.packet) << c.query;
  }
}

TEST_F(BuiltinTemplateTest, BootAreaVersionNeedsTheBmcDeviceId) {
  struct Case {
    uint8_t deviceId;
    const char* fault;
    const char* version;
  };
  const Case cases[] = {
      {0x21, nullptr, "01.15"},       // response positions 12 and 13, padded
      {0x20, nullptr, "<none>"},      // not the BMC: no value
      {0x21, "at 1 cc C1", "0.0"},
      {0x21, "at 1 short 8", "<none>"},  // a short answer has no boot version
  };
  for (const Case& c : cases) {
    BmcSim::SimConfig config;
    config.bmcDeviceId = c.deviceId;
    Fresh(config);
    if (c.fault) rig->fault(c.fault);
    XAnswerMap answer = Get("/BMC/INFO/BOOT_AREA_VERSION");
    ASSERT_EQ(answer.count("/BMC/INFO/BOOT_AREA_VERSION"), 1u) << c.deviceId;
    Fresh(config);
    if (c.fault) rig->fault(c.fault);
    EXPECT_EQ(First("/BMC/INFO/BOOT_AREA_VERSION"), c.version)
        << int(c.deviceId) << " " << (c.fault ? c.fault : "");
  }
}

TEST_F(BuiltinTemplateTest, InfoListsItsChildrenAndEvaluatesEach) {
  XAnswerMap answer = Get("/BMC/INFO");
  ASSERT_EQ(answer.count("/BMC/INFO"), 1u);
  EXPECT_EQ(answer["/BMC/INFO"].kind, XNODE_CONTAINER);
  const std::map<std::string, std::string> expected = {
      {"/BMC/INFO/VERSION", "01.15"},          {"/BMC/INFO/OP_AREA_VERSION", "01.15"},
      {"/BMC/INFO/BOOT_AREA_VERSION", "01.15"}, {"/BMC/INFO/PIA_AREA_VERSION", "02.07"},
      {"/BMC/INFO/ID", "21"},                  {"/BMC/INFO/MODE", "OPER_MODE"},
      {"/BMC/INFO/IPMIVERSION", "2.0"},        {"/BMC/INFO/PRODUCTID", "0b53"},
  };
  for (const auto& [path, value] : expected) {
    ASSERT_EQ(answer.count(path), 1u) << path;
    EXPECT_EQ(answer[path].values, Args{value}) << path;
  }
  // The LCP is not asked: its versions are no children of the BMC's INFO.
  EXPECT_EQ(answer.count("/BMC/INFO/LCP_BOOT_AREA_VERSION"), 0u);
  for (const std::string& p : rig->sent()) EXPECT_NE(p.substr(0, 2), "22") << p;
  EXPECT_EQ(First("/BMC/INFO/LCP_BOOT_AREA_VERSION"), "<none>");  // no LCP: no value

  Fresh();
  rig->add(0x22, ControllerFlash("LCP", 0x22, 0x04, 0x0A, 0x01, 0x03));
  EXPECT_EQ(First("/BMC/INFO/LCP_BOOT_AREA_VERSION"), "04.0a");
  EXPECT_EQ(First("/BMC/INFO/LCP_OP_AREA_VERSION"), "01.03");

  BmcSim::SimConfig other;
  other.bmcDeviceId = 0x20;
  Fresh(other);
  answer = Get("/BMC/INFO");
  EXPECT_EQ(answer.count("/BMC/INFO/BOOT_AREA_VERSION"), 0u);
  Fresh();
  rig->fault("at 1 cc C0");
  EXPECT_EQ(CodeOf([&] { Get("/BMC/INFO"); }), 2001);
}

TEST_F(BuiltinTemplateTest, SatelliteVersionsFailWhenTheControllerDoesNotAnswer) {
  rig->add(0xC0, ControllerFlash("HSC", 0xC0, 0x02, 0x1B, 0x01, 0x10));
  ImageBuilder::Image me = ImageBuilder::FromDescription(
      "size bytes=0x10000\nboot at=0x0 acronym=ME primary=0x2C start=0x0 end=0xFFF major=0x04 "
      "minor=0x01 res3=0x0c,0x2a\n");
  rig->add(0x2C, me.bytes());
  EXPECT_EQ(First("/BMC/INFO/HSC_BOOT_AREA_VERSION"), "02.1b");
  EXPECT_EQ(First("/BMC/INFO/HSC_OP_AREA_VERSION"), "01.10");
  EXPECT_EQ(First("/BMC/INFO/ME_BOOT_AREA_VERSION"), "04.01.0c2a");
  EXPECT_EQ(rig->lastSent(), "2C 06 00 01");
  rig->fault("nth 1 06 01 @C0 noanswer");
  rig->fault("nth 2 06 01 @C0 noanswer");
  rig->fault("nth 3 06 01 @C0 noanswer");
  rig->transport().ForgetKeptAnswers();  // a run of its own: the answers above are not kept
  EXPECT_EQ(CodeOf([&] { Get("/BMC/INFO/HSC_BOOT_AREA_VERSION"); }), 1026);
}

TEST_F(BuiltinTemplateTest, SetModeSendsTheKeyOrTheExitAndPolls) {
  struct Case {
    const char* name;
    uint8_t address;
    bool transfer;
    const char* fault;
    const char* mode;
    const char* packet;
    const char* result;
    uint64_t sleptMs;
  };
  const Case cases[] = {
      {"enter", 0x20, false, nullptr, "TRANSFER", "20 08 00 00 4B 56 52 54 4E", "TRUE", 0},
      {"exit at once", 0x20, true, nullptr, "OPERATIONAL", "20 08 00 04", "TRUE", 0},
      {"HSC exit", 0xC0, true, nullptr, "OPERATIONAL", "C0 08 00 04", "TRUE", 0},
      {"ME enters by its reset", 0x2C, false, nullptr, "TRANSFER", "2C 30 00 DF 01", "TRUE", 0},
      {"ME leaves by its cold reset", 0x2C, true, nullptr, "OPERATIONAL", "2C 06 00 02", "TRUE", 0},
      // Stays through every poll: 20 tries, 3 s apart.
      {"will not leave", 0x20, true, "nth 1 08 04 stay", "OPERATIONAL", "20 08 00 04", "FALSE", 19 * 3000},
  };
  for (const Case& c : cases) {
    Fresh();
    rig->add(0xC0);
    rig->add(0x2C);
    rig->bmc().setTransferMode(c.address, c.transfer);
    if (c.fault) rig->fault(c.fault);
    const std::string path = "/BMC/CONTROLLER[" + std::to_string(c.address) + "]/MODE";
    XAnswerMap answer;
    BMCConfigModule(0, rig->transport(), rig->clock()).ProcessXQuery(path, {{"MODE", c.mode}}, answer, 1);
    EXPECT_EQ(answer[path].values, Args{c.result}) << c.name;
    const std::vector<std::string> sent = rig->sent();
    ASSERT_GE(sent.size(), 2u) << c.name;
    EXPECT_EQ(sent[0], c.packet) << c.name;
    EXPECT_EQ(rig->clock().sleptMs(), c.sleptMs) << c.name;
    EXPECT_EQ(rig->inTransferMode(c.address), std::string(c.mode) == "TRANSFER" || c.fault) << c.name;
  }
  // The shell's write: a set map entry; the controller is still in transfer mode afterwards.
  Fresh();
  rig->bmc().setTransferMode(0x20, true);
  rig->fault("nth 1 08 04 stay");
  BMCConfigModule(0, rig->transport(), rig->clock()).SetXValue("/BMC/CONTROLLER[32]/MODE", "OPERATIONAL", false);
  EXPECT_EQ(First("/BMC/CONTROLLER[32]/MODE"), "TRANSFER");
  EXPECT_EQ(CodeOf([&] {
              BMCConfigModule(0, rig->transport(), rig->clock()).SetXValue("/BMC/CONTROLLER[32]/MODE", "SLEEP", false);
            }),
            1099);
}

TEST_F(BuiltinTemplateTest, TransferKeysAreSettings) {
  ::setenv("BEXMOND_FW_TRANSFER_KEY", "ABCDE", 1);
  // The virtual BMC knows its own key and refuses this one: the enter fails at once.
  EXPECT_EQ(CodeOf([&] {
              BMCConfigModule(0, rig->transport(), rig->clock()).SetXValue("/BMC/FIRMWARE/XFERMODE", "ENTER", false);
            }),
            1099);
  ::unsetenv("BEXMOND_FW_TRANSFER_KEY");
  EXPECT_EQ(rig->sent(), std::vector<std::string>{"20 08 00 00 41 42 43 44 45"});
  EXPECT_FALSE(rig->inTransferMode(0x20));
  ::setenv("BEXMOND_FW_TRANSFER_KEY", "K\x01", 1);  // not a key a controller can be sent
  const size_t before = rig->exchanges();
  EXPECT_EQ(CodeOf([&] {
              BMCConfigModule(0, rig->transport(), rig->clock()).SetXValue("/BMC/FIRMWARE/XFERMODE", "ENTER", false);
            }),
            1089);
  ::unsetenv("BEXMOND_FW_TRANSFER_KEY");
  for (const std::string& p : rig->sent(before + 1)) EXPECT_EQ(p.rfind("20 08 00 00", 0), std::string::npos) << p;
}

// Each firmware query against a BMC in transfer mode: the packet it sends and the answer it
// makes of the virtual BMC's reply.
TEST_F(BuiltinTemplateTest, FirmwareCommandsSendTheirPackets) {
  // Words 0..7FFh of the sample's first 4 KiB, summed: what the range checksum answers.
  const std::vector<uint8_t> flash = TestSupport::SampleFlash();
  uint16_t sum = 0;
  for (size_t i = 0; i < 0x1000; i += 2) sum = static_cast<uint16_t>(sum + (flash[i] | flash[i + 1] << 8));
  const uint16_t checksum = static_cast<uint16_t>(-sum);
  char checksumText[32];
  std::snprintf(checksumText, sizeof checksumText, "0 0 0 %X %X", checksum & 0xFF, checksum >> 8);
  char readText[32];
  std::snprintf(readText, sizeof readText, "%X %X %X", flash[0x10], flash[0x11], flash[0x12]);

  struct Case {
    const char* path;
    XParamMap params;
    bool set;
    const char* packet;
    std::string result;
  };
  const Case cases[] = {
      {"/HSC/FIRMWARE/XFERMODE", {{"VALUE", "EXIT"}}, true, "C0 08 00 04 01", "TRUE"},
      {"/LCP_BOOTCODE/FIRMWARE/XFERMODE", {{"VALUE", "ENTER"}}, true, "22 08 00 00 4B 4D 50 44", "TRUE"},
      {"/BMC/FIRMWARE/PROGRAM_SEGMENT", {{"SEGMENT_LOW", "00"}, {"SEGMENT_HIGH", "00"}, {"TARGET", "C0"}},
       true, "C0 08 00 05 00 00", "SUCCESS"},
      {"/BMC/FIRMWARE/READ", {{"OFFSET_LOW", "10"}, {"OFFSET_HIGH", "00"}, {"LENGTH", "03"}}, false,
       "20 08 00 02 10 00 03", readText},
      {"/BMC/FIRMWARE/RANGE_CHECKSUM",
       {{"START_LOW", "00"}, {"START_HIGH", "00"}, {"END_LOW", "ff"}, {"END_HIGH", "0f"}}, false,
       "20 08 00 03 00 00 FF 0F", checksumText},
      {"/BMC/FIRMWARE/RESTORE_CONFIGURATION", {{"VALUE", "AA"}}, true, "20 30 00 02 5A 51 57 AA", "SUCCESS"},
      {"/BMC/FIRMWARE/FORCE_UPDATE", {}, false, "20 08 00 23", "FALSE"},
      {"/BMC/UPDATE_STATUS", {}, false, "20 30 00 A6", "0"},
      {"/BMC/INFO/BUFFER_SIZE", {}, false, "20 30 00 66", "128"},
      {"/BMC/INFO/IPMB_BUFFER_SIZE", {}, false, "20 30 00 66", "32"},
      {"/BMC/CHASSIS/FRONT_PANEL_ENABLES", {{"VALUE", "UNLOCK"}}, true, "20 00 00 0A 00", "SUCCESS"},
  };
  for (const Case& c : cases) {
    Fresh();
    rig->add(0xC0);
    rig->add(0x22);
    rig->bmc().setTransferMode(0x20, true);
    rig->bmc().setTransferMode(0xC0, true);
    XAnswerMap answer;
    BMCConfigModule(0, rig->transport(), rig->clock()).ProcessXQuery(c.path, c.params, answer, c.set ? 1 : 0);
    const std::vector<std::string> sent = rig->sent();
    ASSERT_FALSE(sent.empty()) << c.path;
    EXPECT_NE(std::find(sent.begin(), sent.end(), c.packet), sent.end()) << c.path << ": " << sent.front();
    EXPECT_EQ(answer[c.path].values, Args{c.result}) << c.path;
  }
}

}  // namespace
}  // namespace Module::BMCConfig

namespace Module::BMCConfig {
namespace {

// A refused command must reach the caller as a failure, with its completion code kept.
TEST_F(BuiltinTemplateTest, SetsFailOnANonZeroCompletionCode) {
  struct Case {
    const char* path;
    XParamMap params;
    const char* fault;
    const char* code;
  };
  const Case cases[] = {
      {"/BMC/FIRMWARE/ENTERFWXFERMODE", {}, "nth 1 08 00 cc D5", "213"},
      {"/BMC/FIRMWARE/EXITFWXFERMODE", {}, "nth 1 08 04 cc D5", "213"},
      {"/BMC/FIRMWARE/PROGRAM", {{"OFFSET_LOW", "00"}, {"OFFSET_HIGH", "00"}, {"DATA", "01 02"}},
       "nth 1 08 01 cc CC", "204"},
      // Past the HSC's 64 KiB: parameter out of range, no fault needed.
      {"/BMC/FIRMWARE/PROGRAM_SEGMENT", {{"SEGMENT_LOW", "01"}, {"SEGMENT_HIGH", "00"}, {"TARGET", "C0"}},
       nullptr, "201"},
      {"/BMC/FIRMWARE/WRITE_AREA", {{"SEQUENCE", "01"}, {"DATA", "AA"}}, "nth 1 30 A2 cc FF", "255"},
  };
  for (const Case& c : cases) {
    Fresh();
    rig->add(0xC0);
    rig->bmc().setTransferMode(0x20, true);
    rig->bmc().setTransferMode(0xC0, true);
    if (c.fault) rig->fault(c.fault);
    BMCConfigModule module(0, rig->transport(), rig->clock());
    EXPECT_EQ(CodeOf([&] { module.SetXQuery(c.path, c.params); }), 1099) << c.path;
    EXPECT_EQ(module.LastCompletionCode(), c.code) << c.path;
  }
}

// Each try of an exit poll asks the controller itself: a controller that stays in transfer mode
// is asked twenty times, three seconds apart, not once.
TEST_F(BuiltinTemplateTest, SatelliteExitPollsAskTheControllerEveryTime) {
  struct Case {
    const char* path;
    uint8_t address;
  };
  for (const Case& c : {Case{"/HSC/FIRMWARE/XFERMODE", 0xC0}, Case{"/LCP_BOOTCODE/FIRMWARE/XFERMODE", 0x22}}) {
    Fresh();
    rig->add(c.address);
    rig->bmc().setTransferMode(c.address, true);
    rig->fault("nth 1 08 04 stay");
    XAnswerMap answer;
    BMCConfigModule(0, rig->transport(), rig->clock()).ProcessXQuery(c.path, {{"VALUE", "EXIT"}}, answer, 1);
    EXPECT_EQ(answer[c.path].values, Args{"FALSE"}) << c.path;
    char deviceId[16];
    std::snprintf(deviceId, sizeof deviceId, "%02X 06 00 01", c.address);
    const std::vector<std::string> sent = rig->sent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), deviceId), 20) << c.path;
    EXPECT_EQ(rig->clock().sleptMs(), 19u * 3000) << c.path;

    // And one that does leave is seen leaving.
    Fresh();
    rig->add(c.address);
    rig->bmc().setTransferMode(c.address, true);
    BMCConfigModule(0, rig->transport(), rig->clock()).ProcessXQuery(c.path, {{"VALUE", "EXIT"}}, answer, 1);
    EXPECT_EQ(answer[c.path].values, Args{"TRUE"}) << c.path;
    EXPECT_FALSE(rig->inTransferMode(c.address)) << c.path;
  }
}

// A Get Device ID answer too short for a version gives no version, never "ERROR.ERROR".
TEST_F(BuiltinTemplateTest, ShortAnswersGiveNoVersion) {
  struct Case {
    const char* query;
    int longestShort;  // the most data bytes that still leave out a byte of the version
  };
  const Case cases[] = {
      {"/BMC/INFO/VERSION", 3},           {"/BMC/INFO/OP_AREA_VERSION", 3},
      {"/BMC/INFO/PIA_AREA_VERSION", 14}, {"/BMC/INFO/BOOT_AREA_VERSION", 12},
      {"/BMC/INFO/IPMIVERSION", 4},       {"/BMC/INFO/PRODUCTID", 10},
      {"/BMC/INFO/HSC_BOOT_AREA_VERSION", 12}, {"/BMC/INFO/ME_BOOT_AREA_VERSION", 14},
  };
  for (const Case& c : cases) {
    for (int keep : {1, c.longestShort}) {
      Fresh();
      rig->add(0xC0);
      rig->add(0x2C);
      rig->fault("at 1 short " + std::to_string(keep));
      EXPECT_EQ(First(c.query), "<none>") << c.query << " with " << keep << " bytes";
    }
    // One byte more and the version is there.
    Fresh();
    rig->add(0xC0);
    rig->add(0x2C);
    rig->fault("at 1 short " + std::to_string(c.longestShort + 1));
    EXPECT_NE(First(c.query), "<none>") << c.query;
  }
}

// Get Device ID is sent once per run while nothing else is: each step's request and whether it
// reached the controller.
TEST_F(BuiltinTemplateTest, GetDeviceIdIsNotSentAgainUntilSomethingElseIs) {
  using Module::BMCConfig::IpmiTransport;
  struct Step {
    const char* name;
    uint8_t netFn, command;
    const char* fault;  // on the controller before the step; nullptr: none
    bool askAgain;      // sent inside a poll's scope
    bool sent;
    uint8_t rsSa = 0x20;  // C0h: no controller there, the bridge answers 83h
  };
  const Step steps[] = {
      {"first", 0x06, 0x01, nullptr, false, true},
      {"repeat", 0x06, 0x01, nullptr, false, false},
      {"in a poll", 0x06, 0x01, nullptr, true, true},
      {"repeat after the poll", 0x06, 0x01, nullptr, false, false},
      {"another request", 0x06, 0x2F, nullptr, false, true},
      {"after another request", 0x06, 0x01, "nth 1 06 01 cc C1", false, true},
      {"after a refusal", 0x06, 0x01, "nth 1 06 01 short 2", false, true},
      {"after a short answer", 0x06, 0x01, nullptr, false, true},
      {"repeat of a whole answer", 0x06, 0x01, nullptr, false, false},
      {"no controller", 0x06, 0x01, nullptr, false, true, 0xC0},
      {"repeat to no controller", 0x06, 0x01, nullptr, false, false, 0xC0},
      {"no controller in a poll", 0x06, 0x01, nullptr, true, true, 0xC0},
      {"the BMC's answer still kept", 0x06, 0x01, nullptr, false, false},
      {"another request again", 0x06, 0x2F, nullptr, false, true},
      {"no controller after it", 0x06, 0x01, nullptr, false, true, 0xC0},
  };
  IpmiTransport& transport = rig->transport();
  transport.Initialize();
  for (const Step& s : steps) {
    if (s.fault) rig->fault(s.fault);
    Module::BMCConfig::IPMIRequest request;
    request.rsSa = s.rsSa;
    request.netFn = s.netFn;
    request.command = s.command;
    Module::BMCConfig::ImbResponseRecord record{};
    const size_t before = rig->bmc().transcript().entries().size();
    uint32_t status;
    if (s.askAgain) {
      IpmiTransport::AskingAgain again;
      status = transport.SendRequest(&request, record.data(), 1);
    } else {
      status = transport.SendRequest(&request, record.data(), 1);
    }
    EXPECT_EQ(status, Module::BMCConfig::kDriverOk) << s.name;
    EXPECT_EQ(rig->bmc().transcript().entries().size() > before, s.sent) << s.name;
    if (s.command == 0x01 && !s.fault) {
      EXPECT_EQ(record[Module::BMCConfig::ImbResponseLayout::kCompletionCode], s.rsSa == 0x20 ? 0 : 0x83) << s.name;
      EXPECT_EQ(record[Module::BMCConfig::ImbResponseLayout::kCount], s.rsSa == 0x20 ? 15 : 0) << s.name;
    }
  }
}

// The add-in module is present only when a controller answers at its address.
TEST_F(BuiltinTemplateTest, AddInModuleProbe) {
  EXPECT_EQ(First("/BMC/INFO/QVB/VERSION"), "QVB NOT PRESENT");
  EXPECT_EQ(rig->lastSent(), "28 06 00 01");
  // Absent, it stays absent for the run: asked again, nothing more is sent.
  const size_t sent = rig->bmc().transcript().entries().size();
  EXPECT_EQ(First("/BMC/INFO/QVB/VERSION"), "QVB NOT PRESENT");
  EXPECT_EQ(rig->bmc().transcript().entries().size(), sent);
  Fresh();
  rig->add(0x28, ControllerFlash("QVB", 0x28, 0x02, 0x04, 0x02, 0x04));
  EXPECT_EQ(First("/BMC/INFO/QVB/VERSION"), "02.04");
  // Present, its answer is kept for the run: asked again, nothing more is sent.
  const size_t present = rig->bmc().transcript().entries().size();
  EXPECT_EQ(First("/BMC/INFO/QVB/VERSION"), "02.04");
  EXPECT_EQ(rig->bmc().transcript().entries().size(), present);
  // Runs of their own, each with the module's one answer faulted.
  rig->fault("nth 1 06 01 @28 cc C1");
  rig->transport().ForgetKeptAnswers();
  EXPECT_EQ(First("/BMC/INFO/QVB/VERSION"), "QVB NOT PRESENT");
  rig->fault("nth 1 06 01 @28 short 2");
  EXPECT_EQ(First("/BMC/INFO/QVB/VERSION"), "QVB NOT PRESENT");
}

}  // namespace
}  // namespace Module::BMCConfig
