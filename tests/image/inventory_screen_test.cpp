// File inventory screens of the real program, from "Loading" on, for the committed samples and
// a few images built here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "image_test_files.h"
#include "program_run.h"

namespace ib = ImageBuilder;

namespace {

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

TEST(InventoryScreen, CommittedSamples) {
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

TEST(InventoryScreen, BuiltImages) {
  TempFiles files;
  ib::Image me;
  ib::BootDib boot;
  boot.acronym = "ME";
  boot.primary = 0x2C;
  boot.major = 0x04;
  boot.minor = 0x01;
  boot.reserved3[0] = 0x0c;
  boot.reserved3[1] = 0x2a;
  boot.end = 0xFFF;
  me.put(0, ib::Encode(boot));
  me.reserve(0x1000);
  const std::string meHex = files.WriteHex("me.hex", me, {16, true});  // CR LF lines

  ib::Image bmc;
  ib::BootDib b;
  b.major = 0x02;
  b.minor = 0x01;
  b.end = 0xFFF;
  bmc.put(0, ib::Encode(b));
  ib::OpCodeDib op;
  op.start = 0x1000;
  op.end = 0x1FFF;
  op.major = 0x02;
  op.minor = 0x01;
  op.build = 0x12345;
  bmc.put(0x1000, ib::Encode(op));
  bmc.reserve(0x2000);
  const std::string bmcHex = files.WriteHex("bmc.hex", bmc);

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

TEST(InventoryScreen, UnloadableFileEndsInAnError) {
  TempFiles files;
  const std::string corrupt = files.Write("corrupt.hex", ":10000000FF\n:00000001FF\n");
  for (const std::string& args : {"-i " + corrupt, "-i " + files.Dir() + "/missing.hex",
                                  "-i " + corrupt + " -bin"}) {
    const TestSupport::ProgramRun r = Bexmond(args);
    EXPECT_NE(r.status, 0) << args;
    EXPECT_NE(r.out.find("Error reading from file"), std::string::npos) << args << "\n" << r.out;
    EXPECT_EQ(r.out.find("Successful Termination"), std::string::npos) << args;
  }
}

}  // namespace
