// File inventory screens of the real program, from "Loading" on, for the committed samples and
// a few images built here.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "golden.h"
#include "image_fixture.h"
#include "program_run.h"

namespace {

class InventoryScreen : public ImageTest::ImageFixture {};

// Runs bexmond in the test's own folder, with copies of the committed samples beside it, stdin
// closed, as a script would.
TestSupport::ProgramRun Bexmond(const std::string& args) {
  namespace fs = std::filesystem;
  fs::create_directories("samples");
  for (const char* name : {"bmc_sample.hex", "bmc_sample.bin"}) {
    fs::copy_file(fs::path(BEXMOND_SOURCE_DIR) / "samples" / name, fs::path("samples") / name,
                  fs::copy_options::overwrite_existing);
  }
  return TestSupport::RunBexmond(args);
}

std::string FromLoading(const std::string& out) {
  const size_t at = out.find("Loading");
  return at == std::string::npos ? out : out.substr(at);
}

TEST_F(InventoryScreen, CommittedSamples) {
  struct Case {
    const char* args;
    const char* screen;
  };
  const Case cases[] = {
      {"-i samples/bmc_sample.hex",
       "Loading samples/bmc_sample.hex\n"
       "*************************************************** \n"
       "Inventory on samples/bmc_sample.hex\n\n"
       "Boot Block\t01.15\n"
       "Op code \t01.15.4711\n"
       "PIA \t\t02.07\n"
       "QVB3 \t\t02.04\n"
       "*************************************************** \n"
       "Successful Termination\n "},
      {"-i samples/bmc_sample.bin -bin",
       "Loading samples/bmc_sample.bin\n"
       "*************************************************** \n"
       "Inventory on samples/bmc_sample.bin: \n\n"
       "Boot Block \t01.15\n"
       "Op code \t01.15.4711\n"
       "*************************************************** "},
  };
  for (const Case& c : cases) {
    const TestSupport::ProgramRun r = Bexmond(c.args);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_EQ(FromLoading(r.out), c.screen) << c.args;
  }
}

TEST_F(InventoryScreen, BuiltImages) {
  const std::string meHex = WriteHex("me.hex", R"(
    size bytes=0x1000
    boot at=0 acronym=ME primary=0x2C major=0x04 minor=0x01 res3=0x0c,0x2a end=0xFFF
  )", {16, true});  // CR LF lines
  const std::string bmcHex = WriteHex("bmc.hex", R"(
    size bytes=0x2000
    boot at=0 major=0x02 minor=0x01 end=0xFFF
    opcode at=0x1000 start=0x1000 end=0x1FFF major=0x02 minor=0x01 build=0x12345
  )");

  struct Case {
    std::string args;
    std::string screen;
  };
  const Case cases[] = {
      {"-i " + meHex,
       "Loading " + meHex + "\n*************************************************** \nInventory on " + meHex +
           "\n\nBoot Block\t04.01.0c2a\n*************************************************** \n"
           "Successful Termination\n "},
      {"-i " + bmcHex,
       "Loading " + bmcHex + "\n*************************************************** \nInventory on " + bmcHex +
           "\n\nBoot Block\t02.01\nOp code \t02.01.00012345\n*************************************************** \n"
           "Successful Termination\n "},
  };
  for (const Case& c : cases) {
    const TestSupport::ProgramRun r = Bexmond(c.args);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_EQ(FromLoading(r.out), c.screen) << c.args;
  }
}

// Every file that cannot be loaded ends in the same message and a failing status; the debug log
// says which file and why, with the line for a bad record. A FIFO must not hold the run up, so
// that case runs under a time limit.
TEST_F(InventoryScreen, UnloadableFileEndsInAnError) {
  WriteFile("corrupt.hex", ":10000000FF\n:00000001FF\n");
  WriteFile("noboot.hex", HexText("size bytes=0x100"));
  ASSERT_EQ(::mkfifo("fifo.hex", 0600), 0);
  ASSERT_EQ(::mkdir("folder.hex", 0700), 0);
  struct Case {
    const char* args;
    const char* logged;
  };
  const Case cases[] = {
      {"-i corrupt.hex", "corrupt.hex: line 1: Checksum is invalid for hex file."},
      {"-i missing.hex", "missing.hex: cannot open: No such file or directory"},
      {"-i corrupt.hex -bin", "corrupt.hex: no device information block found"},
      {"-i noboot.hex", "noboot.hex: no device information block found"},
      {"-i fifo.hex", "fifo.hex: not a regular file"},
      {"-i folder.hex -bin", "folder.hex: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::remove("DBGLOG.txt");
    std::vector<std::string> argv{"/usr/bin/timeout", "60", TestSupport::BuildPath("bexmond")};
    std::istringstream words(c.args);
    for (std::string w; words >> w;) argv.push_back(w);
    const TestSupport::ProgramRun r = TestSupport::RunProgram(argv);
    EXPECT_NE(r.status, 124) << "the run was held up";
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("Error reading from file"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Successful Termination"), std::string::npos);
    const std::string log = TestSupport::ReadFile("DBGLOG.txt");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

}  // namespace
