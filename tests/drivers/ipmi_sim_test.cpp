// The real driver library against OpenIPMI's ipmi_sim: one simulator stands for the BMC on KCS
// (with a hot-swap controller at C0h behind it), a second one for the BMC's USB interface. The
// program's senders (the transport, the update's firmware channel, the templates' packets) go
// over the socket link as they would over /dev/ipmi0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/result_status.h"
#include "ipmi_sim.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/imb_driver.h"
#include "modules/bmc/ipmi_transport.h"
#include "modules/bmc/raw_packet.h"
#include "modules/bmc/update/firmware_channel.h"
#include "platform/clock.h"

namespace {

using namespace Module::BMCConfig;
using Bytes = std::vector<uint8_t>;
using List = std::vector<std::string>;

// Runs the driver library against two ipmi_sim processes that are started once for the whole
// suite: one is reached as KCS and one as USB. SetUpTestSuite starts both and exports their
// endpoints through environment variables, and it does this before any test's module initializes
// the driver. Each test then builds a fresh BMCConfigModule, initializes its transport and selects
// KCS. The test drives a request through one of three senders: the transport, the firmware channel
// or the raw packet executor. The suite shares one piece of state, s_problem; when it is set,
// every test stops in SetUp.
const Bytes kBmcDeviceId = {0x00, 0x03, 0x09, 0x08, 0x02, 0x9f, 0x91, 0x12,
                            0x00, 0x02, 0x0f, 0x00, 0x00, 0x00, 0x00};
const Bytes kUsbBmcDeviceId = {0x00, 0x03, 0x09, 0x08, 0x02, 0x9f, 0x91, 0x12,
                               0x00, 0x5b, 0x0b, 0x00, 0x00, 0x00, 0x00};

class IpmiSimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string program = IpmiSim::Find();
    if (program.empty()) {
      s_problem = "ipmi_sim not found (Debian package openipmi)";
      return;
    }
    // The two simulators start in order, and a failure of the first means the second is never
    // started; returning here also leaves every environment variable unset.
    if (!s_kcs.Start(program, IpmiSim::Emulation("kcs.emu"), s_problem) ||
        !s_usb.Start(program, IpmiSim::Emulation("usb.emu"), s_problem)) {
      return;
    }
    setenv("BEXMOND_IPMI", s_kcs.Endpoint().c_str(), 1);
    setenv("BEXMOND_IPMI_USB", s_usb.Endpoint().c_str(), 1);
    // The driver library is looked up through sb_dll_dir, so this points the lookup at the build
    // directory.
    setenv("sb_dll_dir", BEXMOND_BINARY_DIR, 1);
  }
  static void TearDownTestSuite() {
    s_kcs.Stop();
    s_usb.Stop();
  }
  void SetUp() override {
    if (!s_problem.empty()) {
      // Under CI a missing or failed simulator counts as a failure; on other machines the test is
      // only skipped.
      if (std::getenv("CI")) FAIL() << s_problem;
      GTEST_SKIP() << s_problem;
    }
    ASSERT_EQ(module.GetIPMI().Initialize(), 0u) << module.GetIPMI().LastError();
    // Every test starts on KCS, so a test that switches interfaces changes nothing for the next
    // one.
    ASSERT_TRUE(module.SelectIPMIInterface(kInterfaceKcs));
  }

  // One request through the driver library: the completion code, then the data.
  Bytes Exchange(uint8_t rsSa, uint8_t netFn, uint8_t cmd) {
    IPMIRequest request;
    request.rsSa = rsSa;
    request.netFn = netFn;
    request.command = cmd;
    ImbResponseRecord record{};
    // An empty result marks a driver failure, which keeps it apart from any real answer because an
    // answer always has at least its completion code.
    if (module.GetIPMI().SendRequest(&request, record.data(), 3) != kDriverOk) return {};
    const uint8_t* data = record.data() + ImbResponseLayout::kData;
    // The completion code comes first, then kCount bytes copied from the kData offset of the
    // record.
    Bytes out{record[ImbResponseLayout::kCompletionCode]};
    out.insert(out.end(), data, data + record[ImbResponseLayout::kCount]);
    return out;
  }

  // Each test gets its own module, but all of them share the process-wide driver returned by
  // ImbDriver::Process().
  BMCConfigModule module{0, Module::BMCConfig::ImbDriver::Process(), Platform::GetClock()};

  static IpmiSim s_kcs, s_usb;
  static std::string s_problem;
};
IpmiSim IpmiSimTest::s_kcs;
IpmiSim IpmiSimTest::s_usb;
std::string IpmiSimTest::s_problem;

// Fills the whole vector with cc and then overwrites everything after the first byte, so
// WithCode(0xC1) gives {C1h} and WithCode(0x00, {a, b}) gives {00h, a, b}.
Bytes WithCode(uint8_t cc, const Bytes& data = {}) {
  Bytes out(data.size() + 1, cc);
  std::copy(data.begin(), data.end(), out.begin() + 1);
  return out;
}

// The expected bytes are what the simulator answers, and they cover the BMC, a bridged controller,
// an unknown command and an absent address.
TEST_F(IpmiSimTest, TransportReachesBmcAndControllersBehindIt) {
  struct Case {
    std::string name;
    uint8_t rsSa, netFn, cmd;
    Bytes response;
  } cases[] = {
      {"Get Device ID from the BMC", 0x20, 0x06, 0x01, WithCode(0x00, kBmcDeviceId)},
      {"bridged Get Device ID from C0h", 0xC0, 0x06, 0x01,
       WithCode(0x00, {0x01, 0x01, 0x01, 0x02, 0x02, 0x01, 0x91, 0x12, 0x00, 0xc0, 0x00, 0x00,
                       0x00, 0x00, 0x00})},
      {"unknown command answers C1h", 0x20, 0x06, 0xC1, WithCode(0xC1)},
      {"no controller at C2h", 0xC2, 0x06, 0x01, WithCode(0x83)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(c.rsSa, c.netFn, c.cmd), c.response) << c.name;
  }
}

TEST_F(IpmiSimTest, FirmwareCommandsReachBmcAndBridgedController) {
  // The simulator knows no firmware transfer commands: its C1h, and the bridge's 83h for a
  // controller that is not there, come back as the BMC sent them.
  struct Case {
    std::string name;
    Module::Update::FirmwareCommand command;
    Bytes fields;
    uint8_t rsSa, completionCode;
  } cases[] = {
      {"force-update probe to the BMC", Module::Update::FirmwareCommand::kForceUpdateProbe, {}, 0x20, 0xC1},
      {"segment to C0h", Module::Update::FirmwareCommand::kProgramSegment, {0x00, 0x00}, 0xC0, 0xC1},
      {"segment to C2h, which is not there", Module::Update::FirmwareCommand::kProgramSegment, {0x00, 0x00}, 0xC2,
       0x83},
  };
  Platform::FakeClock clock;
  Module::Update::FirmwareChannel channel(module.GetIPMI(), clock);
  for (const Case& c : cases) {
    // answered stays true even for a non-zero completion code, and bytes stays empty because these
    // replies carry the code alone.
    const Module::Update::FirmwareReply r = channel.Send(c.command, c.fields, c.rsSa);
    EXPECT_TRUE(r.answered) << c.name;
    EXPECT_EQ(r.completionCode, c.completionCode) << c.name;
    EXPECT_TRUE(r.bytes.empty()) << c.name;
  }
}

// Packet tokens go rsSa, netFn, bus, cmd. Answers are the completion code in decimal followed by
// data bytes in hex without leading zeros, so a C1h answer reads "193".
TEST_F(IpmiSimTest, RawPacketsReachBmcAndBridgedController) {
  struct Case {
    std::string packet;
    List response;
  } cases[] = {
      {"20 06 00 01", {"0", "0", "3", "9", "8", "2", "9f", "91", "12", "0", "2", "f", "0", "0",
                       "0", "0"}},
      {"c0 06 00 01", {"0", "1", "1", "1", "2", "2", "1", "91", "12", "0", "c0", "0", "0", "0",
                       "0", "0"}},
      {"20 08 00 23", {"193"}},
  };
  RawPacketExecutor exec(module.GetIPMI(), Platform::GetClock(), true);
  for (const Case& c : cases) {
    EXPECT_EQ(exec.execIPMICommand(c.packet), c.response) << c.packet;
  }
}

// The two device IDs differ only in their tenth and eleventh bytes, which shows which simulator
// answered. Switching back must give the KCS answer again.
TEST_F(IpmiSimTest, UsbInterfaceIsTheSecondEndpoint) {
  ASSERT_TRUE(module.SelectIPMIInterface(kInterfaceUsb));
  EXPECT_EQ(Exchange(0x20, 0x06, 0x01), WithCode(0x00, kUsbBmcDeviceId));
  ASSERT_TRUE(module.SelectIPMIInterface(kInterfaceKcs));
  EXPECT_EQ(Exchange(0x20, 0x06, 0x01), WithCode(0x00, kBmcDeviceId));
}

}  // namespace
