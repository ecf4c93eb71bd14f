// The real program updating the virtual BMC process over the socket link: from the command
// line, and through a terminal as an operator answers its questions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "program_run.h"
#include "update_fixture.h"

namespace UpdateTest {
namespace {

namespace fs = std::filesystem;
using TestSupport::ProgramRun;

// Root of the source tree, supplied at build time, from which the sample images and their text
// descriptions are found.
const std::string kSource = BEXMOND_SOURCE_DIR;

// Reads the whole file as raw bytes; if the file cannot be opened, the range is empty and so is
// the vector.
std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

class UpdateEndToEndTest : public ::testing::Test {
 protected:
  // Clears the state folder so each test's virtual BMC starts without files left by an earlier
  // test; Flash and InTransferMode read what this test's process writes there.
  void SetUp() override {
    fs::remove_all("state");
    fs::create_directories("state");
  }
  // Puts the extra options between the state folder and the controller at 20h, which is always
  // last and always loaded from the sample image.
  std::vector<std::string> Sim(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--state", "state"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("20=" + kSource + "/samples/bmc_sample.hex");
    return args;
  }
  ProgramRun Bexmond(const TestSupport::VirtualBmcProcess& bmc, const std::string& args) {
    return TestSupport::RunBexmond(args, {{"BEXMOND_IPMI=" + bmc.endpoint()}, "", ""});
  }
  // What the state folder says of the BMC: its flash, and whether it is in transfer mode.
  std::vector<uint8_t> Flash() const { return ReadBytes("state/20.flash"); }
  // Only the first line of the state file counts; rfind at position 0 is a prefix test, so
  // "transfer=1..." is true and anything else, including an absent file, is false.
  bool InTransferMode() const {
    std::ifstream in("state/20.state");
    std::string line;
    std::getline(in, line);
    return line.rfind("transfer=1", 0) == 0;
  }
  const std::string newer = kSource + "/samples/bmc_sample_newer.hex";
};

// Three runs against one process: the update writes the newer image, the verify compares against
// it, and the inventory must then report op code 01.16. Transfer mode is checked only after the
// process has stopped.
TEST_F(UpdateEndToEndTest, UpdateThenVerifyOverTheSocketLink) {
  TestSupport::VirtualBmcProcess bmc(Sim());
  ASSERT_TRUE(bmc.running());
  const ProgramRun update = Bexmond(bmc, "-ni -u -o -pia " + newer + " -if=kcs -errlog=errlog.txt");
  EXPECT_EQ(update.status, 0) << update.out;
  EXPECT_TRUE(Has(update.out, "Successful Termination\n")) << update.out;
  const ProgramRun verify = Bexmond(bmc, "-ni -u -v -o -pia " + newer + " -if=kcs");
  EXPECT_EQ(verify.status, 0) << verify.out;
  EXPECT_TRUE(Has(verify.out, "OpCode Area Verification Successful.\n")) << verify.out;
  const ProgramRun inventory = Bexmond(bmc, "-i");
  EXPECT_EQ(inventory.status, 0) << inventory.out;
  EXPECT_TRUE(Has(inventory.out, "Op Code \t01.16")) << inventory.out;
  EXPECT_EQ(bmc.stop(), 0);
  EXPECT_FALSE(InTransferMode());
}

TEST_F(UpdateEndToEndTest, ACorruptedWriteFailsWithItsStatusAndLeavesTheBmcOperational) {
  // The fault is given to the virtual BMC; the run must end with exit status 16 and the range
  // checksum message, and the BMC must still leave transfer mode.
  TestSupport::VirtualBmcProcess bmc(Sim({"--fault", "nth 3 08 01 corrupt 5"}));
  ASSERT_TRUE(bmc.running());
  const ProgramRun run = Bexmond(bmc, "-ni -u -v -o -pia " + newer + " -if=kcs");
  EXPECT_EQ(run.status, 16) << run.out;
  EXPECT_TRUE(Has(run.out, "Error Range checksum error.\n")) << run.out;
  EXPECT_FALSE(Has(run.out, "Successful Termination")) << run.out;
  EXPECT_EQ(bmc.stop(), 0);
  EXPECT_FALSE(InTransferMode());
}

// The BMC's USB interface as the driver library reaches it (BEXMOND_IPMI_USB): the program
// waits its 10 s before the query, then programs 32 KiB blocks there and leaves transfer mode
// on KCS.
TEST_F(UpdateEndToEndTest, AClassicUpdateOverTheUsbEndpoint) {
  // The same absolute socket path goes to the virtual BMC's --usb-unix and, after "vm:unix:", to
  // BEXMOND_IPMI_USB.
  const std::string usb = fs::absolute("usb.sock").string();
  TestSupport::VirtualBmcProcess bmc(Sim({"--usb-unix", usb, "--transcript", "transcript.txt"}));
  ASSERT_TRUE(bmc.running());
  // Calls RunBexmond directly rather than through Bexmond, because this run needs the second
  // environment variable.
  const ProgramRun run = TestSupport::RunBexmond(
      "-ni -u -o -pia " + newer, {{"BEXMOND_IPMI=" + bmc.endpoint(), "BEXMOND_IPMI_USB=vm:unix:" + usb}, "", ""});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "Using USB Interface...\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "Successful Termination\n")) << run.out;
  EXPECT_EQ(bmc.stop(), 0);
  EXPECT_FALSE(InTransferMode());
  std::ifstream description(kSource + "/samples/bmc_sample_newer.txt");
  std::stringstream text;
  text << description.rdbuf();
  // The expected bytes are rebuilt from the newer sample's text description rather than read from
  // its hex file.
  const std::vector<uint8_t> flash = Flash(), image = ImageBuilder::FromDescription(text.str()).bytes();
  // Guards the comparison below, which reads the flash up to 0xF000.
  ASSERT_GE(flash.size(), 0xF000u);
  // Only 0x4000 to 0xF000 is compared, the op code and the PIA; the boot block below 0x4000 is
  // left out.
  EXPECT_TRUE(std::equal(image.begin() + 0x4000, image.begin() + 0xF000, flash.begin() + 0x4000))
      << "op code and PIA";
  std::ifstream transcript("transcript.txt");
  size_t usbBlocks = 0, kcsExits = 0;
  for (std::string line; std::getline(transcript, line);) {
    // Block writes are counted by the interface the transcript records, and exits from transfer
    // mode by their request line.
    if (Has(line, "cmd=01 if=usb")) ++usbBlocks;
    if (Has(line, "netfn=08 cmd=04 req=")) ++kcsExits;
  }
  // Each area's DIB goes last, in a block of its own.
  EXPECT_EQ(usbBlocks, 5u) << "32 KiB and the rest of the op code, the rest of the PIA, the two DIBs";
  EXPECT_EQ(kcsExits, 1u);
}

// Through a terminal: every question waited for and answered as an operator would.
TEST_F(UpdateEndToEndTest, TheDialogueOnATerminal) {
  struct Step {
    const char* prompt;
    const char* key;
  };
  // status is the exit code the terminal session must finish with; 0 must also show "Successful
  // Termination".
  struct Case {
    const char* name;
    std::string args;
    std::vector<Step> steps;
    int status;
  };
  const Case cases[] = {
      {"every area, continue",
       "-u " + newer + " -if=kcs",
       {{"upload the Boot Block?", "y"}, {"upload the Op Code?", "y"}, {"upload the PIA?", "y"},
        {"continue to upload", "y"}},
       0},
      {"ESC at continue",
       "-u " + newer + " -if=kcs",
       {{"upload the Boot Block?", "n"}, {"upload the Op Code?", "y"}, {"upload the PIA?", "n"},
        {"continue to upload", "\x1b"}, {"save the errors to a file?", "n"}},
       8},
      {"bare invocation, no file name", "",
       {{"Do you want to enter filename?", "n"}, {"save the errors to a file?", "n"}}, 10},
  };
  for (const Case& c : cases) {
    TestSupport::VirtualBmcProcess bmc(Sim());
    ASSERT_TRUE(bmc.running());
    std::vector<std::string> argv{TestSupport::BuildPath("bexmond")};
    // Splits the argument string on whitespace after the program path; an empty string leaves a
    // bare invocation.
    std::istringstream words(c.args);
    for (std::string w; words >> w;) argv.push_back(w);
    TestSupport::TerminalSession terminal(argv, {{"BEXMOND_IPMI=" + bmc.endpoint()}, "", ""});
    for (const Step& s : c.steps) {
      // The prompt discards keys typed before it reads, so each key waits for the read.
      ASSERT_TRUE(terminal.Expect(s.prompt)) << c.name << ": " << s.prompt << "\n" << terminal.screen();
      ASSERT_TRUE(terminal.WaitForRead()) << c.name << ": " << s.prompt << "\n" << terminal.screen();
      terminal.Type(s.key);
    }
    EXPECT_EQ(terminal.Finish(), c.status) << c.name << "\n" << terminal.screen();
    EXPECT_EQ(Has(terminal.screen(), "Successful Termination"), c.status == 0) << c.name;
    // The stop's result is not checked here; the state file is read after the process has ended.
    bmc.stop();
    EXPECT_FALSE(InTransferMode()) << c.name;
  }
}

}  // namespace
}  // namespace UpdateTest
