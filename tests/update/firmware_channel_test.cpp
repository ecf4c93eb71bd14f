// The update's own firmware commands against the virtual BMC: each row's bytes on the wire, the
// passes a programming command gets when the answer is missing, and the pause a status read
// waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/bmc/update/firmware_channel.h"
#include "modules/bmc/update/quorl_bmc_fw_controller.h"
#include "platform/clock.h"
#include "sim_rig.h"
#include "update_fixture.h"

namespace UpdateTest {
namespace {

using Module::Update::FirmwareChannel;
using Module::Update::FirmwareCommand;
using Module::Update::FirmwareReply;
using Module::QuorlBMCFWController_NS::QuorlBMCFWController;

// The BMC takes programming commands in transfer mode only.
void EnterTransferMode(TestSupport::SimRig& rig) {
  Module::BMCConfig::BMCConfigModule module(0, rig.transport(), rig.clock());
  QuorlBMCFWController controller(module, 0x20, QuorlHexFile_NS::QUORL_FW_BMC, rig.clock());
  ASSERT_TRUE(controller.enterUpdate(QuorlBMCFWController::BmcKey()));
}

TEST(FirmwareChannel, MissingAnswersGetTheirRowsPasses) {
  struct Case {
    const char* name;
    FirmwareCommand command;
    std::vector<std::string> faults;
    bool answered;
    uint8_t completionCode;
    size_t sent;  // requests of the row's command the BMC saw
    uint64_t sleptMs = 0;
  };
  auto silent = [](const char* cmd, int n) {
    std::vector<std::string> rules;
    for (int i = 1; i <= n; ++i) rules.push_back("nth " + std::to_string(i) + " 08 " + cmd + " noanswer");
    return rules;
  };
  const Case cases[] = {
      {"program, second pass answers", FirmwareCommand::kProgramSegment, silent("05", 3), true, 0x00, 4},
      {"program, four passes unanswered", FirmwareCommand::kProgramSegment, silent("05", 12), false, 0xFF, 12},
      {"segment refused", FirmwareCommand::kProgramSegment, {"nth 1 08 05 cc C7"}, true, 0xC7, 1},
      {"options: one pass of three tries", FirmwareCommand::kSetUpdateOptions, silent("08", 3), false, 0xFF, 3},
      {"busy twice, then taken", FirmwareCommand::kProgramSegment, {"nth 1 08 05 cc C0 times 2"}, true, 0x00, 3, 2000},
      {"busy for good: five more sends", FirmwareCommand::kProgramSegment, {"nth 1 08 05 cc C0 times 99"}, true, 0xC0,
       6, 5000},
      {"busy, then refused", FirmwareCommand::kSetUpdateOptions, {"nth 1 08 08 cc CE", "nth 2 08 08 cc C7"}, true, 0xC7,
       2, 1000},
  };
  for (const Case& c : cases) {
    TestSupport::SimRig rig;
    EnterTransferMode(rig);
    for (const std::string& f : c.faults) rig.fault(f);
    Platform::FakeClock clock;
    FirmwareChannel channel(rig.transport(), clock);
    const uint8_t fields[] = {0x00, 0x00, 0x00, 0x00};
    const size_t n = c.command == FirmwareCommand::kProgramSegment ? 2 : 4;
    const FirmwareReply r = channel.Send(c.command, std::span<const uint8_t>(fields, n));
    EXPECT_EQ(r.answered, c.answered) << c.name;
    if (c.answered) {
      EXPECT_EQ(r.completionCode, c.completionCode) << c.name;
    }
    const uint8_t cmd = Module::Update::Row(c.command).cmd;
    EXPECT_EQ(Sent(rig, 0x08, cmd).size(), c.sent) << c.name;
    EXPECT_EQ(clock.sleptMs(), c.sleptMs) << c.name;
  }
}

// A BMC that stayed busy through a whole run of retries is asked once per request until it
// answers otherwise; then a busy answer gets its retries again.
TEST(FirmwareChannel, AControllerThatStaysBusyIsNotWaitedForAtEveryRequest) {
  TestSupport::SimRig rig;
  EnterTransferMode(rig);
  rig.fault("nth 1 08 05 cc C0 times 7");
  rig.fault("nth 9 08 05 cc C0");
  Platform::FakeClock clock;
  FirmwareChannel channel(rig.transport(), clock);
  const uint8_t segment[] = {0x00, 0x00};
  std::vector<uint8_t> codes;
  for (int i = 0; i < 3; ++i) codes.push_back(channel.Send(FirmwareCommand::kProgramSegment, segment).completionCode);
  EXPECT_EQ(codes, (std::vector<uint8_t>{0xC0, 0xC0, 0x00}));
  EXPECT_EQ(Sent(rig, 0x08, 0x05).size(), 8u);  // 6, then 1, then 1
  EXPECT_EQ(channel.Send(FirmwareCommand::kProgramSegment, segment).completionCode, 0x00);
  EXPECT_EQ(Sent(rig, 0x08, 0x05).size(), 10u);  // busy once more: sent again
  EXPECT_EQ(clock.sleptMs(), 6000u);
}

TEST(FirmwareChannel, RequestsCarryTheRowsBytesAndStatusReadsWaitASecond) {
  TestSupport::SimRig rig;
  EnterTransferMode(rig);
  Platform::FakeClock clock;
  FirmwareChannel channel(rig.transport(), clock);
  const uint8_t block[] = {0x10, 0x00, 0xAA, 0xBB};
  EXPECT_TRUE(channel.Send(FirmwareCommand::kProgram, block).accepted());
  ASSERT_EQ(Sent(rig, 0x08, 0x01).size(), 1u);
  EXPECT_EQ(Sent(rig, 0x08, 0x01)[0].request, (std::vector<uint8_t>{0x10, 0x00, 0xAA, 0xBB}));
  EXPECT_EQ(clock.sleptMs(), 0u);
  channel.Send(FirmwareCommand::kUpdateStatus, {});
  ASSERT_EQ(Sent(rig, 0x08, 0x29).size(), 1u);
  EXPECT_EQ(Sent(rig, 0x08, 0x29)[0].request, (std::vector<uint8_t>{0x00}));
  EXPECT_EQ(clock.sleptMs(), 1000u);
}

}  // namespace
}  // namespace UpdateTest
