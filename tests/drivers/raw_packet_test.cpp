// The interpreter's packet executor over the scripted driver library (found through
// "sb_dll_dir").
#include "modules/bmc/raw_packet.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/result_status.h"
#include "fake_imbapi.h"
#include "modules/bmc/imb_driver.h"
#include "platform/clock.h"
#include "result_code.h"

namespace {

using Module::BMCConfig::RawPacketExecutor;
using Bytes = std::vector<uint8_t>;
using List = std::vector<std::string>;

// Tests RawPacketExecutor over the process-wide driver, which loads the scripted FakeImb library
// found through sb_dll_dir. The fixture resets the fake before each test. Each case scripts the
// fake's answer, runs execIPMICommand, and checks three things: the returned strings or the engine
// code thrown (read through CodeOf), what the fake recorded, and its call count. The last test
// releases the shared driver so that start-up can be checked.
class RawPacketTest : public ::testing::Test {
 protected:
  // This must be set before the driver first loads its library.
  static void SetUpTestSuite() { setenv("sb_dll_dir", FAKE_IMB_FULL_DIR, 1); }
  void SetUp() override { fake.Reset(); }
  FakeImb fake{std::string(FAKE_IMB_FULL_DIR) + "/libimbapi.so"};
  Module::BMCConfig::IpmiTransport& driver = Module::BMCConfig::ImbDriver::Process();
  Platform::FakeClock clock;
};

// Packet tokens are rsSa, netFn, bus, cmd and then data. For example "2c 2e 00 F1 57 01 00" sends
// cmd F1h to 2Ch with data {57h, 01h, 00h}. Answers give the code in decimal and the data in hex
// without leading zeros, so 0Ah becomes "a".
TEST_F(RawPacketTest, AnswersAsDecimalCodeThenHexBytes) {
  struct Case {
    std::string packet;
    uint8_t cc;
    Bytes data;
    List response;
    Bytes sent;  // cmd, rsSa, bus, netFn, LUN
    Bytes sentData;
  } cases[] = {
      {"20 06 00 01", 0x00, {0x00, 0x0A, 0xFF, 0x11}, {"0", "0", "a", "ff", "11"},
       {0x01, 0x20, 0, 0x06, 0}, {}},
      {"20 06 00 c1", 0xC1, {}, {"193"}, {0xC1, 0x20, 0, 0x06, 0}, {}},
      {"2c 2e 00 F1 57 01 00", 0x00, {0x57}, {"0", "57"}, {0xF1, 0x2C, 0, 0x2E, 0},
       {0x57, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    fake.Reset();
    fake.Answer(c.cc, c.data);
    RawPacketExecutor exec(driver, clock);
    std::string cc;
    EXPECT_EQ(exec.execIPMICommand(c.packet, &cc), c.response) << c.packet;
    // The out-parameter receives the same code string as the first element of the result.
    EXPECT_EQ(cc, c.response.front()) << c.packet;
    const uint8_t* r = fake.LastRecord();
    EXPECT_EQ(Bytes(r, r + 5), c.sent) << c.packet;
    EXPECT_EQ(fake.Data(), c.sentData) << c.packet;
  }
}

// Addresses 00h to 1Fh are answered "CC" without a library call, and they neither initialize the
// driver nor touch cc.
TEST_F(RawPacketTest, LowAddressesAnsweredWithoutSending) {
  for (const char* packet : {"00 06 00 01", "1f 06 00 01", "1F 08 00 04"}) {
    RawPacketExecutor exec(driver, clock);
    std::string cc = "unset";
    EXPECT_EQ(exec.execIPMICommand(packet, &cc), List({"CC"})) << packet;
    EXPECT_EQ(cc, "unset") << packet;
    EXPECT_FALSE(exec.DriverInitialized()) << packet;
  }
  EXPECT_EQ(fake.Calls(), 0);
}

// The exit from the BMC's transfer mode is known by its bytes, however the packet text spells them.
TEST_F(RawPacketTest, AttemptsDependOnPacketAndPlatform) {
  // The 08h/04h exit gets 9 attempts even when spelled "20 8 0 4", but not with an extra data
  // byte. With the flag set, bridged rsSa C0h, C2h and 22h get 1 attempt while 2Ch still gets 3.
  struct Case {
    bool newer;
    std::string packet;
    int attempts;
  } cases[] = {
      {false, "20 06 00 01", 3},    {false, "20 08 00 04", 9},  {true, "20 08 00 04", 9},
      {false, "20 08 00 04 00", 3}, {false, "20 8 0 4", 9},     {true, "c0 06 00 01", 1},
      {true, "C2 06 00 01", 1},     {true, "22 06 00 01", 1},   {false, "c0 06 00 01", 3},
      {true, "2c 06 00 01", 3},
  };
  for (const Case& c : cases) {
    fake.Reset();
    RawPacketExecutor exec(driver, clock, c.newer);
    // Nothing scripted: every attempt fails, so the calls count the attempts.
    EXPECT_EQ(CodeOf([&] { exec.execIPMICommand(c.packet); }), 1026) << c.packet;
    EXPECT_EQ(fake.Calls(), c.attempts) << c.packet;
    // The next packet goes back to three attempts.
    fake.Reset();
    EXPECT_EQ(CodeOf([&] { exec.execIPMICommand("20 06 00 02"); }), 1026) << c.packet;
    EXPECT_EQ(fake.Calls(), 3) << c.packet;
  }
  RawPacketExecutor exec(driver, clock);
  // A set retry count replaces the default of three attempts.
  exec.SetRetryCount(5);
  fake.Reset();
  EXPECT_EQ(CodeOf([&] { exec.execIPMICommand("20 06 00 01"); }), 1026);
  EXPECT_EQ(fake.Calls(), 5);
  EXPECT_EQ(exec.getRetryCount(), 3);
}

// A D6h answer throws 1026. Fewer than four tokens, or none at all, throws 1001.
TEST_F(RawPacketTest, FailuresThrowEngineCodes) {
  struct Case {
    std::string name, packet;
    std::function<void(FakeImb&)> script;
    uint16_t code;
  } cases[] = {
      {"D6h", "20 06 00 01", [](FakeImb& f) { f.Answer(0xD6); }, 1026},
      {"too few tokens", "20 06 00", [](FakeImb&) {}, 1001},
      {"empty packet", "", [](FakeImb&) {}, 1001},
  };
  for (const Case& c : cases) {
    fake.Reset();
    c.script(fake);
    RawPacketExecutor exec(driver, clock);
    EXPECT_EQ(CodeOf([&] { exec.execIPMICommand(c.packet); }), c.code) << c.name;
  }
}

TEST_F(RawPacketTest, DriverThatCannotStartThrows1274UntilItCan) {
  // Releasing forces the next packet to start the driver again, and the fake's select values
  // decide whether that start succeeds.
  driver.Release();
  RawPacketExecutor exec(driver, clock);
  fake.SetSelect(0, 0);
  EXPECT_EQ(CodeOf([&] { exec.execIPMICommand("20 06 00 01"); }), 1274);
  EXPECT_FALSE(exec.DriverInitialized());
  fake.SetSelect(0, 1);
  fake.Answer(0x00);
  EXPECT_EQ(exec.execIPMICommand("20 06 00 01"), List({"0"}));
  EXPECT_TRUE(exec.DriverInitialized());
}

}  // namespace
