// The virtual BMC as the BMC behind QEMU's emulated KCS interface (ipmi-bmc-extern): the
// interrupt control commands, the attention that raises the interrupt, the machine's reset, and
// what the Linux IPMI driver sends at probe and when it bridges.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim_bmc.h"
#include "vm_codec.h"
#include "vm_server.h"

using namespace BmcSim;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint8_t kQemuCaps = 0x14;  // interrupt and attention, as QEMU announces them

class HostInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    bmc.addController(0x20, Bytes(0x10000, 0xFF));
    bmc.addController(0xC0, Bytes(0x10000, 0xFF));
  }
  // cc and data of one request, and the control commands that follow its answer.
  SimBmc::Outcome send(uint8_t netFn, uint8_t cmd, const Bytes& data = {}) {
    Bytes msg{m_seq++, static_cast<uint8_t>(netFn << 2), cmd};
    msg.insert(msg.end(), data.begin(), data.end());
    return bmc.onVmMessage(msg);
  }
  static Bytes answer(const SimBmc::Outcome& o) {
    return o.answered ? Bytes(o.body.begin() + 3, o.body.end()) : Bytes{};
  }
  SimBmc bmc;

 private:
  uint8_t m_seq = 1;
};

// A session of the Linux 6.1 IPMI driver as it reached the virtual BMC through QEMU (taken
// from the transcript of the QEMU test): QEMU's greeting and reset, the driver's probe, a
// bridged Get Device ID to an absent LCP and to the HSC, ipmitool's PICMG probe, and the
// interrupts turned off again.
TEST_F(HostInterface, LinuxDriverSessionThroughQemu) {
  for (const Bytes& control : {Bytes{0xFF, 0x01}, Bytes{0x08, kQemuCaps}, Bytes{0x04}}) {
    SimBmc::Outcome o = bmc.onVmControl(control);
    EXPECT_FALSE(o.answered);
    EXPECT_TRUE(o.controls.empty()) << int(control[0]);
  }
  struct Step {
    const char* what;
    uint8_t netFn, cmd;
    Bytes data;
    Bytes answer;  // completion code, then data (a prefix when longer)
    Bytes controls;
  } steps[] = {
      {"Get Device ID", 0x06, 0x01, {}, {0x00, 0x21, 0x01}, {}},
      {"Get Global Enables", 0x06, 0x2F, {}, {0x00, 0x00}, {}},
      {"receive interrupt on", 0x06, 0x2E, {0x01}, {0x00}, {0x05}},
      {"read back", 0x06, 0x2F, {}, {0x00, 0x01}, {}},
      {"event buffer too", 0x06, 0x2E, {0x05}, {0x00}, {0x05}},
      {"Clear Message Flags", 0x06, 0x30, {0x08}, {0x00}, {}},
      {"Get Device GUID", 0x06, 0x08, {}, {0xC1}, {}},
      {"event interrupt too", 0x06, 0x2E, {0x07}, {0x00}, {0x05}},
      {"Read Event Message Buffer", 0x06, 0x35, {}, {0xC1}, {}},
      // C1h tells the driver to take channel 0 as IPMB, which its bridging needs.
      {"Get Channel Info", 0x06, 0x42, {0x00}, {0xC1}, {}},
      {"Send Message to absent 22h", 0x06, 0x34, {0x00, 0x22, 0x18, 0xC6, 0x20, 0x02, 0x01, 0xDD}, {0x83}, {}},
      // rqLUN 2 (the driver's own), rqSeq 3; the attention raises the interrupt.
      {"Send Message to C0h", 0x06, 0x34, {0x00, 0xC0, 0x18, 0x28, 0x20, 0x0E, 0x01, 0xD1}, {0x00}, {0x02}},
      {"Get Message Flags", 0x06, 0x31, {}, {0x00, 0x01}, {}},
      {"Get Message", 0x06, 0x33, {}, {0x00, 0x00, 0x1E, 0xC2, 0xC0, 0x0C, 0x01, 0x00, 0x01}, {0x00}},
      {"queue empty", 0x06, 0x33, {}, {0x80}, {}},
      {"PICMG Get Properties", 0x2C, 0x00, {0x00}, {0xC1}, {}},
      {"interrupts off", 0x06, 0x2E, {0x04}, {0x00}, {0x06}},
  };
  for (const Step& s : steps) {
    SimBmc::Outcome o = send(s.netFn, s.cmd, s.data);
    Bytes got = answer(o);
    ASSERT_GE(got.size(), s.answer.size()) << s.what;
    EXPECT_EQ(Bytes(got.begin(), got.begin() + s.answer.size()), s.answer) << s.what;
    EXPECT_EQ(o.controls, s.controls) << s.what;
  }
}

// A client that never said it has an interrupt (the driver library's VM link, ipmi tools) gets
// the plain attention and no interrupt commands; capabilities belong to one connection.
TEST_F(HostInterface, InterruptCommandsOnlyForAHostWithAnInterrupt) {
  struct Case {
    const char* host;
    Bytes controlsBefore;
    bool reconnect;
    Bytes enableControls, attention;
  } cases[] = {
      {"no capabilities", {}, false, {}, {0x01}},
      {"attention only", {0x08, 0x10}, false, {}, {0x01}},
      {"QEMU", {0x08, kQemuCaps}, false, {0x05}, {0x02}},
      {"QEMU, then a new connection", {0x08, kQemuCaps}, true, {}, {0x01}},
  };
  for (const Case& c : cases) {
    SimBmc sim;
    sim.addController(0x20, Bytes(0x10000, 0xFF));
    sim.addController(0xC0, Bytes(0x10000, 0xFF));
    sim.onVmConnect();
    if (!c.controlsBefore.empty()) sim.onVmControl(c.controlsBefore);
    if (c.reconnect) sim.onVmConnect();
    EXPECT_EQ(sim.onVmMessage({1, 0x06 << 2, 0x2E, 0x01}).controls, c.enableControls) << c.host;
    SimBmc::Outcome o = sim.onVmMessage({2, 0x06 << 2, 0x34, 0x00, 0xC0, 0x18, 0x28, 0x20, 0x14, 0x01, 0xCB});
    EXPECT_EQ(o.controls, c.attention) << c.host;
    EXPECT_TRUE(o.attention) << c.host;
  }
}

// QEMU's reset of the machine: the old host's messages and interrupt enables are gone, and
// QEMU is told so (no attention, interrupt off). A reset with nothing to undo says nothing.
TEST_F(HostInterface, MachineResetClearsTheSystemInterface) {
  bmc.onVmControl({0x08, kQemuCaps});
  send(0x06, 0x2E, {0x01});
  ASSERT_EQ(answer(send(0x06, 0x34, {0x00, 0xC0, 0x18, 0x28, 0x20, 0x14, 0x01, 0xCB})), Bytes{0x00});
  ASSERT_TRUE(bmc.messagesPending());

  SimBmc::Outcome o = bmc.onVmControl({0x04});
  EXPECT_FALSE(o.answered);
  EXPECT_EQ(o.controls, (Bytes{0x00, 0x06}));
  EXPECT_FALSE(bmc.messagesPending());
  EXPECT_EQ(answer(send(0x06, 0x2F)), (Bytes{0x00, 0x00}));
  EXPECT_EQ(answer(send(0x06, 0x31)), (Bytes{0x00, 0x00}));
  EXPECT_EQ(answer(send(0x06, 0x33)), Bytes{0x80});
  EXPECT_TRUE(bmc.onVmControl({0x04}).controls.empty());
  // The controllers themselves are not reset: the HSC still answers.
  EXPECT_EQ(answer(send(0x06, 0x34, {0x00, 0xC0, 0x18, 0x28, 0x20, 0x18, 0x01, 0xC7})), Bytes{0x00});
}

// On the wire: QEMU reads a control command as the end of what arrived at once, so a control
// command always follows the answer it belongs to and never comes before one.
TEST_F(HostInterface, ControlCommandsFollowTheirAnswerOnTheSocket) {
  VmServer server(bmc);
  std::string error;
  ASSERT_TRUE(server.listenTcp(0, error)) << error;
  server.start();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(server.port());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  VmDecoder decoder;
  std::vector<VmFrame> frames;
  auto sendBytes = [&](const Bytes& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); };
  // Frames until one ends with the given control command (or 5 s pass).
  auto readUntilControl = [&](uint8_t control) {
    for (;;) {
      if (!frames.empty() && frames.back().control && frames.back().bytes == Bytes{control}) return true;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return false;
      uint8_t buf[512];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      for (VmFrame& f : decoder.feed(buf, static_cast<size_t>(n))) frames.push_back(std::move(f));
    }
  };
  ASSERT_TRUE(readUntilControl(0x00));  // greeting: version, no attention
  frames.clear();
  Bytes hello = vmEncode({0xFF, 0x01}, kVmCmdEnd), caps = vmEncode({0x08, kQemuCaps}, kVmCmdEnd);
  hello.insert(hello.end(), caps.begin(), caps.end());
  sendBytes(hello);

  struct Exchange {
    Bytes request;  // netFn<<2, cmd, data
    uint8_t control;
  } exchanges[] = {
      {{0x06 << 2, 0x2E, 0x01}, 0x05},
      {{0x06 << 2, 0x34, 0x00, 0xC0, 0x18, 0x28, 0x20, 0x14, 0x01, 0xCB}, 0x02},
      {{0x06 << 2, 0x33}, 0x00},
  };
  uint8_t seq = 0x10;
  for (const Exchange& e : exchanges) {
    Bytes body{seq};
    body.insert(body.end(), e.request.begin(), e.request.end());
    sendBytes(vmEncodeMessage(body));
    ASSERT_TRUE(readUntilControl(e.control)) << int(e.control);
    ASSERT_EQ(frames.size(), 2u) << int(e.control);
    EXPECT_FALSE(frames[0].control);
    EXPECT_EQ(frames[0].bytes.at(0), seq);
    EXPECT_EQ(frames[0].bytes.at(3), 0x00);  // completion code
    EXPECT_EQ(ipmiChecksum(frames[0].bytes), 0);
    frames.clear();
    ++seq;
  }
  ::close(fd);
  server.stop();
  server.join();
}

}  // namespace
