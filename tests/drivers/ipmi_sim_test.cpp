// The real driver library against OpenIPMI's ipmi_sim: one simulator stands for the BMC on KCS
// (with a hot-swap controller at C0h behind it), a second one for the BMC's USB interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/result_status.h"
#include "ipmi_sim.h"
#include "modules/bmc/bmc_controller.h"
#include "modules/bmc/raw_packet.h"

namespace {

using Module::BMCConfig::BMCController;
using Bytes = std::vector<uint8_t>;
using List = std::vector<std::string>;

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
    if (!s_kcs.Start(program, IpmiSim::Emulation("kcs.emu"), s_problem) ||
        !s_usb.Start(program, IpmiSim::Emulation("usb.emu"), s_problem)) {
      return;
    }
    setenv("BEXMOND_IPMI", s_kcs.Endpoint().c_str(), 1);
    setenv("BEXMOND_IPMI_USB", s_usb.Endpoint().c_str(), 1);
    setenv("sb_dll_dir", BEXMOND_BINARY_DIR, 1);
  }
  static void TearDownTestSuite() {
    s_kcs.Stop();
    s_usb.Stop();
  }
  void SetUp() override {
    if (s_problem.empty()) return;
    if (std::getenv("CI")) FAIL() << s_problem;
    GTEST_SKIP() << s_problem;
  }

  static Bytes Send(uint8_t rsSa, uint8_t cmd, int interface) {
    uint8_t response[256] = {};
    uint32_t length = 0;
    BMCController::GetInstance()->SendIPMI(rsSa, cmd, 0x06, 0, interface, nullptr, 0, response,
                                           &length);
    return Bytes(response, response + length);
  }

  static IpmiSim s_kcs, s_usb;
  static std::string s_problem;
};
IpmiSim IpmiSimTest::s_kcs;
IpmiSim IpmiSimTest::s_usb;
std::string IpmiSimTest::s_problem;

Bytes WithCode(uint8_t cc, const Bytes& data = {}) {
  Bytes out(data.size() + 1, cc);
  std::copy(data.begin(), data.end(), out.begin() + 1);
  return out;
}

TEST_F(IpmiSimTest, SendIPMIReachesBmcAndControllersBehindIt) {
  struct Case {
    std::string name;
    uint8_t rsSa, cmd;
    Bytes response;
  } cases[] = {
      {"Get Device ID from the BMC", 0x20, 0x01, WithCode(0x00, kBmcDeviceId)},
      {"bridged Get Device ID from C0h", 0xC0, 0x01,
       WithCode(0x00, {0x01, 0x01, 0x01, 0x02, 0x02, 0x01, 0x91, 0x12, 0x00, 0xc0, 0x00, 0x00,
                       0x00, 0x00, 0x00})},
      {"unknown command answers C1h", 0x20, 0xC1, WithCode(0xC1)},
      {"no controller at C2h", 0xC2, 0x01, WithCode(0x83)},
  };
  for (const Case& c : cases) {
    Bytes got;
    ASSERT_NO_THROW(got = Send(c.rsSa, c.cmd, 0)) << c.name;
    EXPECT_EQ(got, c.response) << c.name;
  }
}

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
  Module::BMCConfig::RawPacketExecutor exec(nullptr, true);
  for (const Case& c : cases) {
    EXPECT_EQ(exec.execIPMICommand(c.packet), c.response) << c.packet;
  }
}

TEST_F(IpmiSimTest, UsbInterfaceIsTheSecondEndpoint) {
  EXPECT_EQ(Send(0x20, 0x01, 1), WithCode(0x00, kUsbBmcDeviceId));
  EXPECT_EQ(Send(0x20, 0x01, 0), WithCode(0x00, kBmcDeviceId));
}

}  // namespace
