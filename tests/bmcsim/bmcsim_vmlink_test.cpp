// The driver library's VM link against the simulator: the BMC's own commands and a bridged
// firmware transfer to the HSC, checked against the HSC's flash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_bmc.h"
#include "vm_server.h"

#if __has_include("vm_link.h")
#include "byte_stream.h"
#include "vm_link.h"
// Defined only when vm_link.h is present; the real test below compiles only then, and otherwise a
// skipped test of the same name stands in.
#define BMCSIM_HAVE_VM_LINK 1
#endif

namespace {

using Bytes = std::vector<uint8_t>;

#ifdef BMCSIM_HAVE_VM_LINK
TEST(DriverVmLink, ReachesBmcAndBridgedHsc) {
  BmcSim::SimBmc bmc;
  // Both controllers start with 64 KiB of flash set to 0xFF, so the bytes written later stand out
  // from the fill.
  bmc.addController(0x20, Bytes(0x10000, 0xFF));
  bmc.addController(0xC0, Bytes(0x10000, 0xFF));
  BmcSim::VmServer server(bmc);
  std::string why;
  // Port 0 lets the server take any free port; server.port() then reports the one it got.
  ASSERT_TRUE(server.listenTcp(0, why)) << why;
  server.start();

  auto stream = Imbapi::MakeSocketStream("127.0.0.1:" + std::to_string(server.port()), why);
  ASSERT_TRUE(stream) << why;
  Imbapi::VmLink link(std::move(stream));
  ASSERT_TRUE(link.Open()) << link.LastError();
  struct Step {
    uint8_t rsSa, netFn, cmd;
    Bytes data;
    uint8_t cc;
    Bytes answer;
  } steps[] = {
      {0x20, 0x06, 0x01, {}, 0x00, {0x21}},
      {0xC0, 0x06, 0x01, {}, 0x00, {0x01}},
      {0xC0, 0x08, 0x01, {0x00, 0x00, 0x01}, 0xD5, {}},  // not in transfer mode yet
      {0xC0, 0x08, 0x00, {'K', 'V', 'R', 'T', 'N'}, 0x00, {}},
      {0xC0, 0x08, 0x01, {0x10, 0x00, 0xA0, 0xA1, 0xAA}, 0x00, {}},  // bytes that travel escaped
      {0xC0, 0x08, 0x02, {0x10, 0x00, 0x03}, 0x00, {0xA0, 0xA1, 0xAA}},
      {0xC0, 0x08, 0x04, {0x01}, 0x00, {}},
      {0x2C, 0x06, 0x01, {}, 0x83, {}},  // no ME behind this BMC
  };
  for (const Step& s : steps) {
    Imbapi::LinkRequest rq;
    rq.rsSa = s.rsSa;
    rq.netFn = s.netFn;
    rq.cmd = s.cmd;
    rq.data = s.data;
    Imbapi::LinkResponse rsp;
    // Ok here means only that the link carried the exchange; error completion codes such as 0xD5
    // or 0x83 still arrive as Ok.
    ASSERT_EQ(link.Exchange(rq, rsp, 5000), Imbapi::LinkResult::Ok) << link.LastError();
    EXPECT_EQ(rsp.completionCode, s.cc) << std::hex << int(s.rsSa) << "/" << int(s.cmd);
    // Only as many leading bytes as the step expects are compared, so an empty answer checks
    // nothing.
    EXPECT_EQ(Bytes(rsp.data.begin(), rsp.data.begin() + std::min(rsp.data.size(), s.answer.size())), s.answer);
  }
  // The three bytes written at offset 0x10 must be in the HSC's flash itself, not only in the
  // read-back.
  BmcSim::ControllerView hsc = bmc.view(0xC0);
  EXPECT_FALSE(hsc.transfer);
  EXPECT_EQ(Bytes(hsc.flash.begin() + 0x10, hsc.flash.begin() + 0x13), (Bytes{0xA0, 0xA1, 0xAA}));
  server.stop();
  server.join();
}
#else
TEST(DriverVmLink, ReachesBmcAndBridgedHsc) { GTEST_SKIP() << "the driver library's VM link is not built"; }
#endif

}  // namespace
