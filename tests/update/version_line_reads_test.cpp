// What an update command line reads before its question, against the virtual BMC: the running
// versions of a satellite controller (read in its own transfer mode), and whether the add-in
// module is there.
#include <algorithm>
#include <string>
#include <vector>

#include "command_line_run.h"
#include "in_process_transport.h"
#include "modules/module_table.h"
#include "update_fixture.h"

namespace UpdateTest {
namespace {

using TestSupport::SimRig;

class VersionLineReadsTest : public ::testing::Test {};

std::string HscDescription(const std::string& minor, int seed) {
  return "size bytes=0x10000\nfill at=0x100 bytes=0x7F00 seed=" + std::to_string(seed) +
         "\nboot at=0x0 acronym=VSC primary=0xC0 secondary=0xC2 start=0x0 end=0x7FFF major=0x02 minor=" + minor +
         "\n";
}

// An HSC that does not leave the transfer mode its version read put it in: the run ends with
// the HSC's own failure, before anything is written, and the BMC keeps its configuration.
TEST_F(VersionLineReadsTest, AnHscThatStaysInTransferModeEndsTheRunWithItsOwnFailure) {
  SimRig rig;
  rig.add(0xC0, Build(HscDescription("0x00", 4)));
  rig.fault("nth 1 08 04 @C0 stay times 1000");
  const std::vector<uint8_t> before = rig.flash(0xC0);
  const std::string file = WriteImage("hsc.hex", Build(HscDescription("0x01", 9)));

  const CommandRun run = RunCommandLine(rig.seams(), {"-ni", "-u", "-address=c0", file});
  EXPECT_EQ(ErrorNumber(run.code), 1124) << run.screen;
  EXPECT_EQ(run.status, 7) << run.screen;
  EXPECT_EQ(run.screen.find("already in Transfer Mode"), std::string::npos) << run.screen;
  EXPECT_EQ(Sent(rig, 0x30, 0x02).size(), 0u) << "the BMC's configuration was restored";
  EXPECT_EQ(rig.flash(0xC0), before);
  size_t leaves = 0, programs = 0;
  for (const BmcSim::TranscriptEntry& e : rig.bmc().transcript().entries()) {
    leaves += e.addr == 0xC0 && e.netFn == 0x08 && e.cmd == 0x04;
    programs += e.addr == 0xC0 && e.netFn == 0x08 && e.cmd == 0x01;
  }
  EXPECT_GE(leaves, 1u);
  EXPECT_EQ(programs, 0u);
  EXPECT_FALSE(rig.inTransferMode(0x20));
}

// The link to the virtual BMC that cannot be opened once, when armed: the query being started
// then fails as a whole, as one does when the device is briefly unavailable.
class LinkThatFailsOnce : public BmcSim::InProcessTransport {
 public:
  using InProcessTransport::InProcessTransport;
  uint32_t Initialize() override {
    if (armed) {
      armed = false;
      ++failed;
      return Module::BMCConfig::kDriverNotLoaded;
    }
    return InProcessTransport::Initialize();
  }
  bool armed = false;
  int failed = 0;
};

// A failed read of the add-in module's version counts as present: an update of its area alone
// asks the module again and writes the area, rather than ending with no area to update.
TEST_F(VersionLineReadsTest, AFailedAddInModuleReadCountsAsPresent) {
  const std::vector<uint8_t> image = Build(BmcDescription());
  const std::string file = WriteImage("newer.hex", image);
  auto withModule = [](SimRig& rig) {
    rig.add(0x28, Build("size bytes=0x10000\nopcode at=0x0 start=0x0 end=0xFFF major=0x02 minor=0x04\n"));
  };
  const std::vector<std::string> args = {"-ni", "-u", "-qvb3", file, "-if=kcs"};
  // Where the program first asks for the module.
  size_t firstAsk = 0;
  {
    SimRig rig;
    withModule(rig);
    RunCommandLine(rig.seams(), args);
    const auto& entries = rig.bmc().transcript().entries();
    while (firstAsk < entries.size() && entries[firstAsk].addr != 0x28) ++firstAsk;
    ASSERT_LT(firstAsk, entries.size());
  }
  SimRig rig;
  withModule(rig);
  LinkThatFailsOnce link(rig.bmc());
  link.armed = firstAsk == 0;
  link.setAfterExchange([&](size_t exchanges) { link.armed = link.armed || exchanges == firstAsk; });
  const Module::HostSeams overRig = rig.seams();
  const CommandRun run = RunCommandLine({link, overRig.clock, overRig.disks, overRig.family}, args);

  EXPECT_EQ(run.code, 0) << run.screen;
  EXPECT_NE(run.screen.find("Successful Termination\n"), std::string::npos) << run.screen;
  EXPECT_EQ(link.failed, 1) << "the link never failed";
  EXPECT_TRUE(std::equal(image.begin() + 0xF000, image.end(), rig.flash(0x20).begin() + 0xF000))
      << "the add-in module's area was not written";
}

}  // namespace
}  // namespace UpdateTest
