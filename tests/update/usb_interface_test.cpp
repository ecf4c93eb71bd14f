// The BMC's USB interface in a classic update: found at once, after the 10 s wait, on a retry or
// never (asked at once, waiting only while it is not there), the waits on the fake clock, what
// the debug log says, the 32 KiB program blocks it carries, and the BMC back on KCS before
// transfer mode is left.
#include <gtest/gtest.h>

#include <algorithm>

#include "modules/bmc/update/usb_interface_choice.h"
#include "update_fixture.h"

namespace UpdateTest {
namespace {

using Module::BMCConfig::BMCConfigModule;
using Module::BMCConfig::PlatformFamily;
using Module::QuorlBMCFWController_NS::QuorlBMCFWController;

const std::vector<std::string> kRetried = {"Could not find USB Interface, will retry 3 times again",
                                           "Retry Count is 0 ", "Lets Sleep for 3 Seconds",
                                           "Retry Count is 1 ", "Lets Sleep for 3 Seconds",
                                           "Found USB Interface while retrying."};
const std::vector<std::string> kGivenUp = {"Could not find USB Interface, will retry 3 times again",
                                           "Retry Count is 0 ", "Lets Sleep for 3 Seconds",
                                           "Retry Count is 1 ", "Lets Sleep for 3 Seconds",
                                           "Retry Count is 2 ", "Lets Sleep for 3 Seconds",
                                           "Could not find USB Interface even after 3 retries .. Lets give up now and use KCS"};

TEST(UsbInterfaceChoice, FoundAtOnceOnARetryOrNever) {
  struct Case {
    const char* name;
    bool available;
    unsigned refusals;  // selections of USB that fail before it comes up
    bool callback;
    bool usb;
    uint64_t waitedMs;
    unsigned selections;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"at once", true, 0, true, true, 0, 1, {"Found USB Interface in first try"}},
      {"after the wait", true, 1, true, true, 10000, 2, {"Found USB Interface in first try"}},
      {"second retry", true, 3, true, true, 16000, 4, kRetried},
      {"second retry, no callback object", true, 3, false, true, 16000, 4, kRetried},
      {"third retry is the last", true, 4, true, true, 19000, 5, {}},
      {"never", false, 0, true, false, 19000, 5, kGivenUp},
      {"never, no callback object", false, 0, false, false, 19000, 5, kGivenUp},
  };
  for (const Case& c : cases) {
    TestSupport::SimRig rig;
    rig.transport().setUsbAvailable(c.available, c.refusals);
    DebugLogCapture log;
    RecordingCallback callback;
    BMCConfigModule module(0, rig.transport(), rig.clock());
    QuorlBMCFWController controller(module, 0x20, QuorlHexFile_NS::QUORL_FW_BMC, rig.clock());
    controller.setCallBackClass(c.callback ? &callback : nullptr);
    Module::Update::ChooseUsbInterface(controller);
    EXPECT_EQ(controller.getTransferBufferSize(), c.usb ? 32768 : 128) << c.name;
    EXPECT_EQ(controller.usbFallback(), !c.usb) << c.name;
    EXPECT_EQ(rig.transport().selectedInterface(), c.usb ? 1 : 0) << c.name;
    EXPECT_EQ(rig.clock().sleptMs(), c.waitedMs) << c.name;
    EXPECT_EQ(rig.transport().usbSelections(), c.selections) << c.name;
    if (!c.log.empty()) {
      EXPECT_EQ(log.lines, c.log) << c.name;
    }
    if (c.callback) {
      EXPECT_EQ(callback.messages, c.usb ? "Using USB Interface...\n"
                                         : "Could not Initialize USB Interface using KCS Interface...\n")
          << c.name;
    }
  }
}

// A classic update of the op code (40 KiB) and the PIA (4 KiB): the blocks each route takes, the
// interface each request came on, and the waits for a USB interface that is not up at once.
TEST(UsbInterfaceUpdate, BlocksInterfacesAndTheWayOut) {
  struct Case {
    const char* name;
    bool available;
    unsigned refusals;
    bool kcsForced;
    bool callback;
    size_t block;          // largest program block
    bool usb;              // programs came on the USB interface
    uint64_t firstProgramAfterMs;
  };
  const Case cases[] = {
      {"USB at once", true, 0, false, true, 32768, true, 0},
      {"USB on the second retry, no callback object", true, 3, false, false, 32768, true, 16000},
      {"no USB interface", false, 0, false, true, 128, false, 19000},
      {"KCS forced", true, 0, true, true, 128, false, 0},
  };
  const std::vector<uint8_t> image = Build(BmcDescription());
  const std::string file = WriteImage("new.bin", image, true);
  for (const Case& c : cases) {
    TestSupport::SimRig rig;
    rig.transport().setUsbAvailable(c.available, c.refusals);
    QuorlHexFile f = Request(file, kOptOpCode | kOptPia);
    f.transferSize = c.kcsForced ? 128 : 0xFFFF;
    const RouteRun run = RunUpdate(rig, f, PlatformFamily::kClassic, c.callback);
    ASSERT_EQ(run.code, 0) << c.name << "\n" << run.messages;
    const std::vector<uint8_t> flash = rig.flash(0x20);
    EXPECT_TRUE(std::equal(image.begin() + 0x4000, image.begin() + 0xF000, flash.begin() + 0x4000)) << c.name;

    const auto programs = Sent(rig, 0x08, 0x01);
    ASSERT_FALSE(programs.empty()) << c.name;
    size_t largest = 0;
    for (const auto& p : programs) {
      largest = std::max(largest, p.request.size() - 2);
      EXPECT_EQ(p.interface, c.usb ? 1 : 0) << c.name;
    }
    EXPECT_EQ(largest, c.block) << c.name;
    EXPECT_GE(programs.front().atMs, c.firstProgramAfterMs) << c.name;
    if (c.kcsForced) {
      EXPECT_EQ(rig.transport().usbSelections(), 0u) << c.name;
    }
    // Transfer mode is left on KCS, whatever carried the blocks.
    const auto exits = Sent(rig, 0x08, 0x04);
    ASSERT_FALSE(exits.empty()) << c.name;
    for (const auto& e : exits) EXPECT_EQ(e.interface, 0) << c.name;
    EXPECT_EQ(rig.transport().selectedInterface(), 0) << c.name;
    EXPECT_FALSE(rig.inTransferMode(0x20)) << c.name;
    if (c.callback) {
      EXPECT_EQ(run.messages.find("Querying USB Interface ...\n") != std::string::npos, !c.kcsForced) << c.name;
    }
  }
}

// A failure while the blocks go over USB still leaves transfer mode on KCS.
TEST(UsbInterfaceUpdate, AFailedUsbWriteLeavesTransferModeOnKcs) {
  TestSupport::SimRig rig;
  rig.transport().setUsbAvailable(true);
  rig.fault("nth 1 08 01 cc D5");
  QuorlHexFile f = Request(WriteImage("new.bin", Build(BmcDescription()), true), kOptOpCode);
  f.transferSize = 0xFFFF;
  const RouteRun run = RunUpdate(rig, f, PlatformFamily::kClassic);
  EXPECT_EQ(run.code, 1233) << run.messages;
  EXPECT_EQ(Sent(rig, 0x08, 0x01).at(0).interface, 1);
  const auto exits = Sent(rig, 0x08, 0x04);
  ASSERT_FALSE(exits.empty());
  EXPECT_EQ(exits.back().interface, 0);
  EXPECT_FALSE(rig.inTransferMode(0x20));
}

// Restarting transfer mode after the boot block goes by KCS; the 32 KiB blocks after it go on
// the USB interface again.
TEST(UsbInterfaceUpdate, AfterABootRestartTheBlocksGoOnUsbAgain) {
  TestSupport::SimRig rig;
  rig.transport().setUsbAvailable(true);
  const std::vector<uint8_t> image = Build(BmcDescription());
  QuorlHexFile f = Request(WriteImage("new.bin", image, true), kOptBootBlock | kOptOpCode);
  f.transferSize = 0xFFFF;
  f.restartBoot = true;
  const RouteRun run = RunUpdate(rig, f, PlatformFamily::kClassic);
  ASSERT_EQ(run.code, 0) << run.messages;
  EXPECT_NE(run.messages.find("After Boot Update Restart Successful.\n"), std::string::npos);
  EXPECT_EQ(Sent(rig, 0x08, 0x04).size(), 2u);
  for (const auto& p : Sent(rig, 0x08, 0x01)) EXPECT_EQ(p.interface, 1);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0xE000, rig.flash(0x20).begin()));
}

}  // namespace
}  // namespace UpdateTest
