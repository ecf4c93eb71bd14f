// The signed-image update of a BMC against the virtual BMC: the update options built from the
// run's options, the interface each step takes, and every way the BMC's status run can end,
// with the code the run ends with and the BMC's state after it.
#include <gtest/gtest.h>

#include <algorithm>

#include "modules/bmc/update/signed_image_route.h"
#include "update_fixture.h"

namespace UpdateTest {
namespace {

using Module::BMCConfig::BMCConfigModule;
using Module::BMCConfig::PlatformFamily;
using Module::QuorlBMCFWController_NS::QuorlBMCFWController;
using Bytes = std::vector<uint8_t>;

// A 64 KiB signed image (header version 1: boot block 1.16, op code 1.17).
Bytes SignedImage() {
  // The fill starts at 0x100 and runs 0xFF00 bytes, so it ends at 0x10000, exactly the declared
  // size; the fixed seed makes every call build the same image.
  return Build("size bytes=0x10000\nfill at=0x100 bytes=0xFF00 seed=11\n"
               "signed version=1 bootmajor=1 bootminor=0x16 opmajor=1 opminor=0x17\n");
}

// True when the flash begins with the image; a flash longer than the image still holds it, a
// shorter one never does.
bool Holds(const Bytes& flash, const Bytes& image) {
  return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

TEST(SignedUpdate, OptionFlagsAndAreaMask) {
  struct Case {
    const char* name;
    uint32_t options;
    bool module;  // the add-in module answers
    Bytes sent;   // the first update options
  };
  // Each expected send repeats a pair: the first two bytes are the flags and the last two the area
  // mask, both built from the case's options.
  const Case cases[] = {
      {"op code", kOptOpCode, false, {0x08, 0x08, 0x03, 0x03}},
      {"op code and PIA, no downgrade", kOptOpCode | kOptPia | kOptNoDownRevision, false, {0x0C, 0x0C, 0x07, 0x07}},
      {"boot block, no platform check", kOptBootBlock | kOptNoPlatformCheck, false, {0x0A, 0x0A, 0x01, 0x01}},
      {"every area with the module", kOptBootBlock | kOptOpCode | kOptPia | kOptQvb3, true, {0x08, 0x08, 0x0F, 0x0F}},
  };
  const Bytes image = SignedImage();
  const std::string file = WriteImage("signed.bin", image, true);
  for (const Case& c : cases) {
    TestSupport::SimRig rig;
    // Only the module case adds a device at 0x28, so only it sees the add-in module answer.
    if (c.module) rig.add(0x28);
    const RouteRun run = RunUpdate(rig, Request(file, c.options), PlatformFamily::kClassic);
    ASSERT_EQ(run.code, 0) << c.name << "\n" << run.messages;
    const auto options = Sent(rig, 0x08, 0x08);
    // Every run sends update options twice: the case's own first, then the same {1, 1, 0, 0}
    // whatever the options were.
    ASSERT_EQ(options.size(), 2u) << c.name;
    EXPECT_EQ(options[0].request, c.sent) << c.name;
    EXPECT_EQ(options[1].request, (Bytes{1, 1, 0, 0})) << c.name;
    EXPECT_TRUE(Holds(rig.flash(0x20), image)) << c.name;
  }

  // Verify only (never asked for by this front end's runs): flag 10h.
  TestSupport::SimRig rig;
  // A verify can't come from Request and RunUpdate, so the controller is built straight from a
  // plan and the route is called by hand.
  BMCConfigModule module(0, rig.transport(), rig.clock());
  Module::Update::UpdatePlan plan;
  plan.operation = Module::Update::Operation::kVerify;
  plan.areas.opCode = true;
  plan.interface = Module::Update::Interface::kKcs;
  QuorlBMCFWController controller(module, plan, rig.clock());
  // The write expects the BMC already in transfer mode, so entering must succeed first.
  ASSERT_TRUE(controller.enterUpdate(QuorlBMCFWController::BmcKey()));
  Module::QuorlHexFileParser_NS::QuorlHexFileParser parsed;
  parsed.InitFromBytes(Bytes(image), "signed.bin", true);
  EXPECT_TRUE(Module::Update::SignedImageRoute(controller).Write(parsed));
  // Same op-code mask 03h as the first row; only the flag pair differs, 10h for verify.
  EXPECT_EQ(Sent(rig, 0x08, 0x08).at(0).request, (Bytes{0x10, 0x10, 0x03, 0x03}));
}

// Options and status on KCS; only the image on the USB interface, in 32 KiB blocks.
TEST(SignedUpdate, OnlyTheImageTakesTheUsbInterface) {
  for (bool usb : {true, false}) {
    TestSupport::SimRig rig;
    // With USB off, the run falls back to KCS and says so, as the last check in the loop expects.
    rig.transport().setUsbAvailable(usb);
    QuorlHexFile f = Request(WriteImage("signed.bin", SignedImage(), true), kOptOpCode);
    // 0xFFFF asks for the largest transfer; over USB that gives 32 KiB blocks.
    f.transferSize = 0xFFFF;
    const RouteRun run = RunUpdate(rig, f, PlatformFamily::kClassic);
    ASSERT_EQ(run.code, 0) << run.messages;
    for (const auto& e : rig.bmc().transcript().entries()) {
      const bool block = e.netFn == 0x08 && e.cmd == 0x01;
      const bool segment = e.netFn == 0x08 && e.cmd == 0x05;
      // Only block and segment commands may use interface 1, and only when USB is available; every
      // other command, options and status included, stays on KCS (0).
      EXPECT_EQ(e.interface, (block || segment) && usb ? 1 : 0) << std::hex << int(e.netFn) << "/" << int(e.cmd);
      if (block) {
        // Each block request carries two bytes ahead of its data, so the payload is the size less
        // two.
        EXPECT_EQ(e.request.size() - 2, usb ? 32768u : 128u);
      }
    }
    // A 64 KiB image is 65536 / 32768 = 2 blocks over USB, or 65536 / 128 = 512 blocks over KCS.
    EXPECT_EQ(Sent(rig, 0x08, 0x01).size(), usb ? 2u : 512u);
    EXPECT_EQ(run.messages.find("Could not Initialize USB Interface using KCS Interface...\n") != std::string::npos,
              !usb);
  }
}

// Every end of the status run, and the faults before it: the code, the AC-cycle flag, the
// flash, the message, and the BMC out of transfer mode after each.
TEST(SignedUpdate, EveryEndOfTheStatusRun) {
  struct Case {
    const char* name;
    uint8_t finalStatus;
    std::string fault;
    uint32_t extra;
    uint16_t code;
    bool acCycle;
    bool flashed;
    const char* message;
    // Status reads (08h/09h) the BMC saw, one a second.
    size_t statusReads;
  };
  // "never ends" reads 3600 times, an hour at one read a second, before it gives up; faults before
  // the status run leave 0 reads, and a failed second read stops the run at 2.
  const Case cases[] = {
      {"done", 0x05, "", 0, 0, false, true, "BMC Firmware Update Status: \n", 4},
      {"power cycle", 0x83, "", 0, 0, true, true, "AC power cycle is required to finish BMC firmware update.\n", 4},
      {"forbidden", 0x80, "", 0, 1358, false, false, "BMC Firmware Update Is Forbidden By Policy.\n", 4},
      {"incompatible with the platform", 0x81, "", 0, 1126, false, false,
       "BMC Firmware Image Is Incompatible With Platform.\n", 4},
      {"downloaded image not compatible", 0x82, "", 0, 1126, false, false, "Downloaded BMC Image Is not compatible.\n", 4},
      {"any other end", 0x90, "", 0, 1126, false, false, "BMC Firmware Update Failed.\n", 4},
      {"failed with no downgrade allowed", 0x90, "", kOptNoDownRevision, 2018, false, false,
       "BMC Firmware Update Failed.\n", 4},
      {"never ends", 0x04, "", 0, 1126, false, false, "BMC Firmware Update Failed.\n", 3600},
      {"options refused", 0x05, "nth 1 08 08 cc CC", 0, 1126, false, false, "Invalid Update Options Provided \n", 0},
      {"a block refused", 0x05, "nth 3 08 01 cc D5", 0, 1233, false, false, "", 0},
      {"start refused", 0x05, "nth 2 08 08 cc CC", 0, 1126, false, false, "BMC Firmware Update Failed.\n", 0},
      {"status unreadable", 0x05, "nth 2 08 09 cc D5", 0, 1126, false, false, "BMC Firmware Update Failed.\n", 2},
  };
  const Bytes image = SignedImage();
  const std::string file = WriteImage("signed.bin", image, true);
  for (const Case& c : cases) {
    BmcSim::SimConfig config;
    config.finalStatus = c.finalStatus;
    TestSupport::SimRig rig(config);
    const Bytes before = rig.flash(0x20);
    if (!c.fault.empty()) rig.fault(c.fault);
    // Every case asks for the op code area, adding only the case's extra options.
    const RouteRun run = RunUpdate(rig, Request(file, kOptOpCode | c.extra), PlatformFamily::kClassic);
    EXPECT_EQ(run.code, c.code) << c.name << "\n" << run.messages;
    EXPECT_EQ(run.acCycle, c.acCycle) << c.name;
    EXPECT_TRUE(Holds(rig.flash(0x20), c.flashed ? image : before)) << c.name;
    EXPECT_NE(run.messages.find(c.message), std::string::npos) << c.name << "\n" << run.messages;
    // Whatever the ending, the BMC must be out of transfer mode with its front panel at 00h.
    EXPECT_FALSE(rig.inTransferMode(0x20)) << c.name;
    EXPECT_EQ(rig.bmc().view(0x20).frontPanel, 0x00) << c.name;
    const auto reads = Sent(rig, 0x08, 0x09);
    EXPECT_EQ(reads.size(), c.statusReads) << c.name;
    // Consecutive reads are spaced by the rig clock's 1000 ms, which also proves the run waits
    // rather than polling.
    for (size_t i = 1; i < reads.size(); ++i) {
      EXPECT_EQ(reads[i].atMs - reads[i - 1].atMs, 1000u) << c.name << ": read " << i;
    }
  }
}

}  // namespace
}  // namespace UpdateTest
