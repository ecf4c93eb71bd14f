// The update's firmware commands over the driver library (the scripted stand-in, found through
// "sb_dll_dir" as the program finds the real one): what a reply holds for each way the library
// answers, and the passes the programming commands get.
#include "modules/bmc/update/firmware_channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fake_imbapi.h"
#include "modules/bmc/imb_driver.h"
#include "platform/clock.h"

namespace {

using namespace Module::BMCConfig;
using Module::Update::FirmwareChannel;
using Module::Update::FirmwareCommand;
using Module::Update::FirmwareReply;
using Bytes = std::vector<uint8_t>;

// Members are built in declaration order: the library handle first, then the driver and the clock,
// and last the channel, which takes the driver and the clock by reference.
class FirmwareChannelDriverTest : public ::testing::Test {
 protected:
  // Points the driver's search at the scripted library before any driver in the suite is built.
  static void SetUpTestSuite() { setenv("sb_dll_dir", FAKE_IMB_FULL_DIR, 1); }
  void SetUp() override { fake.Reset(); }

  // The request header the library was handed: cmd, rsSa, bus, netFn, LUN.
  Bytes LastHeader() {
    // The first five of the 17 record bytes; the data pointer and length follow.
    const uint8_t* r = fake.LastRecord();
    return Bytes(r, r + 5);
  }

  FakeImb fake{std::string(FAKE_IMB_FULL_DIR) + "/libimbapi.so"};
  // Uses the process's own path and environment, so it finds the library through sb_dll_dir.
  ImbDriver driver{DriverSearch::Process()};
  Platform::FakeClock clock;
  FirmwareChannel channel{driver, clock};
};

// Each call queues one failed library call.
void Fail(FakeImb& f, int n) {
  for (int i = 0; i < n; ++i) f.Fail();
}

// A count byte of FFh: an answer of 255 data bytes, which no firmware command has.
void Bogus(FakeImb& f, uint8_t cc) { f.Answer(cc, Bytes(255, 0)); }

TEST_F(FirmwareChannelDriverTest, RepliesHoldWhatTheLibraryAnswered) {
  struct Case {
    std::string name;
    std::function<void(FakeImb&)> script;
    bool answered;
    uint32_t driverStatus;
    uint8_t completionCode;
    Bytes bytes;
    int calls;
  } cases[] = {
      {"data", [](FakeImb& f) { f.Answer(0x00, {0x11, 0x22, 0x33}); }, true, kDriverOk, 0x00, {0x11, 0x22, 0x33}, 1},
      {"no data", [](FakeImb& f) { f.Answer(0x00); }, true, kDriverOk, 0x00, {}, 1},
      {"C1h is the caller's to judge", [](FakeImb& f) { f.Answer(0xC1); }, true, kDriverOk, 0xC1, {}, 1},
      {"answer on the third attempt", [](FakeImb& f) { Fail(f, 2), f.Answer(0x00, {0x07}); }, true, kDriverOk, 0x00,
       {0x07}, 3},
      {"D6h is no answer", [](FakeImb& f) { f.Answer(0xD6, {0x07}); }, false, kDriverCompletionD6, 0xFF, {}, 1},
      {"three attempts unanswered", [](FakeImb& f) { Fail(f, 3), f.Answer(0x00); }, false, kDriverAttemptsFailed,
       0xFF, {}, 3},
  };
  const Bytes fields = {0x01, 0x02};
  for (const Case& c : cases) {
    fake.Reset();
    c.script(fake);
    // The probe command goes to 20h with cmd 23h and netFn 08h, as LastHeader checks below.
    const FirmwareReply r = channel.Send(FirmwareCommand::kForceUpdateProbe, fields);
    EXPECT_EQ(r.answered, c.answered) << c.name;
    EXPECT_EQ(r.driverStatus, c.driverStatus) << c.name;
    EXPECT_EQ(r.completionCode, c.completionCode) << c.name;
    EXPECT_EQ(r.bytes, c.bytes) << c.name;
    // accepted() needs both an answer and completion code 00h, so the C1h reply is answered but
    // not accepted.
    EXPECT_EQ(r.accepted(), c.answered && c.completionCode == 0) << c.name;
    EXPECT_EQ(fake.Calls(), c.calls) << c.name;
    EXPECT_EQ(LastHeader(), Bytes({0x23, 0x20, 0, 0x08, 0})) << c.name;
    EXPECT_EQ(fake.Data(), fields) << c.name;
  }
  // Retries on this path go without waiting on the clock.
  EXPECT_EQ(clock.sleptMs(), 0u);
}

TEST_F(FirmwareChannelDriverTest, NoLibraryIsNoAnswerAndNothingSent) {
  // An own folder that does not exist and an empty environment leave no place to find the library.
  DriverSearch nowhere;
  nowhere.programPath = [] { return std::optional<std::string>("/nonexistent/bexmond-driver/bexmond"); };
  nowhere.getEnv = [](const char*) { return std::optional<std::string>(); };
  ImbDriver missing(nowhere);
  FirmwareChannel without(missing, clock);
  const FirmwareReply r = without.Send(FirmwareCommand::kExitUpdateMode, {});
  EXPECT_FALSE(r.answered);
  EXPECT_EQ(r.driverStatus, kDriverNotLoaded);
  // The send ends before any library call.
  EXPECT_EQ(fake.Calls(), 0);
}

// Programming commands get up to four passes of three attempts each; twelve failures exhaust them,
// while three failures and an answer take four calls.
TEST_F(FirmwareChannelDriverTest, ProgrammingCommandsGetFourPassesAndPassOverImpossibleCounts) {
  struct Case {
    std::string name;
    FirmwareCommand command;
    std::function<void(FakeImb&)> script;
    bool answered, bogusCount;
    uint32_t driverStatus;
    uint8_t completionCode;
    int calls;
  } cases[] = {
      {"data: second pass answers, its code kept", FirmwareCommand::kProgram,
       [](FakeImb& f) { Fail(f, 3), f.Answer(0xD5); }, true, false, kDriverOk, 0xD5, 4},
      {"data: four passes unanswered", FirmwareCommand::kProgram, [](FakeImb& f) { Fail(f, 12); }, false, false,
       kDriverAttemptsFailed, 0xFF, 12},
      {"data: FFh count on every pass", FirmwareCommand::kProgram,
       [](FakeImb& f) { Bogus(f, 0), Bogus(f, 0), Bogus(f, 0), Bogus(f, 0); }, true, true, kDriverOk, 0x00, 4},
      {"segment: completion code", FirmwareCommand::kProgramSegment, [](FakeImb& f) { f.Answer(0xC7); }, true, false,
       kDriverOk, 0xC7, 1},
      {"segment: FFh count tries the next pass", FirmwareCommand::kProgramSegment,
       [](FakeImb& f) { Bogus(f, 0x05), f.Answer(0x00); }, true, false, kDriverOk, 0x00, 2},
      {"segment: the last pass is taken even with FFh count", FirmwareCommand::kProgramSegment,
       [](FakeImb& f) { Bogus(f, 1), Bogus(f, 2), Bogus(f, 3), Bogus(f, 4); }, true, true, kDriverOk, 0x04, 4},
      {"segment: four passes unanswered", FirmwareCommand::kProgramSegment, [](FakeImb& f) { Fail(f, 12); }, false,
       false, kDriverAttemptsFailed, 0xFF, 12},
  };
  for (const Case& c : cases) {
    fake.Reset();
    c.script(fake);
    const bool segment = c.command == FirmwareCommand::kProgramSegment;
    const Bytes fields = segment ? Bytes{0x34, 0x12} : Bytes{0xCD, 0xAB, 0xDE, 0xAD};
    // The last argument is the target address; it appears as rsSa C0h in the header.
    const FirmwareReply r = channel.Send(c.command, fields, 0xC0);
    EXPECT_EQ(r.answered, c.answered) << c.name;
    EXPECT_EQ(r.bogusCount, c.bogusCount) << c.name;
    EXPECT_EQ(r.driverStatus, c.driverStatus) << c.name;
    EXPECT_EQ(r.completionCode, c.completionCode) << c.name;
    EXPECT_EQ(fake.Calls(), c.calls) << c.name;
    EXPECT_EQ(LastHeader(), Bytes({static_cast<uint8_t>(segment ? 0x05 : 0x01), 0xC0, 0, 0x08, 0})) << c.name;
    EXPECT_EQ(fake.Data(), fields) << c.name;
  }
  EXPECT_EQ(clock.sleptMs(), 0u);
}

}  // namespace
