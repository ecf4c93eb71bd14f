// The process-wide sender over the scripted driver library (found through "sb_dll_dir").
#include "modules/bmc/bmc_controller.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/result_status.h"
#include "fake_imbapi.h"
#include "modules/bmc/fw_program.h"
#include "modules/bmc/ipmi_transport.h"
#include "result_code.h"

namespace {

using Module::BMCConfig::BMCController;
using Bytes = std::vector<uint8_t>;

// The controller is a process-wide singleton that keeps its state across tests; FakeImb opens the
// same library file the controller finds through sb_dll_dir, so both sides see one scripted state.
class BMCControllerTest : public ::testing::Test {
 protected:
  // Set once before any test reaches the singleton, overwriting any inherited value.
  static void SetUpTestSuite() { setenv("sb_dll_dir", FAKE_IMB_FULL_DIR, 1); }
  // Clears queued answers, counters, select outcomes and logs, but not the controller's own state.
  void SetUp() override { fake.Reset(); }

  // Sends Get Device ID-like request; returns the response bytes (completion code first).
  Bytes Send(int interface, uint8_t rsSa = 0x20) {
    // These two bytes are what fake.Data() is compared with after each send.
    const uint8_t data[] = {0x01, 0x02};
    uint8_t response[256] = {};
    uint32_t length = 0;
    BMCController::GetInstance()->SendIPMI(rsSa, 0x01, 0x06, 0, interface, data, sizeof(data),
                                           response, &length);
    // SendIPMI sets length; the first byte is the completion code, so a response with no data is
    // one byte long.
    return Bytes(response, response + length);
  }

  FakeImb fake{std::string(FAKE_IMB_FULL_DIR) + "/libimbapi.so"};
};

TEST_F(BMCControllerTest, HandsBackCompletionCodeAndData) {
  // error is the code CodeOf reports for the send (zero when nothing is thrown); calls is the
  // expected number of library calls.
  struct Case {
    std::string name;
    std::function<void(FakeImb&)> script;
    Bytes response;
    uint16_t error;
    int calls;
  } cases[] = {
      {"data", [](FakeImb& f) { f.Answer(0x00, {0x11, 0x22, 0x33}); }, {0x00, 0x11, 0x22, 0x33}, 0,
       1},
      {"no data", [](FakeImb& f) { f.Answer(0x00); }, {0x00}, 0, 1},
      {"C1h is the caller's to judge", [](FakeImb& f) { f.Answer(0xC1); }, {0xC1}, 0, 1},
      {"answer on third attempt",
       [](FakeImb& f) {
         f.Fail();
         f.Fail();
         // Two failures and then an answer: three library calls and data 07h.
         f.Answer(0x00, {0x07});
       },
       {0x00, 0x07}, 0, 3},
      {"D6h", [](FakeImb& f) { f.Answer(0xD6, {0x07}); }, {}, 1026, 1},
      {"no answer", [](FakeImb& f) { f.Fail(), f.Fail(), f.Fail(), f.Answer(0); }, {}, 1026, 3},
  };
  // A first send outside the cases, so whatever the controller does on its first send happens
  // before the counted cases.
  fake.Answer(0x00);
  ASSERT_NO_THROW(Send(0));
  for (const Case& c : cases) {
    fake.Reset();
    c.script(fake);
    Bytes got;
    // got stays empty when the send throws, because the assignment never runs.
    EXPECT_EQ(CodeOf([&] { got = Send(0); }), c.error) << c.name;
    EXPECT_EQ(got, c.response) << c.name;
    EXPECT_EQ(fake.Calls(), c.calls) << c.name;
    // Without a library call there is no recorded data to compare.
    if (c.calls > 0) {
      EXPECT_EQ(fake.Data(), Bytes({0x01, 0x02})) << c.name;
    }
  }
}

TEST_F(BMCControllerTest, FailureCarriesEngineMessage) {
  // Completion code D6h is turned into the engine's 1026 "BMC Interface Error" rather than handed
  // back as bytes.
  fake.Answer(0xD6);
  try {
    Send(0);
    FAIL() << "D6h must throw";
  } catch (const ResultStatus& rs) {
    ASSERT_FALSE(rs.Get().empty());
    EXPECT_EQ(rs.Get().front().code, 1026);
    EXPECT_EQ(rs.Get().front().message, "BMC Interface Error");
  }
}

TEST_F(BMCControllerTest, UsbFallsBackToKcsAndIsNotRetried) {
  // A known starting point: KCS selected.
  fake.Answer(0);
  // Interface 0 is KCS and 1 is USB; this send leaves KCS selected.
  ASSERT_NO_THROW(Send(0));
  struct Step {
    std::string name;
    int interface;
    int usbOk, kcsOk;
    std::vector<int> selects;  // what the library was asked to select
    uint16_t error;
  } steps[] = {
      {"USB unavailable: KCS instead", 1, 0, 1, {1, 0}, 0},
      {"USB again: not retried", 1, 0, 1, {}, 0},
      {"KCS", 0, 0, 1, {0}, 0},
      {"USB available", 1, 1, 1, {1}, 0},
      {"same interface: nothing selected", 1, 1, 1, {}, 0},
      {"neither interface", 0, 0, 0, {0}, 1026},
      {"after a failed selection it is tried again", 0, 0, 1, {0}, 0},
  };
  // Steps run in order against the interface the controller remembers, so each expectation depends
  // on the step before it.
  for (const Step& s : steps) {
    fake.Reset();
    fake.SetSelect(1, s.usbOk);
    fake.SetSelect(0, s.kcsOk);
    fake.Answer(0x00, {0x55});
    Bytes got;
    EXPECT_EQ(CodeOf([&] { got = Send(s.interface); }), s.error) << s.name;
    EXPECT_EQ(fake.SelectLog(), s.selects) << s.name;
    // A failed selection sends no request at all.
    EXPECT_EQ(fake.Calls(), s.error ? 0 : 1) << s.name;
  }
}

TEST_F(BMCControllerTest, FirmwareCommandsPassesAndResults) {
  // Creates the singleton before the cases so its set-up does not count toward the expected calls.
  ASSERT_NO_THROW(BMCController::GetInstance());
  auto fail = [](FakeImb& f, int n) {
    for (int i = 0; i < n; ++i) f.Fail();
  };
  // A count byte of FFh: an answer of 255 data bytes.
  auto bogus = [](FakeImb& f, uint8_t cc) { f.Answer(cc, Bytes(255, 0)); };
  struct Case {
    std::string name;
    bool segment;
    std::function<void(FakeImb&)> script;
    uint32_t result;
    int calls;
  } cases[] = {
      {"data: second pass answers, completion code ignored", false,
       [&](FakeImb& f) { fail(f, 3), f.Answer(0xC0); }, 1, 4},
      {"data: four passes fail", false, [&](FakeImb& f) { fail(f, 12); }, 0, 12},
      {"data: FFh count is no answer", false,
       [&](FakeImb& f) { bogus(f, 0), bogus(f, 0), bogus(f, 0), bogus(f, 0); }, 0, 4},
      {"segment: completion code", true, [](FakeImb& f) { f.Answer(0xC7); }, 0xC7, 1},
      {"segment: FFh count tries the next pass", true,
       [&](FakeImb& f) { bogus(f, 0x05), f.Answer(0x00); }, 0, 2},
      {"segment: last pass taken even with FFh count", true,
       [&](FakeImb& f) { bogus(f, 1), bogus(f, 2), bogus(f, 3), bogus(f, 4); }, 4, 4},
      {"segment: no answer", true, [&](FakeImb& f) { fail(f, 12); }, 0x80F00009, 12},
  };
  const uint8_t bytes[] = {0xDE, 0xAD};
  for (const Case& c : cases) {
    fake.Reset();
    c.script(fake);
    // The data command reports only 1 or 0 for answered or not; the segment command reports the
    // completion code, or 0x80F00009 when no pass is answered.
    const uint32_t result = c.segment ? Module::BMCConfig::FWProgramSegment(Module::BMCConfig::ProcessTransport(), 0xC0, 0x1234)
                                      : Module::BMCConfig::FWProgramData(Module::BMCConfig::ProcessTransport(), 0xC0, 0xABCD, bytes, 2);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(fake.Calls(), c.calls) << c.name;
    const uint8_t* r = fake.LastRecord();
    // Header bytes are cmd, rsSa, bus, netFn, LUN: cmd 05h for a segment and 01h for data, to C0h
    // with netFn 08h.
    EXPECT_EQ(Bytes(r, r + 5), Bytes({static_cast<uint8_t>(c.segment ? 0x05 : 0x01), 0xC0, 0, 0x08, 0}))
        << c.name;
    // Fields go little-endian: segment 0x1234 as 34h 12h; data address 0xABCD as CDh ABh, then the
    // two data bytes.
    EXPECT_EQ(fake.Data(), c.segment ? Bytes({0x34, 0x12}) : Bytes({0xCD, 0xAB, 0xDE, 0xAD}))
        << c.name;
  }
}

}  // namespace
