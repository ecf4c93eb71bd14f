// The firmware controller's commands per kind of controller, and a whole update of each kind,
// against the virtual BMC in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/update/quorl_bmc_fw_controller.h"
#include "update_fixture.h"

namespace UpdateTest {
namespace {

using Module::BMCConfig::BMCConfigModule;
using Module::QuorlBMCFWController_NS::QuorlBMCFWController;

// A controller image: Boot DIB at 0 (0-7FFFh), an op code behind it (8000h-FFFFh) unless the
// kind has none, code between.
std::string ControllerDescription(const char* acronym, int primary, int secondary, int major,
                                  int minor, bool opCode, int seed = 11) {
  // One buffer serves both parts: each snprintf rewrites it from the start, so the boot part is
  // copied into d before the op code part overwrites it.
  char text[640];
  // The fill covers 100h to 7FFFh, so the boot area's code runs to the DIB's end; the two res3
  // bytes surface in the ME's version string (0x0c, 0x2a give "0c2a").
  std::snprintf(text, sizeof text,
                "size bytes=0x10000\nfill at=0x100 bytes=0x7F00 seed=%d\n"
                "boot at=0x0 acronym=%s primary=0x%02X secondary=0x%02X start=0x0 end=0x7FFF "
                "major=0x%02X minor=0x%02X res3=0x0c,0x2a\n",
                seed, acronym, primary, secondary, major, minor);
  std::string d = text;
  if (opCode) {
    // seed + 1 gives the op code area different bytes from the boot area's, so a copy of the wrong
    // area fails the comparisons.
    std::snprintf(text, sizeof text,
                  "fill at=0x8100 bytes=0x7F00 seed=%d\n"
                  "opcode at=0x8000 start=0x8000 end=0xFFFF major=0x%02X minor=0x%02X\n",
                  seed + 1, major, minor);
    d += text;
  }
  return d;
}

class ControllerKindsTest : public UpdateFixture {
 protected:
  // Packets sent to addr from exchange number from on.
  std::vector<std::string> SentTo(uint8_t addr, size_t from = 1) const {
    std::vector<std::string> out;
    // Two hex digits, a space and the terminator; the space keeps "20" from matching a packet to
    // 0x2C or the like.
    char prefix[4];
    std::snprintf(prefix, sizeof prefix, "%02X ", addr);
    for (const std::string& p : rig.sent(from)) {
      // rfind at position 0 is a starts-with test on the packet's leading address.
      if (p.rfind(prefix, 0) == 0) out.push_back(p);
    }
    return out;
  }
};

TEST_F(ControllerKindsTest, BlocksNeverCrossA64KiBBoundary) {
  // 128 KiB of erased flash, so a range can run across the 10000h boundary.
  TestSupport::SimRig big({}, std::vector<uint8_t>(0x20000, 0xFF));
  BMCConfigModule module(0, big.transport(), big.clock());
  QuorlBMCFWController c(module, 0x20, QUORL_FW_BMC, big.clock());
  // The expected offsets below rest on 128-byte blocks.
  ASSERT_EQ(c.getTransferBufferSize(), 128);
  ASSERT_TRUE(c.enterUpdate(QuorlBMCFWController::BmcKey()));
  std::vector<uint8_t> data(0x20000);
  // A varying pattern, so a block written to the wrong offset shows in the flash comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  const size_t from = big.exchanges() + 1;
  // FFF0h to 10110h is 120h bytes: 10h up to the boundary, then 110h in segment 1, as 80h + 80h +
  // 10h.
  ASSERT_TRUE(c.updateRange(0, 0xFFF0, 0x10110, 128, data.data(), "range"));
  std::vector<std::string> programs;
  // substr(3, 8) is the header after the address; substr(0, 17) keeps the address, header and the
  // two offset bytes, low byte first (F0 FF is FFF0h).
  for (const std::string& p : big.sent(from)) {
    if (p.substr(3, 8) == "08 00 01" || p.substr(3, 8) == "08 00 05") programs.push_back(p.substr(0, 17));
  }
  const std::vector<std::string> expected = {
      "20 08 00 05 00 00",  // segment 0 first
      "20 08 00 01 F0 FF",  // 10h bytes up to the boundary
      "20 08 00 05 01 00",  // then segment 1
      "20 08 00 01 00 00",  // and full blocks
      "20 08 00 01 80 00",
      "20 08 00 01 00 01",  // the last 10h bytes
  };
  EXPECT_EQ(programs, expected);
  const std::vector<uint8_t> flash = big.flash(0x20);
  EXPECT_TRUE(std::equal(flash.begin() + 0xFFF0, flash.begin() + 0x10110, data.begin() + 0xFFF0));
  // The same range read back through the controller's own check, in kVerifyBlock steps.
  EXPECT_TRUE(c.verifyRange(0, 0xFFF0, 0x10110, QuorlBMCFWController::kVerifyBlock, data.data(), "range"));
}

// The HSC's range checksum sums bytes, every other controller's little-endian words; both
// answer the two's complement. Bytes chosen so the two sums differ.
TEST_F(ControllerKindsTest, RangeChecksumsSumBytesForTheHscAndWordsElsewhere) {
  struct Case {
    QuorlFwController kind;
    uint8_t address;
  };
  // The rig answers at 0x20 already; any other address is added first.
  for (const Case& k : {Case{QUORL_FW_HSC, 0xC0}, Case{QUORL_FW_BMC, 0x20}}) {
    TestSupport::SimRig fresh;
    if (k.address != 0x20) fresh.add(k.address);
    BMCConfigModule module(0, fresh.transport(), fresh.clock());
    QuorlBMCFWController c(module, k.address, k.kind, fresh.clock());
    ASSERT_TRUE(c.enterUpdate(QuorlBMCFWController::BmcKey()));
    std::vector<uint8_t> data(0x400);
    // 0x80 + i wraps every 256 bytes, so the byte sum and the word sum come out different.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x80 + i);
    ASSERT_TRUE(c.updateRange(0, 0x1000 - 0x400, 0x1000, c.getTransferBufferSize(),
                              data.data() - (0x1000 - 0x400), "r"));
    // Only C00h to 1000h is verified, so the FFh before it is never compared.
    std::vector<uint8_t> image(0x1000, 0xFF);
    std::copy(data.begin(), data.end(), image.begin() + 0xC00);
    EXPECT_TRUE(c.verifyRange(0, 0xC00, 0x1000, 0x100, image.data(), "r")) << int(k.address);
    // Bit 0 of C01h, the high byte of the word at C00h: the byte sum moves by 1 and the word sum
    // by 100h, so both kinds must notice.
    image[0xC01] ^= 0x01;
    EXPECT_FALSE(c.verifyRange(0, 0xC00, 0x1000, 0x100, image.data(), "r")) << int(k.address);
    // The failed verify leaves its cause in the controller's failure marks.
    EXPECT_TRUE(c.failures().Has(Module::QuorlBMCFWController_NS::FailureMark::kRangeChecksum));
  }
}

TEST_F(ControllerKindsTest, Crc8IsPolynomial07) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 0xF4 is the standard check value of CRC-8 with polynomial 07h over "123456789".
  EXPECT_EQ(QuorlBMCFWController::crc8(check, sizeof check), 0xF4);
  // Zero bytes give 0, so the register starts at 0 and no final XOR is applied.
  EXPECT_EQ(QuorlBMCFWController::crc8(check, 0), 0x00);
}

// Block sums keep 16 bits; words are little-endian and an odd last byte is a low byte.
TEST_F(ControllerKindsTest, BlockSumsKeepSixteenBits) {
  using Module::QuorlBMCFWController_NS::BlockSum;
  using Module::QuorlBMCFWController_NS::ChecksumWidth;
  struct Case {
    std::vector<uint8_t> data;
    uint16_t bytes, words;
  };
  // Second case: bytes 1 + 2 + 3 = 6; words 0201h plus the odd last byte 03h as a low byte, 0204h.
  const Case cases[] = {
      {{}, 0x0000, 0x0000},
      {{0x01, 0x02, 0x03}, 0x0006, 0x0204},
      {std::vector<uint8_t>(600, 0xFF), 0x55A8, 0xFED4},     // 153000; 300 * FFFFh
      {std::vector<uint8_t>(0x10001, 0xAB), 0x00AB, 0x80AB},  // 65537 * ABh; 8000h * ABABh + ABh
  };
  for (const Case& c : cases) {
    const uint32_t n = static_cast<uint32_t>(c.data.size());
    EXPECT_EQ(BlockSum(c.data.data(), n, ChecksumWidth::kBytes), c.bytes) << n;
    EXPECT_EQ(BlockSum(c.data.data(), n, ChecksumWidth::kWords), c.words) << n;
  }
}

// A staged area of one block: one write with the first sequence number (0 at the ME, 1 at any
// other controller), closed with its size and CRC-8.
TEST_F(ControllerKindsTest, AOneBlockStagedAreaIsOneWriteAndItsCrc) {
  for (uint8_t address : {uint8_t{0x2C}, uint8_t{0x20}}) {
    TestSupport::SimRig fresh;
    // The ME needs an image of its own at 2Ch; the BMC at 0x20 is the rig's default.
    if (address == 0x2C) fresh.add(0x2C, Build(ControllerDescription("ME", 0x2C, 0, 4, 1, false)));
    BMCConfigModule module(0, fresh.transport(), fresh.clock());
    QuorlBMCFWController c(module, address, address == 0x2C ? QUORL_FW_ME : QUORL_FW_BMC, fresh.clock());
    const uint8_t data[] = {0x11, 0x22, 0x33, 0x44, 0x55};
    const size_t from = fresh.exchanges() + 1;
    ASSERT_TRUE(c.updateStagingArea(1, 0, 0, 4, 22, data, "boot")) << int(address);
    std::vector<std::string> writes, closes;
    for (const std::string& p : fresh.sent(from)) {
      // A2 carries a block with its sequence number and A3 closes the area; substr(12) drops the
      // address and header.
      if (p.substr(3, 8) == "30 00 A2") writes.push_back(p.substr(12));
      if (p.substr(3, 8) == "30 00 A3") closes.push_back(p.substr(12));
    }
    char crc[8];
    // The close carries the size 5 as four little-endian bytes, then the CRC-8 of the five data
    // bytes and a 00.
    std::snprintf(crc, sizeof crc, "%02X 00", QuorlBMCFWController::crc8(data, sizeof data));
    EXPECT_EQ(writes, std::vector<std::string>{std::string(address == 0x2C ? "00" : "01") + " 11 22 33 44 55"});
    EXPECT_EQ(closes, std::vector<std::string>{std::string("05 00 00 00 ") + crc});
  }
}

// Each kind updated whole, then asked its running version: the image's.
TEST_F(ControllerKindsTest, EachKindIsUpdatedAndThenRunsTheImage) {
  struct Case {
    const char* name;
    QuorlFwController kind;
    uint8_t address;
    const char* acronym;
    int secondary;
    std::string description;
    uint32_t areas;
    const char* versionQuery;
    const char* version;
  };
  // The HSC and LCP versions show only major.minor; the ME's adds the boot DIB's res3 bytes, 0c
  // and 2a.
  const Case cases[] = {
      {"HSC", QUORL_FW_HSC, 0xC0, "VSC", 0xC2, ControllerDescription("VSC", 0xC0, 0xC2, 0x02, 0x1C, false),
       kOptBootBlock, "/BMC/INFO/HSC_BOOT_AREA_VERSION", "02.1c"},
      {"LCP", QUORL_FW_LCP, 0x22, "LCP", 0, ControllerDescription("LCP", 0x22, 0, 0x04, 0x0B, true),
       kOptBootBlock | kOptOpCode, "/BMC/INFO/LCP_OP_AREA_VERSION", "04.0b"},
      {"ME", QUORL_FW_ME, 0x2C, "ME", 0, ControllerDescription("ME", 0x2C, 0, 0x04, 0x02, false),
       kOptBootBlock, "/BMC/INFO/ME_BOOT_AREA_VERSION", "04.02.0c2a"},
  };
  for (const Case& c : cases) {
    // Each kind gets its own rig, so no state carries over from one case to the next.
    TestSupport::SimRig fresh;
    // Running version 1.0 of the same firmware, different code.
    fresh.add(c.address, Build(ControllerDescription(c.acronym, c.address, c.secondary, 1, 0,
                                                      (c.areas & kOptOpCode) != 0, 3)));
    const std::vector<uint8_t> image = Build(c.description);
    QuorlHexFile f = Request(WriteImage(std::string(c.name) + ".hex", image), c.areas, c.kind, c.address);
    RecordingCallback cb;
    f.callback = &cb;
    BMCConfigModule module(0, fresh.transport(), fresh.clock());
    Module::Update::BMCUpdate update(module, Module::BMCConfig::PlatformFamily::kClassic, fresh.clock(), fresh.disks());
    ASSERT_EQ(CodeOf([&] { update.Update(f); }), 0) << c.name << "\n" << cb.messages;
    const std::vector<uint8_t> flash = fresh.flash(c.address);
    // Kinds without an op code are compared over the boot area only, 0 to 7FFFh.
    const size_t end = c.areas & kOptOpCode ? 0x10000 : 0x8000;
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + end, image.begin())) << c.name;
    EXPECT_FALSE(fresh.inTransferMode(c.address)) << c.name;
    EXPECT_EQ(fresh.bmc().view(0x20).frontPanel, 0x00) << c.name;
    XAnswerMap answer;
    // A new module instance asks the controller, so the answer comes from the BMC rather than from
    // the update's module.
    BMCConfigModule(0, fresh.transport(), fresh.clock()).ProcessXQuery(c.versionQuery, answer);
    ASSERT_FALSE(answer[c.versionQuery].values.empty()) << c.name;
    EXPECT_EQ(answer[c.versionQuery].values.front(), c.version) << c.name;
    for (const std::string& p : fresh.sent()) {
      if (c.kind == QUORL_FW_LCP) {
        // The first 11 characters are the address and header; 08 00 05 is the set segment.
        EXPECT_NE(p.substr(0, 11), "22 08 00 05") << "the LCP has no set segment";
      }
    }
  }
}

TEST_F(ControllerKindsTest, AnHscThatDoesNotAnswerAtC0IsTriedAtC2) {
  // Only C2h is added, so the HSC's primary address C0h stays silent.
  rig.add(0xC2, Build(ControllerDescription("VSC", 0xC0, 0xC2, 1, 0, false, 3)));
  const std::vector<uint8_t> image = Build(ControllerDescription("VSC", 0xC0, 0xC2, 2, 0, false));
  EXPECT_EQ(Run(Request(WriteImage("hsc.hex", image), kOptBootBlock, QUORL_FW_HSC, 0xC0)), 0)
      << callback.messages;
  const std::vector<uint8_t> flash = rig.flash(0xC2);
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0x8000, image.begin()));
  EXPECT_FALSE(rig.inTransferMode(0xC2));

  // Neither address answers: HSC not present, before any transfer-mode command.
  TestSupport::SimRig none;
  RecordingCallback cb;
  // The file is the one written above; no controller answers, so the run ends before transfer
  // mode.
  QuorlHexFile f = Request("hsc.hex", kOptBootBlock, QUORL_FW_HSC, 0xC0);
  BMCConfigModule module(0, none.transport(), none.clock());
  Module::Update::BMCUpdate update(module, Module::BMCConfig::PlatformFamily::kClassic, none.clock(), none.disks());
  EXPECT_EQ(CodeOf([&] { update.Update(f); }), 1121);
  // 08 00 00 is the enter; none may reach either address.
  for (const std::string& p : none.sent()) EXPECT_NE(p.substr(3, 8), "08 00 00") << p;
}

// An HSC whose exit does not take, sent twice: the configuration is restored, the run ends with
// 1124, and the HSC gets one more exit, which takes it out of transfer mode.
TEST_F(ControllerKindsTest, AnHscThatDoesNotLeaveIsRestoredAndTakenOutOnceMore) {
  rig.add(0xC0, Build(ControllerDescription("VSC", 0xC0, 0xC2, 1, 0, false, 3)));
  // The first two exits at C0h are answered but leave the HSC in transfer mode.
  rig.fault("nth 1 08 04 @C0 stay");
  rig.fault("nth 2 08 04 @C0 stay");
  const std::string hsc = WriteImage("hsc.hex", Build(ControllerDescription("VSC", 0xC0, 0xC2, 2, 0, false)));
  EXPECT_EQ(Run(Request(hsc, kOptBootBlock, QUORL_FW_HSC, 0xC0)), 1124) << callback.messages;
  EXPECT_EQ(rig.bmc().view(0x20).restores, 1u);
  // Two exits that stay and one after the restore, which takes.
  EXPECT_EQ(Count("08 04", 0xC0), 3u);
  EXPECT_FALSE(rig.inTransferMode(0xC0));
  EXPECT_EQ(rig.bmc().view(0x20).frontPanel, 0x00);
}

TEST_F(ControllerKindsTest, AreasAKindDoesNotHaveAreRefused) {
  rig.add(0xC0, Build(ControllerDescription("VSC", 0xC0, 0xC2, 1, 0, false, 3)));
  rig.add(0x22, Build(ControllerDescription("LCP", 0x22, 0, 1, 0, true, 3)));
  const std::string hsc = WriteImage("hsc.hex", Build(ControllerDescription("VSC", 0xC0, 0xC2, 2, 0, false)));
  const std::string lcp = WriteImage("lcp.hex", Build(ControllerDescription("LCP", 0x22, 0, 2, 0, true)));
  // The HSC has no op code area, so 1122 comes before any write.
  EXPECT_EQ(Run(Request(hsc, kOptOpCode, QUORL_FW_HSC, 0xC0)), 1122);
  // The LCP has no PIA: 1130.
  EXPECT_EQ(Run(Request(lcp, kOptPia, QUORL_FW_LCP, 0x22)), 1130);
  EXPECT_EQ(Run(Request(lcp, kOptBootBlock, QUORL_FW_HSC, 0xC0)), 1171) << "an LCP image for the HSC";
  // All three refusals leave both controllers out of transfer mode.
  for (uint8_t addr : {uint8_t{0xC0}, uint8_t{0x22}}) EXPECT_FALSE(rig.inTransferMode(addr));
}

}  // namespace
}  // namespace UpdateTest

namespace UpdateTest {
namespace {

// A write-area block the ME refuses five times ends the staged update with the write error; the
// ME is taken out of transfer mode again.
TEST_F(ControllerKindsTest, AWriteAreaBlockRefusedFiveTimesIsAWriteError) {
  rig.add(0x2C, Build(ControllerDescription("ME", 0x2C, 0, 1, 0, false, 3)));
  // The first five A2 writes at 2Ch each get completion code C0h.
  for (int i = 1; i <= 5; ++i) rig.fault("nth " + std::to_string(i) + " 30 A2 @2C cc C0");
  const std::string me = WriteImage("me.hex", Build(ControllerDescription("ME", 0x2C, 0, 2, 0, false)));
  EXPECT_EQ(Run(Request(me, kOptBootBlock, QUORL_FW_ME, 0x2C)), 1233) << callback.messages;
  // Exactly five: the refusals are retried, but no sixth write is sent.
  EXPECT_EQ(Count("30 A2", 0x2C), 5u);
  EXPECT_FALSE(rig.inTransferMode(0x2C));
}

}  // namespace
}  // namespace UpdateTest
