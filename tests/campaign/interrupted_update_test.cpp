// An update cut off by a power loss (the virtual BMC killed mid-transfer and started again from
// its state folder), what the operator does next; and two updates at once, of which the second
// waits for the first's lock and then gives up.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/system.h"
#include "modules/module_table.h"
#include "platform/block_devices.h"
#include "platform/update_lock.h"
#include "program_run.h"
#include "update_fixture.h"

namespace UpdateTest {
namespace {

namespace fs = std::filesystem;
using TestSupport::ProgramRun;

const std::string kSource = BEXMOND_SOURCE_DIR;
const std::string kNewer = kSource + "/samples/bmc_sample_newer.hex";

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

size_t CountLines(const std::string& file, const std::string& text) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
  return n;
}

bool StateSaysTransfer() {
  std::ifstream in("state/20.state");
  std::string line;
  std::getline(in, line);
  return line.rfind("transfer=1", 0) == 0;
}

std::vector<uint8_t> NewerFlash() {
  std::ifstream in(kSource + "/samples/bmc_sample_newer.txt");
  std::stringstream s;
  s << in.rdbuf();
  return ImageBuilder::FromDescription(s.str()).bytes();
}

std::vector<uint8_t> StateFlash() {
  std::ifstream in("state/20.flash", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class InterruptedUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all("state");
    fs::create_directories("state");
    fs::remove("transcript.txt");
  }
  std::vector<std::string> Sim(std::vector<std::string> extra) {
    std::vector<std::string> args{"--state", "state", "--transcript", "transcript.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("20=" + kSource + "/samples/bmc_sample.hex");
    return args;
  }
  ProgramRun Bexmond(const TestSupport::VirtualBmcProcess& bmc, const std::string& args) {
    return TestSupport::RunBexmond(args, {{"BEXMOND_IPMI=" + bmc.endpoint(), "BEXMOND_UPDATE_LOCK=update.lock"}, "", ""});
  }
  // Power lost while the op code is half written: the program command after the twentieth is
  // held by the BMC until it is killed.
  void CutOffAnUpdate() {
    TestSupport::VirtualBmcProcess bmc(Sim({"--fault", "nth 20 08 01 delay 600000"}));
    ASSERT_TRUE(bmc.running());
    TestSupport::TerminalSession run(
        {TestSupport::BuildPath("bexmond"), "-ni", "-u", "-o", "-pia", kNewer, "-if=kcs"},
        {{"BEXMOND_IPMI=" + bmc.endpoint(), "BEXMOND_IPMI_TIMEOUT_MS=2000", "BEXMOND_UPDATE_LOCK=update.lock"},
         "", ""});
    for (int waited = 0; CountLines("transcript.txt", "cmd=01") < 19 && waited < 200; ++waited) {
      run.Expect("\x7f", 50);  // paces the wait on the program's own output
    }
    ASSERT_GE(CountLines("transcript.txt", "cmd=01"), 19u) << run.screen();
    bmc.kill();
    const int status = run.Finish();
    EXPECT_NE(status, 0) << run.screen();
    EXPECT_FALSE(Has(run.screen(), "Successful Termination")) << run.screen();
    ASSERT_TRUE(StateSaysTransfer());
  }
  // The update from the command line succeeds, and the BMC is left operational with the newer
  // op code and PIA in its flash.
  void UpdateAndExpectTheNewerAreas(TestSupport::VirtualBmcProcess& bmc) {
    const ProgramRun again = Bexmond(bmc, "-ni -u -o -pia " + kNewer + " -if=kcs");
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(bmc.stop(), 0);
    EXPECT_FALSE(StateSaysTransfer());
    const std::vector<uint8_t> flash = StateFlash(), image = NewerFlash();
    EXPECT_TRUE(std::equal(image.begin() + 0x4000, image.begin() + 0xF000, flash.begin() + 0x4000));
  }
};

// A BMC that does not take forced updates: the update refuses it; the inventory brings it back
// to its operational code; the update then runs.
TEST_F(InterruptedUpdateTest, TheInventoryBringsItBackAndTheUpdateRunsAgain) {
  CutOffAnUpdate();
  TestSupport::VirtualBmcProcess bmc(Sim({}));  // the state folder holds the half-written flash
  ASSERT_TRUE(bmc.running());
  const ProgramRun refused = Bexmond(bmc, "-ni -u -o -pia " + kNewer + " -if=kcs");
  EXPECT_EQ(refused.status, 6) << refused.out;
  EXPECT_TRUE(Has(refused.out, "Error BMC Firmware is already in Transfer Mode.")) << refused.out;
  const ProgramRun inventory = Bexmond(bmc, "-i");
  EXPECT_EQ(inventory.status, 0) << inventory.out;
  EXPECT_TRUE(Has(inventory.out, "The device is in fw transfer mode.")) << inventory.out;
  UpdateAndExpectTheNewerAreas(bmc);
}

// A BMC that takes forced updates is updated as it is found.
TEST_F(InterruptedUpdateTest, ABmcThatTakesForcedUpdatesIsUpdatedAsItIsFound) {
  CutOffAnUpdate();
  TestSupport::VirtualBmcProcess bmc(Sim({"--force-update"}));
  ASSERT_TRUE(bmc.running());
  UpdateAndExpectTheNewerAreas(bmc);
}

// A second update waits for the lock the first holds, through the clock seam, then gives up
// before it sends anything; the engine's own reads take no lock.
TEST(UpdateLockTest, ASecondUpdateWaitsThenGivesUpAndInventoriesGoOn) {
  const char* set = std::getenv("BEXMOND_UPDATE_LOCK");
  const std::string previous = set ? set : "";
  ::setenv("BEXMOND_UPDATE_LOCK", "held.lock", 1);
  TestSupport::SimRig rig;
  Platform::UpdateLock first;
  ASSERT_TRUE(first.Acquire(0));

  SDK::System system(Module::BmcUpdateRunner(rig.seams()));
  QuorlHexFile f = Request(WriteImage("x.hex", NewerFlash()), kOptOpCode);
  f.options &= ~kOptBinary;
  struct Messages : UpdateCallBackBase {
    void notify(int kind, const std::string& text, uint64_t, uint64_t) override {
      if (kind == kMessage) all += text;
    }
    std::string all;
  } messages;
  f.callback = &messages;
  EXPECT_EQ(CodeOf([&] { system.Update(f); }), 2046);
  EXPECT_EQ(rig.clock().sleptMs(), 30000u);
  EXPECT_EQ(rig.exchanges(), 0u);
  // Said once for the whole wait, naming the holder (this process).
  EXPECT_EQ(messages.all, "\nwaiting for another update (pid " + std::to_string(::getpid()) + ") to end\n");
  XAnswerMap answer;
  system.Get("/BMC/INFO/OP_AREA_VERSION", answer);
  EXPECT_EQ(answer["/BMC/INFO/OP_AREA_VERSION"].values, std::vector<std::string>{"01.15"});

  first.Release();
  EXPECT_EQ(CodeOf([&] { system.Update(f); }), 0);
  if (previous.empty()) {
    ::unsetenv("BEXMOND_UPDATE_LOCK");
  } else {
    ::setenv("BEXMOND_UPDATE_LOCK", previous.c_str(), 1);
  }
}

// The same between two processes: the program's exit status and message.
TEST(UpdateLockTest, TheProgramSaysWhyAndEndsWithAStatus) {
  Platform::UpdateLock held("process.lock");
  ASSERT_TRUE(held.Acquire(0));
  fs::remove_all("state");
  fs::create_directories("state");
  TestSupport::VirtualBmcProcess bmc({"--state", "state", "20=" + kSource + "/samples/bmc_sample.hex"});
  ASSERT_TRUE(bmc.running());
  const std::vector<std::string> env{"BEXMOND_IPMI=" + bmc.endpoint(), "BEXMOND_UPDATE_LOCK=process.lock",
                                     "BEXMOND_UPDATE_LOCK_WAIT=0"};
  const ProgramRun run = TestSupport::RunBexmond("-ni -u -o -pia " + kNewer + " -if=kcs", {env, "", ""});
  EXPECT_EQ(run.status, 16) << run.out;
  EXPECT_TRUE(Has(run.out, "Another firmware update is running on this system")) << run.out;
  EXPECT_TRUE(Has(run.out, "waiting for another update (pid " + std::to_string(::getpid()) + ") to end"))
      << run.out;
  // The inventory leaves an update's controller alone and says so.
  const ProgramRun inventory = TestSupport::RunBexmond("-i", {env, "", ""});
  EXPECT_EQ(inventory.status, 16) << inventory.out;
  EXPECT_TRUE(Has(inventory.out, "Another firmware update is running on this system")) << inventory.out;
  held.Release();
  EXPECT_EQ(TestSupport::RunBexmond("-i", {env, "", ""}).status, 0);
}

}  // namespace
}  // namespace UpdateTest
