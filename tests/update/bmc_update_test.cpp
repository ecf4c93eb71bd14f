// The update procedure of a BMC against the virtual BMC in-process: what reaches the flash, what
// is refused before anything is sent, and how transfer mode is left on every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "update_fixture.h"

namespace UpdateTest {
namespace {

bool Same(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t from, size_t to) {
  return a.size() >= to && b.size() >= to && std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
}

class BmcUpdateTest : public UpdateFixture {
 protected:
  const std::vector<uint8_t> before = rig.flash(0x20);
  const std::vector<uint8_t> newer = Build(BmcDescription("0x16", "0x08"));
};

TEST_F(BmcUpdateTest, OpCodeAndPiaFromAHexFileReachTheFlashAndNothingElseChanges) {
  QuorlHexFile f = Request(WriteImage("new.hex", newer), kOptOpCode | kOptPia);
  f.options &= ~kOptBinary;
  ASSERT_EQ(Run(f), 0) << callback.messages;
  const std::vector<uint8_t> after = rig.flash(0x20);
  EXPECT_TRUE(Same(after, newer, 0x4000, 0xE000)) << "op code";
  EXPECT_TRUE(Same(after, newer, 0xE000, 0xF000)) << "PIA";
  EXPECT_TRUE(Same(after, before, 0x0000, 0x4000)) << "boot block untouched";
  EXPECT_TRUE(Same(after, before, 0xF000, 0x10000)) << "QVB3 untouched: the module is absent";
  EXPECT_FALSE(rig.inTransferMode(0x20));
  EXPECT_EQ(rig.bmc().view(0x20).frontPanel, 0x00);
  EXPECT_NE(callback.messages.find("\nProcessing BMC FW Controller\n"), std::string::npos);
  EXPECT_NE(callback.messages.find("OpCode Area Update Successful.\n"), std::string::npos);
  EXPECT_NE(callback.messages.find("PIA Area Update Successful.\n"), std::string::npos);
  // Progress by whole percent, rising, ending at 100. The op code's 320 blocks each move it by
  // less than a percent: its run shows every percent, once.
  ASSERT_GE(callback.progress.size(), 101u);
  std::vector<int> percents(101);
  std::iota(percents.begin(), percents.end(), 0);
  EXPECT_EQ(std::vector<int>(callback.progress.begin(), callback.progress.begin() + 101), percents);
  EXPECT_EQ(callback.progress.back(), 100);
}

// The add-in module is asked for once in an update, whoever needs to know (the area choice, the
// check of the running firmware's areas): absent, it costs one short probe, not one per asker.
TEST_F(BmcUpdateTest, TheAbsentAddInModuleIsAskedForOnce) {
  ASSERT_EQ(Run(Request(WriteImage("new.bin", newer, true), kOptOpCode | kOptPia)), 0)
      << callback.messages;
  size_t probes = 0;
  for (const BmcSim::TranscriptEntry& e : rig.bmc().transcript().entries()) {
    if (e.addr == 0x28) ++probes;
  }
  EXPECT_EQ(probes, 1u);
}

TEST_F(BmcUpdateTest, EveryAreaOfABinaryImageWithTheModulePresent) {
  rig.add(0x28);  // the add-in module answers: the op code brings the QVB3 area with it
  ASSERT_EQ(Run(Request(WriteImage("new.bin", newer, true), kOptBootBlock | kOptOpCode | kOptPia)), 0)
      << callback.messages;
  EXPECT_EQ(rig.flash(0x20), newer);
  EXPECT_NE(callback.messages.find("QVB Area Update Successful.\n"), std::string::npos);
}

TEST_F(BmcUpdateTest, VerifyOnlyWritesNothing) {
  const std::string same = WriteImage("same.bin", before, true);
  QuorlHexFile f = Request(same, kOptOpCode | kOptPia);
  f.options = (f.options & ~kOptUpdateOnly) | kOptVerifyOnly;
  EXPECT_EQ(Run(f), 0) << callback.messages;
  EXPECT_NE(callback.messages.find("OpCode Area Verification Successful.\n"), std::string::npos);

  f.fileName = WriteImage("new.bin", newer, true);
  EXPECT_EQ(Run(f), 1239);  // the controller's op code is not the image's
  EXPECT_NE(callback.messages.find("OpCode Area Verification failed.\n"), std::string::npos);
  EXPECT_EQ(Count("08 01"), 0u);
  EXPECT_EQ(rig.flash(0x20), before);
  EXPECT_FALSE(rig.inTransferMode(0x20));
}

TEST_F(BmcUpdateTest, OptionsAreCheckedBeforeAnyCommand) {
  struct Case {
    const char* name;
    uint32_t options;
    uint16_t code;
  };
  const uint32_t area = kOptOpCode | kOptPrimary | kOptBinary;
  const Case cases[] = {
      {"0x800", area | kOptUpdateOnly | kOptInvalidSetting, 1004},
      {"no operation", area, 1172},
      {"step-wise without writing", area | kOptVerifyOnly | kOptStepWise, 1172},
      {"verify only and update only", area | kOptVerifyOnly | kOptUpdateOnly, 1172},
      {"fourth operation and update", area | kOptFourthOperation | kOptUpdateOnly, 1172},
      {"both controllers", area | kOptUpdateOnly | kOptSecondary, 1172},
      {"neither controller", kOptOpCode | kOptUpdateOnly, 1172},
      {"secondary BMC", kOptOpCode | kOptSecondary | kOptUpdateOnly, 1001},
      {"nothing to write", kOptPrimary | kOptUpdateOnly, 1228},
      {"nothing to verify", kOptPrimary | kOptVerifyOnly, 1229},
  };
  const std::string file = WriteImage("new.bin", newer, true);
  for (const Case& c : cases) {
    QuorlHexFile f = Request(file, 0);
    f.options = c.options;
    EXPECT_EQ(Run(f), c.code) << c.name;
    EXPECT_EQ(rig.exchanges(), 0u) << c.name;
  }
  // Update-and-verify together with update-only is one operation: update-only clears the other.
  QuorlHexFile f = Request(file, kOptOpCode);
  f.options |= kOptUpdateAndVerify;
  EXPECT_EQ(Run(f), 0) << callback.messages;
}

TEST_F(BmcUpdateTest, FileFaultsEndBeforeTransferMode) {
  struct Case {
    const char* name;
    std::string content;
    bool binary;
    uint16_t code;
  };
  const Case cases[] = {
      {"missing", "", false, 1127},
      {"not an image", ":10000000FF\n:00000001FF\n", false, 1171},
      {"start linear address record", ":0400000500000000F7\n" + ImageBuilder::ToHex(newer, {}), false, 1226},
      {"unknown record type", ":00000009F7\n" + ImageBuilder::ToHex(newer, {}), false, 1227},
      {"hex text as a binary image", ImageBuilder::ToHex(newer, {}), true, 1171},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("case_") + (c.binary ? "b.bin" : "h.hex");
    std::remove(name.c_str());
    if (c.code != 1127) std::ofstream(name, std::ios::binary) << c.content;
    QuorlHexFile f = Request(name, kOptOpCode);
    if (!c.binary) f.options &= ~kOptBinary;
    EXPECT_EQ(Run(f), c.code) << c.name;
    EXPECT_EQ(Count("08 00"), 0u) << c.name;
  }
}

TEST_F(BmcUpdateTest, AMissingAreaFailsTheRunButTheOthersAreWritten) {
  std::string description = BmcDescription();
  description.erase(description.find("opcode at="), description.find("pia at=") - description.find("opcode at="));
  const std::vector<uint8_t> noOpCode = Build(description);
  EXPECT_EQ(Run(Request(WriteImage("noop.bin", noOpCode, true), kOptOpCode | kOptPia)), 1126);
  EXPECT_NE(callback.messages.find("We cannot update Opcode area since the file does not contain it.\n"),
            std::string::npos);
  EXPECT_TRUE(Same(rig.flash(0x20), noOpCode, 0xE000, 0xF000)) << "PIA written";
  EXPECT_FALSE(rig.inTransferMode(0x20));

  // The read-back of the running DIBs meets a refused set segment and reads the whole flash
  // instead: what it got over is not what the run failed of.
  TestSupport::SimRig again;
  again.fault("nth 1 08 05 cc C0");
  RecordingCallback cb;
  QuorlHexFile f = Request(WriteImage("noop.bin", noOpCode, true), kOptOpCode | kOptPia);
  f.callback = &cb;
  Module::BMCConfig::BMCConfigModule module(0, again.transport(), again.clock());
  Module::Update::BMCUpdate update(module, Module::BMCConfig::PlatformFamily::kClassic, again.clock(), again.disks());
  EXPECT_EQ(CodeOf([&] { update.Update(f); }), 1126) << cb.messages;
  EXPECT_FALSE(again.inTransferMode(0x20));
}

// An image for another controller is refused before transfer mode; one for another platform once
// the running firmware's blocks are read back in transfer mode, which is left again. Neither is
// written.
TEST_F(BmcUpdateTest, RefusedImagesAreNeverWritten) {
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    uint16_t code;
    const char* message;
    size_t enters;  // transfer mode entered to read the running firmware
  };
  std::string hsc = BmcDescription();
  hsc.replace(hsc.find("acronym=BMC primary=0x20"), 24, "acronym=VSC primary=0xC0");
  const Case cases[] = {
      {"another platform", Build(BmcDescription("0x16", "0x08", "0x0099")), 1173, "PlatFrom Id MisMatch!\n", 1},
      {"an image for the HSC", Build(hsc), 1171, "its Boot DIB names \"VSC\" and PrimaryAddr 0xc0; a BMC image names", 0},
  };
  for (const Case& c : cases) {
    const size_t enters = Count("08 00");
    EXPECT_EQ(Run(Request(WriteImage("x.bin", c.image, true), kOptOpCode)), c.code) << c.name;
    if (c.message) {
      EXPECT_NE(callback.messages.find(c.message), std::string::npos) << callback.messages;
    }
    EXPECT_EQ(Count("08 00") - enters, c.enters) << c.name;
    EXPECT_EQ(Count("08 01"), 0u) << c.name;
    EXPECT_FALSE(rig.inTransferMode(0x20)) << c.name;
  }
  // Without the platform check, another platform's image is taken.
  QuorlHexFile f = Request(WriteImage("x.bin", cases[0].image, true), kOptOpCode | kOptNoPlatformCheck);
  EXPECT_EQ(Run(f), 0) << callback.messages;
}

TEST_F(BmcUpdateTest, ADowngradeIsRefusedWhenDownRevisionIsNotAllowed) {
  const std::string older = WriteImage("old.bin", Build(BmcDescription("0x14")), true);
  EXPECT_EQ(Run(Request(older, kOptOpCode | kOptNoDownRevision)), 1174);
  EXPECT_NE(callback.messages.find("System OpCode Area Minor Number is > HexFile OpCode Area Minor Number.\n"),
            std::string::npos);
  EXPECT_EQ(Count("08 01"), 0u);
  EXPECT_FALSE(rig.inTransferMode(0x20));
  EXPECT_EQ(Run(Request(older, kOptOpCode)), 0) << "down revision allowed";
}

TEST_F(BmcUpdateTest, ABmcAlreadyInTransferModeIsTakenOnlyWithForceUpdate) {
  rig.bmc().setTransferMode(0x20, true);
  const std::string file = WriteImage("new.bin", newer, true);
  EXPECT_EQ(Run(Request(file, kOptOpCode)), 1123);
  EXPECT_NE(callback.messages.find("Error BMC Firmware is already in Transfer Mode.\n"), std::string::npos);
  EXPECT_EQ(Count("08 01"), 0u);
  QuorlHexFile f = Request(file, kOptOpCode | kOptInTransferMode);
  f.forceUpdate = true;
  EXPECT_EQ(Run(f), 0) << callback.messages;
  EXPECT_TRUE(Same(rig.flash(0x20), newer, 0x4000, 0xE000));
  EXPECT_FALSE(rig.inTransferMode(0x20));
}

// One fault in each phase of a KCS update: the code it ends with, and the BMC's state after it.
TEST_F(BmcUpdateTest, AFaultInEachPhaseEndsWithItsCodeAndLeavesTransferMode) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    uint16_t code;
    bool staysInTransfer;
    unsigned restores;
  };
  std::vector<std::string> silentProgram;
  for (int i = 1; i <= 12; ++i) silentProgram.push_back("nth " + std::to_string(2 + i) + " 08 01 noanswer");
  const Case cases[] = {
      {"enter refused", {"nth 1 08 00 cc CC"}, 1123, false, 0},
      {"mode unreadable at enter", {"nth 1 06 01 @20 noanswer", "nth 2 06 01 @20 noanswer", "nth 3 06 01 @20 noanswer",
                                    "nth 4 06 01 @20 noanswer", "nth 5 06 01 @20 noanswer", "nth 6 06 01 @20 noanswer",
                                    "nth 7 06 01 @20 noanswer", "nth 8 06 01 @20 noanswer", "nth 9 06 01 @20 noanswer"},
       1238, false, 0},
      {"program never answered", silentProgram, 1233, false, 1},
      {"program refused", {"nth 4 08 01 cc D5"}, 1233, false, 1},
      {"written byte corrupted", {"nth 4 08 01 corrupt 7"}, 1239, false, 1},
      {"range checksum refused", {"nth 1 08 03 cc FF"}, 1232, false, 1},
      // At the read-back of the running firmware's DIBs: the whole flash is read instead.
      {"set segment refused once", {"nth 1 08 05 cc C9"}, 0, false, 0},
      {"stays in transfer mode after two exits", {"nth 1 08 04 stay", "nth 2 08 04 stay"}, 1124, true, 1},
  };
  const std::string file = WriteImage("new.bin", newer, true);
  for (const Case& c : cases) {
    TestSupport::SimRig fresh;  // installs itself for this case
    for (const std::string& f : c.faults) fresh.fault(f);
    RecordingCallback cb;
    QuorlHexFile f = Request(file, kOptOpCode | kOptPia);
    f.callback = &cb;
    Module::BMCConfig::BMCConfigModule module(0, fresh.transport(), fresh.clock());
    Module::Update::BMCUpdate update(module, Module::BMCConfig::PlatformFamily::kClassic, fresh.clock(),
                                     fresh.disks());
    EXPECT_EQ(CodeOf([&] { update.Update(f); }), c.code) << c.name << "\n" << cb.messages;
    EXPECT_EQ(fresh.inTransferMode(0x20), c.staysInTransfer) << c.name;
    EXPECT_EQ(fresh.bmc().view(0x20).restores, c.restores) << c.name;
    if (!c.staysInTransfer) {
      EXPECT_EQ(fresh.bmc().view(0x20).frontPanel, 0x00) << c.name;
    }
  }
}

}  // namespace
}  // namespace UpdateTest

namespace UpdateTest {
namespace {

// The restart after the boot block leaves and enters through the run's one way in and out: a
// leave that fails is repaired once and ends the run, a refused enter ends it with the controller
// out of transfer mode, and neither is followed by another leave on the wire.
TEST(BootRestart, LeavesAndEntersOnceThroughTheRunsGuard) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    uint16_t code;
    // Enters (E), leaves (X) and configuration restores (R) as the BMC saw them.
    const char* modeCommands;
    bool staysInTransfer;
  };
  std::vector<Case> cases = {
      {"restarted", {}, 0, "EXEX", false},
      // Both exits of the restart's leave are answered but the mode stays.
      {"leave does not take", {"nth 1 08 04 stay times 2"}, 1124, "EXXR", true},
      // The enter is refused; the controller is taken out once, by the enter itself.
      {"enter refused", {"nth 2 08 00 cc CC"}, 1123, "EXEX", false},
      // From the restart's leave on, no mode read is answered: the leave is not confirmed (and no
      // restore is sent to a controller in an unknown mode); the restart's failed leave is 1124
      // even then, unlike the final leave's 1237.
      {"mode unreadable from the leave on", {}, 1124, "EXX", false},
  };
  const std::string file = WriteImage("new.bin", Build(BmcDescription()), true);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSupport::SimRig rig;
    for (const std::string& f : c.faults) rig.fault(f);
    QuorlHexFile f = Request(file, kOptBootBlock | kOptOpCode);
    f.restartBoot = true;
    const RouteRun run = RunUpdate(rig, f, Module::BMCConfig::PlatformFamily::kClassic);
    EXPECT_EQ(run.code, c.code) << run.messages;
    std::string modeCommands;
    size_t modeReadsBeforeLeave = 0;
    for (const BmcSim::TranscriptEntry& e : rig.bmc().transcript().entries()) {
      if (e.addr != 0x20) continue;
      if (e.netFn == 0x08 && e.cmd == 0x00) modeCommands += 'E';
      if (e.netFn == 0x08 && e.cmd == 0x04) modeCommands += 'X';
      if (e.netFn == 0x30 && e.cmd == 0x02) modeCommands += 'R';
      if (e.netFn == 0x06 && e.cmd == 0x01 && modeCommands.find('X') == std::string::npos) {
        ++modeReadsBeforeLeave;
      }
    }
    EXPECT_EQ(modeCommands, c.modeCommands);
    EXPECT_EQ(rig.inTransferMode(0x20), c.staysInTransfer);
    EXPECT_EQ(run.messages.find("After Boot Update Restart Successful.\n") != std::string::npos, c.code == 0);
    // The clean run tells which mode read is the restart leave's first.
    if (c.code == 0) {
      cases.back().faults = {"nth " + std::to_string(modeReadsBeforeLeave + 1) + " 06 01 @20 noanswer times 1000"};
    }
  }
}

// An image whose area lies beyond the controller's flash: the segment is refused, the run ends
// with the set-segment failure and the BMC is back in operational mode with its flash as it was.
TEST_F(BmcUpdateTest, AnAreaBeyondTheFlashIsRefused) {
  std::string big = BmcDescription();
  big.replace(big.find("size bytes=0x10000"), 18, "size bytes=0x20000");
  big.replace(big.find("end=0xDFFF"), 10, "end=0x1DFFF");
  const std::vector<uint8_t> image = Build(big);
  EXPECT_EQ(Run(Request(WriteImage("big.bin", image, true), kOptOpCode | kOptNoPlatformCheck)), 1243)
      << callback.messages;
  EXPECT_EQ(rig.flash(0x20).size(), before.size());
  EXPECT_FALSE(rig.inTransferMode(0x20));
}

// A mode read whose transfer-mode bit is flipped on its way back never lets the leave be skipped:
// whichever Get Device ID it hits, a run that entered transfer mode sent the leave, and a run
// that reports success left the BMC operational with its front panel unlocked.
TEST(LeavingTransferMode, AGarbledModeReadNeverSkipsTheLeave) {
  const std::string image = WriteImage("new.bin", Build(BmcDescription()), true);
  size_t modeReads = 0;
  {
    TestSupport::SimRig clean;
    ASSERT_EQ(RunUpdate(clean, Request(image, kOptOpCode | kOptPia), Module::BMCConfig::PlatformFamily::kClassic).code, 0);
    modeReads = Sent(clean, 0x06, 0x01).size();
  }
  ASSERT_GT(modeReads, 2u);
  for (size_t n = 1; n <= modeReads; ++n) {
    SCOPED_TRACE("Get Device ID " + std::to_string(n));
    TestSupport::SimRig rig;
    rig.fault("nth " + std::to_string(n) + " 06 01 garble 3");  // bit 7 of the firmware revision
    const RouteRun run = RunUpdate(rig, Request(image, kOptOpCode | kOptPia), Module::BMCConfig::PlatformFamily::kClassic);
    if (!Sent(rig, 0x08, 0x00).empty()) {
      EXPECT_FALSE(Sent(rig, 0x08, 0x04).empty()) << "no leave sent";
    }
    if (run.code == 0) {
      EXPECT_FALSE(rig.inTransferMode(0x20)) << run.messages;
      EXPECT_EQ(rig.bmc().view(0x20).frontPanel, 0);
    }
  }
}

}  // namespace
}  // namespace UpdateTest
