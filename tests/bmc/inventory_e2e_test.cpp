// The controller inventories of the real program against the virtual BMC.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ipmi_sim.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;

// Build and source folders come from compile definitions; the sample image is found under the
// source tree.
const std::string kBinary = BEXMOND_BINARY_DIR;
const std::string kSource = BEXMOND_SOURCE_DIR;
// The banner line; Screen cuts output at its start to drop the utility header.
const char kStars[] = "***************************************************\n";

using TestSupport::ProgramRun;

// The virtual BMC as a process of its own, keeping its state in the test's folder.
class VirtualBmc : public TestSupport::VirtualBmcProcess {
 public:
  // The state folder goes first as "--state <path>", followed by the controller arguments.
  VirtualBmc(const fs::path& state, std::vector<std::string> controllers)
      : VirtualBmcProcess(WithState(state, std::move(controllers))) {}

 private:
  static std::vector<std::string> WithState(const fs::path& state, std::vector<std::string> rest) {
    std::vector<std::string> args{"--state", state.string()};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
};

class InventoryEndToEndTest : public ::testing::Test {
 protected:
  // Each test starts from an emptied "inventory" folder under the working directory, holding an
  // empty state folder for the virtual BMC.
  void SetUp() override {
    m_dir = fs::current_path() / "inventory";
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "state");
  }

  ProgramRun Bexmond(const VirtualBmc& bmc, const std::string& args) {
    return Bexmond(bmc.endpoint(), args);
  }
  // BEXMOND_IPMI points the program at the endpoint, and m_dir is the run's folder, which is where
  // a relative -errlog name such as run.log ends up.
  ProgramRun Bexmond(const std::string& endpoint, const std::string& args) {
    return TestSupport::RunBexmond(args, {{"BEXMOND_IPMI=" + endpoint}, "", m_dir.string()});
  }
  // What follows the utility header.
  static std::string Screen(const std::string& out) {
    // Five stars find the first banner line; without one the whole output is compared.
    const size_t at = out.find("*****");
    return at == std::string::npos ? out : out.substr(at);
  }
  fs::path state() const { return m_dir / "state"; }

  fs::path m_dir;
  // Address 20 is given the sample hex image, while the tests give other addresses "blank".
  const std::string m_image = "20=" + kSource + "/samples/bmc_sample.hex";
};

// Blank controllers report 00.00, and 2C reports its boot block in a longer form; -b limits 0x20
// to its boot block, but 0x22 shows both areas either way and ends with the termination banner.
TEST_F(InventoryEndToEndTest, ControllerScreensAndExitStatuses) {
  VirtualBmc bmc(state(), {m_image, "C0=blank", "2C=blank", "22=blank"});
  ASSERT_TRUE(bmc.running());
  struct Case {
    const char* args;
    std::string screen;
    int status;
  };
  const Case cases[] = {
      {"-i",
       std::string(kStars) + "Trying to communicate with device on address 0x20\n"
                             "Inventory on address 0x20\n\nBoot Block \t01.15\nOp Code \t01.15",
       0},
      {"-i -address=20 -b",
       std::string(kStars) + "Trying to communicate with device on address 0x20\n"
                             "Inventory on address 0x20\n\nBoot Block \t01.15",
       0},
      {"-i -address=c0",
       std::string(kStars) + "Trying to communicate with device on address 0xC0\n"
                             "Inventory on address 0xC0\n\nBoot Block \t00.00",
       0},
      {"-i -address=2c",
       std::string(kStars) + "Trying to communicate with device on address 0x2C\n"
                             "Inventory on address 0x2C\n\nBoot Block \t00.00.0000",
       0},
      // Without area options the LCP shows both of its areas.
      {"-i -address=22",
       std::string(kStars) + "Trying to communicate with device on address 0x22\n"
                             "Inventory on address 0x22\nBoot Block \t00.00\nOp Code \t00.00\n" +
           kStars + "Successful Termination\n ",
       0},
      {"-i -address=22 -b -o",
       std::string(kStars) + "Trying to communicate with device on address 0x22\n"
                             "Inventory on address 0x22\nBoot Block \t00.00\nOp Code \t00.00\n" +
           kStars + "Successful Termination\n ",
       0},
  };
  for (const Case& c : cases) {
    const ProgramRun run = Bexmond(bmc, c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out;
    EXPECT_EQ(Screen(run.out), c.screen) << c.args;
  }
}

TEST_F(InventoryEndToEndTest, MissingControllerIsReportedAsAnError) {
  VirtualBmc bmc(state(), {m_image});
  ASSERT_TRUE(bmc.running());
  const ProgramRun run = Bexmond(bmc, "-i -address=c0");
  EXPECT_NE(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Inventory on address 0xC0\nError "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Boot Block"), std::string::npos) << run.out;
}

// A controller that does not answer, or answers without its versions, ends the run with an
// error and prints no version.
TEST_F(InventoryEndToEndTest, UnreadableVersionsEndWithAnError) {
  // Applies one action to each of the first 64 Get Device ID requests (netfn 06, command 01), so
  // every retry meets the same fault.
  auto always = [](const std::string& action) {
    std::vector<std::string> args;
    for (int n = 1; n <= 64; ++n) {
      args.push_back("--fault");
      args.push_back("nth " + std::to_string(n) + " 06 01 " + action);
    }
    return args;
  };
  struct Case {
    std::vector<std::string> controllers;  // and fault rules
    const char* args;
    const char* error;
    int status;
  };
  // The last case has no rules and no controller at 22, so it ends with a completion code error
  // and status 13.
  const Case cases[] = {
      {always("noanswer"), "-i", "Error BMC Interface Error\n", 16},
      {always("short 1"), "-i", "Error Get version error.\n", 16},
      {always("cc C1"), "-i", "Error Invalid IPMI command.\n", 16},
      {{}, "-i -address=22", "Error Completion code error.\n", 13},
  };
  for (const Case& c : cases) {
    // controllers[1] is the first rule's text, which names the action under test.
    SCOPED_TRACE(std::string(c.args) + (c.controllers.empty() ? "" : " " + c.controllers[1]));
    // The state folder is cleared for each case so one virtual BMC's files do not carry over to
    // the next.
    fs::remove_all(state());
    fs::create_directories(state());
    std::vector<std::string> controllers = c.controllers;
    controllers.push_back(m_image);
    VirtualBmc bmc(state(), controllers);
    ASSERT_TRUE(bmc.running());
    // Short only where no answer is the case: a loaded machine may answer slower than that.
    const std::string timeout = c.controllers == always("noanswer") ? "100" : "5000";
    // BEXMOND_IPMI_TIMEOUT_MS sets the per-exchange wait; -errlog names the error log within
    // m_dir.
    const ProgramRun run = TestSupport::RunBexmond(
        std::string(c.args) + " -errlog=run.log",
        {{"BEXMOND_IPMI=" + bmc.endpoint(), "BEXMOND_IPMI_TIMEOUT_MS=" + timeout}, "", m_dir.string()});
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.out.find(c.error), std::string::npos) << run.out;
    // No version line and no success banner may appear when the run fails.
    for (const char* shown : {"Boot Block", "Op Code", "Successful Termination"}) {
      EXPECT_EQ(run.out.find(shown), std::string::npos) << run.out;
    }
  }
}

TEST_F(InventoryEndToEndTest, BmcFoundInTransferModeIsBroughtBackFirst) {
  {
    VirtualBmc bmc(state(), {m_image});
    ASSERT_EQ(Bexmond(bmc, "-i").status, 0);  // leaves the flash and mode in the state folder
  }
  const fs::path mode = state() / "20.state";
  ASSERT_TRUE(fs::exists(mode));
  // Rewriting 20.state with transfer=1 makes the next virtual BMC start in firmware transfer mode.
  std::ofstream(mode) << "transfer=1 update=0 panel=0 segment=0\n";

  VirtualBmc bmc(state(), {m_image});
  const ProgramRun run = Bexmond(bmc, "-i");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(Screen(run.out), std::string(kStars) +
                                 "Trying to communicate with device on address 0x20\n"
                                 "Inventory on address 0x20\n"
                                 "\nThe device is in fw transfer mode. \n"
                                 "Please wait while exiting firmware transfer mode of controller at 0x20.\n"
                                 "This may take up to 50 sec to exit. \n"
                                 "\nBoot Block \t01.15\nOp Code \t01.15");
  // The previous run left transfer mode, so a further run sees the normal state and no longer
  // mentions it.
  const ProgramRun again = Bexmond(bmc, "-i");
  EXPECT_EQ(again.out.find("transfer mode"), std::string::npos) << again.out;
}

TEST_F(InventoryEndToEndTest, NoIpmiLinkEndsWithDriverInitFailed) {
  // An endpoint path that does not exist gives status 4, with the reason on stderr and also in the
  // error log.
  const ProgramRun run = Bexmond(std::string("/nonexistent/ipmi0"), "-i -errlog=run.log");
  EXPECT_EQ(run.status, 4) << run.out;
  EXPECT_NE(run.out.find("Error IPMI Driver Init Failed\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "Reason: cannot open /nonexistent/ipmi0: No such file or directory\n");
  EXPECT_EQ(run.out.find("Boot Block"), std::string::npos) << run.out;
  std::ifstream log(m_dir / "run.log");
  const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("cannot open /nonexistent/ipmi0"), std::string::npos) << text;
}

// A program copied away from its library says where it looked, beside the same message and status.
TEST_F(InventoryEndToEndTest, MissingDriverLibraryNamesTheFoldersSearched) {
  // With only the binary copied into bin and an empty environment, the library is looked for in
  // bin/ and in the lib/bexmond folder beside it, as the expected message shows.
  fs::create_directories(m_dir / "bin");
  fs::copy_file(TestSupport::BuildPath("bexmond"), m_dir / "bin" / "bexmond");
  const std::string bin = (m_dir / "bin").string();
  const ProgramRun run = TestSupport::RunProgram({bin + "/bexmond", "-i"}, {{}, "", m_dir.string()});
  EXPECT_EQ(run.status, 4) << run.out;
  EXPECT_NE(run.out.find("Error IPMI Driver Init Failed\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "Reason: libimbapi.so not found in " + bin + "/, " + (m_dir / "lib/bexmond/").string() +
                         " (sb_dll_dir is not set)\n");
}

// ipmi_sim's BMC (device id 00h, firmware 9.08) is not the BMC this utility knows: no boot
// block version, and the op code as its Get Device ID gives it.
TEST_F(InventoryEndToEndTest, BmcInventoryAgainstIpmiSim) {
  BEXMOND_REQUIRE_IPMI_SIM(program);
  IpmiSim sim;
  std::string why;
  // why receives the reason when ipmi_sim cannot be started with the kcs.emu emulation.
  ASSERT_TRUE(sim.Start(program, IpmiSim::Emulation("kcs.emu"), why)) << why;
  const ProgramRun run = Bexmond(sim.Endpoint(), "-i");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(Screen(run.out), std::string(kStars) +
                                 "Trying to communicate with device on address 0x20\n"
                                 "Inventory on address 0x20\n\nOp Code \t09.08");
}

}  // namespace
