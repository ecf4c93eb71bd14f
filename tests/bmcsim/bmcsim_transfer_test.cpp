// The controller side of the firmware transfer, staged-area and next-generation command sets,
// driven through the simulated BMC's message entry (no socket) and checked against its flash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sim_bmc.h"
#include "sim_options.h"

using namespace BmcSim;
using Bytes = std::vector<uint8_t>;

namespace {

void fixChecksum(uint8_t* dib, size_t len, size_t at) {
  dib[at] = dib[at + 1] = 0;
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2) sum += dib[i] | (dib[i + 1] << 8);
  dib[at] = static_cast<uint8_t>(-sum);
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A two-segment flash with Boot (5.6), OpCode (2.3) and PIA (revision 7, instance 9) blocks.
Bytes sampleFlash() {
  Bytes f(0x20000, 0xFF);
  uint8_t* boot = &f[0x100];
  std::memset(boot, 0, 92);
  std::memcpy(boot, "*BootInfo*", 10);
  boot[16] = 1;
  std::memcpy(boot + 34, "BMC", 4);
  boot[39] = 0x20;
  put16(boot + 60, 5);
  put16(boot + 62, 6);
  boot[88] = 3;  // ME images: third and fourth version numbers
  boot[89] = 4;
  fixChecksum(boot, 92, 90);
  uint8_t* op = &f[0x8000];
  std::memset(op, 0, 76);
  std::memcpy(op, "*OpCodeInfo*", 12);
  op[16] = 1;
  put16(op + 40, 2);
  put16(op + 42, 3);
  fixChecksum(op, 76, 74);
  uint8_t* pia = &f[0x10000];
  std::memset(pia, 0, 84);
  std::memcpy(pia, "*PltfrmInfArea*", 15);
  pia[16] = 1;
  pia[18] = 7;
  pia[19] = 9;
  put16(pia + 36, 0x1234);
  fixChecksum(pia, 84, 82);
  return f;
}

struct Answer {
  bool answered = false;
  uint8_t cc = 0;
  Bytes data;
};

Answer call(SimBmc& bmc, uint8_t netFn, uint8_t cmd, const Bytes& data = {}) {
  Bytes msg;
  msg.reserve(3 + data.size());
  msg.push_back(0x11);
  msg.push_back(static_cast<uint8_t>(netFn << 2));
  msg.push_back(cmd);
  msg.insert(msg.end(), data.begin(), data.end());
  SimBmc::Outcome o = bmc.onVmMessage(msg);
  Answer a;
  a.answered = o.answered;
  if (o.answered) {
    EXPECT_EQ(o.body[0], 0x11);
    EXPECT_EQ(o.body[1], ((netFn | 1) << 2));
    a.cc = o.body[3];
    a.data.assign(o.body.begin() + 4, o.body.end());
  }
  return a;
}

// A request to a bridged controller: Send Message, then Get Message.
Answer bridged(SimBmc& bmc, uint8_t addr, uint8_t netFn, uint8_t cmd, const Bytes& data = {}) {
  Bytes m{0x00, addr, static_cast<uint8_t>(netFn << 2), 0, 0x20, 0x04, cmd};
  m[3] = static_cast<uint8_t>(-(addr + m[2]));
  m.insert(m.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (size_t i = 4; i < m.size(); ++i) sum = static_cast<uint8_t>(sum + m[i]);
  m.push_back(static_cast<uint8_t>(-sum));
  Answer sent = call(bmc, 0x06, 0x34, m);
  EXPECT_EQ(sent.cc, 0x00);
  Answer got = call(bmc, 0x06, 0x33);
  Answer a;
  if (got.cc != 0x00) return a;
  a.answered = true;
  a.cc = got.data.at(6);
  a.data.assign(got.data.begin() + 7, got.data.end() - 1);
  return a;
}

Bytes key(const char* k) { return Bytes(k, k + std::strlen(k)); }

uint16_t wordSumComplement(const Bytes& f, size_t from, size_t len) {
  uint16_t s = 0;
  for (size_t i = 0; i < len; i += 2) s = static_cast<uint16_t>(s + (f[from + i] | (f[from + i + 1] << 8)));
  return static_cast<uint16_t>(-s);
}

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    bmc.addController(0x20, sampleFlash());
    bmc.addController(0xC0, sampleFlash());
    bmc.addController(0x2C, sampleFlash());
    bmc.addController(0x22, Bytes(0x10000, 0xFF));  // blank: no blocks at all
  }
  SimBmc bmc;
};

// Versions come from the flash, identity from the controller: the product id is never the PIA
// platform id (1234h in the flash), differs per kind, and a blank controller answers its own.
TEST_F(Transfer, DeviceIdCarriesFlashVersionsAndTransferBit) {
  struct Case {
    uint8_t addr, deviceId;
    uint16_t product;
    Bytes versions;  // op-code major, minor; boot major, minor; PIA revision, instance (ME: 3rd, 4th)
  } cases[] = {{0x20, 0x21, 0x0B53, {2, 3, 5, 6, 7, 9}},
               {0xC0, 0x01, 0x0C5A, {2, 3, 5, 6, 7, 9}},
               {0x2C, 0x50, 0x0E2C, {2, 3, 5, 6, 3, 4}},
               {0x22, 0x02, 0x0D61, {0, 0, 0, 0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    Answer a = c.addr == 0x20 ? call(bmc, 0x06, 0x01) : bridged(bmc, c.addr, 0x06, 0x01);
    ASSERT_EQ(a.cc, 0x00);
    ASSERT_EQ(a.data.size(), 15u);
    EXPECT_EQ(a.data[0], c.deviceId);
    EXPECT_EQ(a.data[9] | (a.data[10] << 8), c.product);
    // Firmware revision (operational), then response positions 12 to 15.
    EXPECT_EQ((Bytes{a.data[2], a.data[3], a.data[11], a.data[12], a.data[13], a.data[14]}), c.versions);
  }
  ASSERT_EQ(call(bmc, 0x08, 0x00, key("KVRTN")).cc, 0x00);
  EXPECT_EQ(call(bmc, 0x06, 0x01).data[2], 0x82);
  EXPECT_EQ(bridged(bmc, 0xC0, 0x06, 0x01).data[2], 0x02);  // only the BMC changed mode
}

// The BMC's product id is a setting of its own, on the command line too.
TEST(TransferIdentity, BmcProductIdIsASetting) {
  const char* argv[] = {"bmcsim", "--product-id", "0A1C", "20=blank"};
  const SimOptions o = parseOptions(4, argv);
  EXPECT_EQ(o.config.bmcProductId, 0x0A1C);
  SimBmc bmc(o.config);
  bmc.addController(0x20, sampleFlash());
  const Answer a = call(bmc, 0x06, 0x01);
  EXPECT_EQ((Bytes{a.data[9], a.data[10]}), (Bytes{0x1C, 0x0A}));
  const char* bad[] = {"bmcsim", "--product-id", "1FFFF"};
  EXPECT_THROW(parseOptions(3, bad), std::invalid_argument);
}

// The two HSC copies are two controllers: each answers from its own flash and takes its own writes.
TEST(TransferIdentity, HscCopiesHoldTheirOwnFlash) {
  SimBmc bmc;
  bmc.addController(0x20, sampleFlash());
  Bytes other = sampleFlash();
  put16(&other[0x8000] + 42, 4);  // op-code minor 4 at C2h, 3 at C0h
  fixChecksum(&other[0x8000], 76, 74);
  bmc.addController(0xC0, sampleFlash());
  bmc.addController(0xC2, other);
  EXPECT_EQ(bridged(bmc, 0xC0, 0x06, 0x01).data[3], 3);
  EXPECT_EQ(bridged(bmc, 0xC2, 0x06, 0x01).data[3], 4);
  ASSERT_EQ(bridged(bmc, 0xC2, 0x08, 0x00, key("KVRTN")).cc, 0x00);
  ASSERT_EQ(bridged(bmc, 0xC2, 0x08, 0x01, {0x00, 0x00, 0xAB}).cc, 0x00);
  EXPECT_EQ(bmc.view(0xC2).flash[0], 0xAB);
  EXPECT_EQ(bmc.view(0xC0).flash, sampleFlash());
  EXPECT_FALSE(bmc.view(0xC0).transfer);
}

TEST_F(Transfer, ScriptedTransferLandsInFlash) {
  Bytes block(128);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_EQ(call(bmc, 0x08, 0x00, key("KVRTN")).cc, 0x00);
  ASSERT_EQ(call(bmc, 0x08, 0x05, {0x01, 0x00}).cc, 0x00);  // segment 1
  Bytes program{0x00, 0x20};                                 // offset 2000h
  program.insert(program.end(), block.begin(), block.end());
  ASSERT_EQ(call(bmc, 0x08, 0x01, program).cc, 0x00);

  Answer back = call(bmc, 0x08, 0x02, {0x10, 0x20, 16});
  ASSERT_EQ(back.cc, 0x00);
  EXPECT_EQ(back.data, Bytes(block.begin() + 16, block.begin() + 32));

  Answer sum = call(bmc, 0x08, 0x03, {0x00, 0x20, 0x7F, 0x20});
  ASSERT_EQ(sum.cc, 0x00);
  ASSERT_EQ(sum.data.size(), 5u);
  EXPECT_EQ(sum.data[2], 0x01);  // absolute start 012000h
  EXPECT_EQ(sum.data[3] | (sum.data[4] << 8), wordSumComplement(block, 0, block.size()));

  ASSERT_EQ(call(bmc, 0x08, 0x04).cc, 0x00);
  ControllerView v = bmc.view(0x20);
  EXPECT_FALSE(v.transfer);
  EXPECT_EQ(Bytes(v.flash.begin() + 0x12000, v.flash.begin() + 0x12080), block);
  EXPECT_EQ(v.flash[0x11FFF], 0xFF);
  EXPECT_EQ(v.flash[0x12080], 0xFF);
}

TEST_F(Transfer, RefusesWrongKeyAndWorkOutsideTransferMode) {
  struct Case {
    const char* what;
    uint8_t netFn, cmd;
    Bytes data;
    uint8_t cc;
  } cases[] = {
      {"lcp key at the BMC", 0x08, 0x00, key("KMPD"), 0xCC},
      {"wrong key", 0x08, 0x00, key("KVRTX"), 0xCC},
      {"program", 0x08, 0x01, {0x00, 0x00, 0xAB}, 0xD5},
      {"read", 0x08, 0x02, {0x00, 0x00, 0x10}, 0xD5},
      {"range checksum", 0x08, 0x03, {0x00, 0x00, 0x0F, 0x00}, 0xD5},
      {"set segment", 0x08, 0x05, {0x01, 0x00}, 0xD5},
      {"unknown command", 0x08, 0x77, {}, 0xC1},
      {"device id with data", 0x06, 0x01, {0x00}, 0xC7},
      {"segment too short", 0x08, 0x05, {0x01}, 0xC7},
      {"restore with the wrong key", 0x30, 0x02, {'Z', 'Q', 'X', 0xAA}, 0xCC},
  };
  for (const Case& c : cases) EXPECT_EQ(call(bmc, c.netFn, c.cmd, c.data).cc, c.cc) << c.what;
  ControllerView v = bmc.view(0x20);
  EXPECT_FALSE(v.transfer);
  EXPECT_EQ(v.flash, sampleFlash());
  EXPECT_EQ(v.restores, 0u);
}

TEST_F(Transfer, RefusesWritesOutsideTheSegmentOrFlash) {
  ASSERT_EQ(call(bmc, 0x08, 0x00, key("KVRTN")).cc, 0x00);
  Bytes tooLong(2 + 129, 0x55);
  tooLong[0] = tooLong[1] = 0x00;
  EXPECT_EQ(call(bmc, 0x08, 0x01, tooLong).cc, 0xC7);               // over the KCS buffer
  EXPECT_EQ(call(bmc, 0x08, 0x01, {0xFF, 0xFF, 1, 2}).cc, 0xC9);     // crosses 64 KiB
  EXPECT_EQ(call(bmc, 0x08, 0x05, {0x02, 0x00}).cc, 0xC9);           // no third segment
  EXPECT_EQ(call(bmc, 0x08, 0x03, {0x10, 0x00, 0x0F, 0x00}).cc, 0xC9);  // end before start
  EXPECT_EQ(bmc.view(0x20).flash, sampleFlash());
}

TEST_F(Transfer, HscIsReachedByBridgingAndSumsBytes) {
  ASSERT_EQ(bridged(bmc, 0xC0, 0x08, 0x00, key("KVRTN")).cc, 0x00);
  EXPECT_TRUE(bmc.view(0xC0).transfer);
  EXPECT_FALSE(bmc.view(0x20).transfer);
  ASSERT_EQ(bridged(bmc, 0xC0, 0x08, 0x01, {0x00, 0x00, 0x01, 0x02, 0x03}).cc, 0x00);
  Answer sum = bridged(bmc, 0xC0, 0x08, 0x03, {0x00, 0x00, 0x02, 0x00});
  ASSERT_EQ(sum.cc, 0x00);
  EXPECT_EQ(sum.data[3] | (sum.data[4] << 8), static_cast<uint16_t>(-(1 + 2 + 3)));
  EXPECT_EQ(bridged(bmc, 0xC0, 0x08, 0x04, {0x01}).cc, 0x00);
  EXPECT_FALSE(bmc.view(0xC0).transfer);
}

TEST_F(Transfer, FrontPanelAndRestoreConfiguration) {
  EXPECT_EQ(call(bmc, 0x00, 0x0A, {0x0F}).cc, 0x00);
  EXPECT_EQ(bmc.view(0x20).frontPanel, 0x0F);
  EXPECT_EQ(call(bmc, 0x00, 0x0A, {0x00}).cc, 0x00);
  EXPECT_EQ(bmc.view(0x20).frontPanel, 0x00);
  EXPECT_EQ(call(bmc, 0x30, 0x02, {'Z', 'Q', 'W', 0xAA}).cc, 0x00);
  EXPECT_EQ(call(bmc, 0x30, 0x02, {'Z', 'Q', 'W', 0xBB}).cc, 0x00);
  EXPECT_EQ(call(bmc, 0x30, 0x02, {'Z', 'Q', 'W', 0xCC}).cc, 0xCC);
  EXPECT_EQ(bmc.view(0x20).restores, 1u);
  EXPECT_EQ(bmc.view(0x20).fullRestores, 1u);
  Answer buf = call(bmc, 0x30, 0x66);
  EXPECT_EQ(buf.data, (Bytes{128 / 4, 32 / 4}));
  EXPECT_EQ(call(bmc, 0x08, 0x23).data, (Bytes{0x00, 0x00}));
}

uint8_t crc8(const Bytes& d) {
  uint8_t c = 0;
  for (uint8_t b : d) {
    c ^= b;
    for (int i = 0; i < 8; ++i) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
  }
  return c;
}

// The ME's staged area: enter by ME reset, erase, open, numbered writes from 0, close with
// size and CRC-8, register; a wrong CRC is refused and nothing reaches the flash.
TEST_F(Transfer, MeStagedAreaChecksCrcBeforeRegistering) {
  Bytes area(40);
  for (size_t i = 0; i < area.size(); ++i) area[i] = static_cast<uint8_t>(0xA0 + i);
  for (bool goodCrc : {false, true}) {
    SCOPED_TRACE(goodCrc ? "good crc" : "bad crc");
    ASSERT_EQ(bridged(bmc, 0x2C, 0x30, 0xDF, {0x01}).cc, 0x00);
    EXPECT_TRUE(bmc.view(0x2C).transfer);
    ASSERT_EQ(bridged(bmc, 0x2C, 0x30, 0xA0).cc, 0x00);
    EXPECT_EQ(bridged(bmc, 0x2C, 0x30, 0xA6).data.at(1), kStageReady);
    ASSERT_EQ(bridged(bmc, 0x2C, 0x30, 0xA1, {0x01, 0x00}).cc, 0x00);
    EXPECT_EQ(bridged(bmc, 0x2C, 0x30, 0xA6).data.at(1), kStageOpen);
    EXPECT_EQ(bridged(bmc, 0x2C, 0x30, 0xA2, {0x01, 0x00}).cc, 0xCC);  // sequence starts at 0
    for (uint8_t seq = 0; seq < 2; ++seq) {
      Bytes w{seq};
      w.insert(w.end(), area.begin() + seq * 20, area.begin() + seq * 20 + 20);
      ASSERT_EQ(bridged(bmc, 0x2C, 0x30, 0xA2, w).cc, 0x00);
      ASSERT_EQ(bridged(bmc, 0x2C, 0x30, 0xA2, w).cc, 0x00);  // a retried block replaces itself
    }
    uint8_t crc = static_cast<uint8_t>(crc8(area) ^ (goodCrc ? 0 : 1));
    uint8_t closeCc = bridged(bmc, 0x2C, 0x30, 0xA3, {40, 0, 0, 0, crc, 0}).cc;
    EXPECT_EQ(closeCc, goodCrc ? 0x00 : 0xCC);
    EXPECT_EQ(bridged(bmc, 0x2C, 0x30, 0xA6).data.at(1), goodCrc ? kStageReady : kStageBad);
    EXPECT_EQ(bridged(bmc, 0x2C, 0x30, 0xA4, {0x01, 0x00}).cc, goodCrc ? 0x00 : 0xD5);
    ASSERT_EQ(bridged(bmc, 0x2C, 0x06, 0x02).cc, 0x00);  // cold reset leaves transfer mode
    ControllerView v = bmc.view(0x2C);
    EXPECT_FALSE(v.transfer);
    Bytes before = sampleFlash();
    before.resize(40);
    EXPECT_EQ(Bytes(v.flash.begin(), v.flash.begin() + 40), goodCrc ? area : before);
  }
}

TEST_F(Transfer, NextGenerationUpdateRunsToItsFinalStatus) {
  EXPECT_EQ(call(bmc, 0x08, 0x2C, {0x01}).cc, 0xD5);  // no transfer started
  Answer k = call(bmc, 0x08, 0x26);
  ASSERT_EQ(k.cc, 0x00);
  ASSERT_FALSE(k.data.empty());
  Bytes wrong = k.data;
  wrong[0] ^= 1;
  EXPECT_EQ(call(bmc, 0x08, 0x27, wrong).cc, 0xCC);
  ASSERT_EQ(call(bmc, 0x08, 0x27, k.data).cc, 0x00);
  EXPECT_TRUE(bmc.view(0x20).updateMode);
  EXPECT_EQ(call(bmc, 0x06, 0x01).data[2] & 0x80, 0x80);
  ASSERT_EQ(call(bmc, 0x08, 0x2B, {0x01, 0x01}).cc, 0x00);
  ASSERT_EQ(call(bmc, 0x08, 0x29, {0x01}).cc, 0x00);
  Bytes image(128 + 127 + 1);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i ^ 0x5A);
  EXPECT_EQ(call(bmc, 0x08, 0x2C, Bytes(128, 0)).cc, 0xC7);  // at most 127 bytes a block
  for (size_t at = 0; at < image.size(); at += 127) {
    size_t n = std::min<size_t>(127, image.size() - at);
    ASSERT_EQ(call(bmc, 0x08, 0x2C, Bytes(image.begin() + at, image.begin() + at + n)).cc, 0x00);
  }
  ASSERT_EQ(call(bmc, 0x08, 0x29, {0x02}).cc, 0x00);
  std::vector<std::pair<uint8_t, uint8_t>> seen;
  for (int i = 0; i < 10; ++i) {
    Answer s = call(bmc, 0x08, 0x29, {0x00});
    ASSERT_EQ(s.cc, 0x00);
    seen.emplace_back(s.data.at(0), s.data.at(1));
    if (s.data[0] >= 5) break;
  }
  EXPECT_EQ(seen, (std::vector<std::pair<uint8_t, uint8_t>>{{4, 0}, {4, 50}, {4, 100}, {5, 100}}));
  EXPECT_EQ(call(bmc, 0x08, 0x29, {0x07}).cc, 0xCC);
  ASSERT_EQ(call(bmc, 0x08, 0x28).cc, 0x00);
  ControllerView v = bmc.view(0x20);
  EXPECT_FALSE(v.updateMode);
  EXPECT_EQ(Bytes(v.flash.begin(), v.flash.begin() + image.size()), image);
}

// The signed-image path: update options 1, 1, 0, 0 after the transfer start the status run,
// which ends where the configuration says (here 83h, AC power cycle required).
TEST(TransferSigned, StatusRunsAfterCommitOptions) {
  SimConfig cfg;
  cfg.finalStatus = 0x83;
  cfg.forceUpdate = true;
  SimBmc bmc(cfg);
  bmc.addController(0x20, sampleFlash());
  EXPECT_EQ(call(bmc, 0x08, 0x23).data, (Bytes{0x11, 0x00}));
  ASSERT_EQ(call(bmc, 0x08, 0x08, {0x0C, 0x0C, 0x07, 0x07}).cc, 0x00);
  EXPECT_EQ(call(bmc, 0x08, 0x09).data, (Bytes{0x00, 0x00}));  // nothing to apply yet
  ASSERT_EQ(call(bmc, 0x08, 0x08, {0x01, 0x01, 0x00, 0x00}).cc, 0x00);
  Bytes seen;
  for (int i = 0; i < 4; ++i) {
    Answer a = call(bmc, 0x08, 0x09);
    seen.insert(seen.end(), a.data.begin(), a.data.end());
  }
  EXPECT_EQ(seen, (Bytes{4, 0, 4, 50, 4, 100, 0x83, 100}));
  EXPECT_EQ(call(bmc, 0x08, 0x08, {0x01, 0x01, 0x00}).cc, 0xC7);
}

// A second simulator on the same state folder continues with the flash and mode the first
// one left.
TEST(TransferState, SecondRunContinuesWhereTheFirstEnded) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bmcsim_state_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  SimConfig cfg;
  cfg.stateDir = dir.string();
  {
    SimBmc first(cfg);
    first.addController(0x20, sampleFlash());
    ASSERT_EQ(call(first, 0x08, 0x00, key("KVRTN")).cc, 0x00);
    ASSERT_EQ(call(first, 0x08, 0x05, {0x01, 0x00}).cc, 0x00);
    ASSERT_EQ(call(first, 0x08, 0x01, {0x00, 0x01, 0xDE, 0xAD}).cc, 0x00);
  }
  SimBmc second(cfg);
  second.addController(0x20, sampleFlash());  // the saved flash wins over the image
  ControllerView v = second.view(0x20);
  EXPECT_TRUE(v.transfer);
  EXPECT_EQ(v.flash[0x10100], 0xDE);
  EXPECT_EQ(v.flash[0x10101], 0xAD);
  EXPECT_EQ(call(second, 0x08, 0x02, {0x00, 0x01, 2}).data, (Bytes{0xDE, 0xAD}));  // segment kept
  std::filesystem::remove_all(dir);
}

// The sample image read as hex records and as a binary gives the same flash, and the device id
// built from it carries the sample's versions (op code 1.15h, boot 1.15h, PIA 2, 7).
TEST(TransferImage, SampleHexAndBinaryGiveTheSameFlash) {
  std::string samples = std::string(BEXMOND_SOURCE_DIR) + "/samples/bmc_sample";
  Bytes hex = loadFlash(samples + ".hex", 0), bin = loadFlash(samples + ".bin", 0);
  ASSERT_EQ(hex.size(), 0x10000u);
  EXPECT_EQ(hex, bin);
  SimBmc bmc;
  bmc.addController(0x20, hex);
  Answer id = call(bmc, 0x06, 0x01);
  ASSERT_EQ(id.cc, 0x00);
  EXPECT_EQ(Bytes(id.data.begin() + 2, id.data.begin() + 4), (Bytes{0x01, 0x15}));
  EXPECT_EQ(Bytes(id.data.begin() + 11, id.data.end()), (Bytes{0x01, 0x15, 0x02, 0x07}));
  EXPECT_THROW(loadFlash(samples + ".missing", 0), std::runtime_error);
}

}  // namespace
