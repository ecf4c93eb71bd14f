// The virtual BMC's QMP client, against a QEMU played by the test on a socket pair: everything
// the fake machine says is written before the client runs, and what the client sent is read
// back afterwards, so nothing waits.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmp_client.h"
#include "sim_bmc.h"

namespace {

using namespace BmcSim;

constexpr char kGreeting[] =
    R"({"QMP": {"version": {"qemu": {"micro": 0, "minor": 2, "major": 7}, "package": ""}, "capabilities": ["oob"]}})";
constexpr char kReturn[] = R"({"return": {}})";
// An event whose data carries the keys of a reply: only the outermost keys may count.
constexpr char kEvent[] =
    R"({"timestamp": {"seconds": 1, "microseconds": 2}, "event": "DEVICE_DELETED", "data": {"return": 1, "error": "x"}})";
constexpr char kDuplicate[] = R"({"error": {"class": "GenericError", "desc": "Duplicate ID 'ustick' for device"}})";
constexpr char kCapabilities[] = R"({"execute":"qmp_capabilities"})";
constexpr char kDeviceAdd[] =
    R"({"execute":"device_add","arguments":{"driver":"usb-storage","drive":"stick","bus":"xhci.0","id":"ustick","removable":true}})";
constexpr char kDeviceDel[] = R"({"execute":"device_del","arguments":{"id":"ustick"}})";

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

TEST(BmcsimQmp, PlugsAndPullsTheDiskThroughOneConnection) {
  enum Op { kAttach, kDetach };
  struct Step {
    Op op;
    bool ok;
    const char* errorHas;  // part of the error text when not ok
  };
  struct Case {
    const char* name;
    std::vector<std::string> machine;  // what QEMU says, in order
    bool machineCloses;                // and then it closes its end
    std::vector<Step> steps;
    std::vector<std::string> sent;     // what the client must have sent, in order
  };
  const Case cases[] = {
      {"greeting, capabilities once, an event before a reply",
       {kGreeting, kReturn, kEvent, kReturn, kReturn},
       false,
       {{kAttach, true, ""}, {kDetach, true, ""}},
       {kCapabilities, kDeviceAdd, kDeviceDel}},
      {"an error reply fails the plug with QEMU's description",
       {kGreeting, kReturn, kEvent, kDuplicate},
       false,
       {{kAttach, false, "Duplicate ID 'ustick' for device"}},
       {kCapabilities, kDeviceAdd}},
      {"a refused plug keeps the connection for the next",
       {kGreeting, kReturn, kDuplicate, kReturn},
       false,
       {{kAttach, false, "Duplicate ID"}, {kAttach, true, ""}},
       {kCapabilities, kDeviceAdd, kDeviceAdd}},
      {"no greeting", {kReturn}, false, {{kAttach, false, "no QMP greeting"}}, {}},
      {"the machine goes away before the reply",
       {kGreeting, kReturn},
       true,
       {{kAttach, false, "closed"}, {kDetach, false, "closed"}},
       {kCapabilities, kDeviceAdd}},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const std::string said = Lines(c.machine);
    ASSERT_EQ(::write(fds[1], said.data(), said.size()), static_cast<ssize_t>(said.size()));
    if (c.machineCloses) ::shutdown(fds[1], SHUT_WR);
    {
      QmpClient client(fds[0]);
      for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        std::string error;
        const bool ok = s.op == kAttach ? client.attachDisk(error) : client.detachDisk(error);
        EXPECT_EQ(ok, s.ok) << c.name << ", step " << i << ": " << error;
        if (!s.ok) {
          EXPECT_NE(error.find(s.errorHas), std::string::npos) << c.name << ", step " << i << ": " << error;
        }
      }
    }
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::string sent;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) sent.append(buffer, static_cast<size_t>(n));
    ::close(fds[1]);
    EXPECT_EQ(sent, Lines(c.sent)) << c.name;
  }
}

// A BMC whose machine cannot be reached takes the attach but never sets the attached bit, and
// says why.
TEST(BmcsimQmp, AnUnreachableMachineLeavesTheDiskDetached) {
  SimConfig config;
  config.usbDisk = "disk.img";
  config.qmpSocket = "no-machine.sock";
  SimBmc bmc(config);
  bmc.addController(0x20, std::vector<uint8_t>(0x10000, 0xFF));
  // A firmware request; the answer's body: sequence, netFn, command, completion code, data.
  const auto call = [&bmc](uint8_t cmd, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> msg = data;
    msg.insert(msg.begin(), {0x11, 0x08 << 2, cmd});
    return bmc.onVmMessage(msg).body;
  };
  const std::vector<uint8_t> key = call(0x26, {});
  ASSERT_EQ(call(0x27, std::vector<uint8_t>(key.begin() + 4, key.end())).at(3), 0x00);
  ASSERT_EQ(call(0x29, {0x01}).at(3), 0x00);
  ASSERT_EQ(call(0x29, {0x05}).at(3), 0x00);
  EXPECT_EQ(call(0x29, {0x00}).at(4) & 0x08, 0);
  EXPECT_FALSE(bmc.view(0x20).usbAttached);
  EXPECT_NE(bmc.view(0x20).usbError.find("cannot connect to no-machine.sock"), std::string::npos)
      << bmc.view(0x20).usbError;
}

}  // namespace
