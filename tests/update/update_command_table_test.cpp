// Update command lines against the virtual BMC, one table per behaviour: which controller an
// image is for and whether it may go there, the platform check, the codes of file faults, the
// version lines, the ME's staged-area failures, the controllers that fail to answer, and the
// dialogue's words and keys read from one pipe. Each row is a whole run: command line, the
// controllers and faults behind the BMC, the code the run ends with, the screen, the flash.
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "command_line_run.h"
#include "modules/bmc/platform_family.h"
#include "modules/module_table.h"
#include "update_fixture.h"

namespace UpdateTest {
namespace {

using TestSupport::SimRig;

// Controllers behind the BMC, small images of 64 KiB.
std::string HscDescription(const std::string& secondary = "0xC2", const std::string& minor = "0x01", int seed = 9) {
  return "size bytes=0x10000\nfill at=0x100 bytes=0x7F00 seed=" + std::to_string(seed) +
         "\nboot at=0x0 acronym=VSC primary=0xC0 secondary=" + secondary +
         " start=0x0 end=0x7FFF major=0x02 minor=" + minor + "\n";
}
// An LCP with a boot block and an op code, and a PIA when platform is given.
std::string LcpDescription(const std::string& bootMinor, const std::string& opMinor, int seed,
                           const std::string& platform = "") {
  std::string d = "size bytes=0x10000\nfill at=0x100 bytes=0x3E00 seed=" + std::to_string(seed) +
                  "\nfill at=0x4100 bytes=0x3E00 seed=" + std::to_string(seed + 1) +
                  "\nboot at=0x0 acronym=LCP primary=0x22 start=0x0 end=0x3FFF major=0x04 minor=" + bootMinor +
                  "\nopcode at=0x4000 start=0x4000 end=0x7FFF major=0x01 minor=" + opMinor + " build=77\n";
  if (!platform.empty()) {
    d += "pia at=0xE000 variant=1 revision=0x01 instance=0x02 start=0xE000 end=0xEFFF platformid=" + platform +
         " group=0x0003\n";
  }
  return d;
}
std::string MeDescription(const std::string& minor, int seed) {
  return "size bytes=0x10000\nfill at=0x100 bytes=0x7F00 seed=" + std::to_string(seed) +
         "\nboot at=0x0 acronym=ME primary=0x2C start=0x0 end=0x7FFF major=0x04 minor=" + minor +
         " res3=0x0c,0x2a\n";
}
// A BMC whose running PIA belongs to another platform group.
std::string OtherGroup(std::string description) {
  description.replace(description.find("group=0x0001"), 12, "group=0x0002");
  return description;
}
// The sample BMC without its PIA block (the area's bytes stay, its DIB is gone).
std::string WithoutPia(std::string description) {
  const size_t at = description.find("pia at=");
  description.erase(at, description.find('\n', at) + 1 - at);
  return description;
}

bool Has(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

bool Same(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t from, size_t to) {
  return a.size() >= to && b.size() >= to && std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
}

// The exchanges addressed to any of the controllers given.
size_t SentTo(SimRig& rig, std::initializer_list<uint8_t> addresses) {
  size_t n = 0;
  for (const BmcSim::TranscriptEntry& e : rig.bmc().transcript().entries()) {
    for (uint8_t a : addresses) n += e.addr == a;
  }
  return n;
}

// One command line against a fresh virtual BMC.
struct Row {
  const char* name;
  std::function<void(SimRig&)> setUp;  // controllers and faults behind the BMC
  std::vector<std::string> args;
  int32_t code;                      // 0: "Successful Termination"
  std::vector<std::string> screen;   // on the screen, in this order
  uint8_t address = 0x20;            // whose flash
  const std::vector<uint8_t>* image = nullptr;  // holds the image's first 32 KiB afterwards; null: unchanged
  std::string keys = {};             // the dialogue's answers
  std::vector<uint8_t> silent = {};  // controllers that receive no request at all
  BmcSim::SimConfig config = {};
};

class UpdateCommandTableTest : public ::testing::Test {
 protected:
  // Runs every row on a virtual BMC of its own and checks it; the rig of the last row stays for
  // the caller's own checks.
  void RunRows(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      m_rig.reset();  // the old rig puts back the modules it found before the new one registers its own
      m_rig = std::make_unique<SimRig>(r.config);
      if (r.setUp) r.setUp(*m_rig);
      const std::vector<uint8_t> before = m_rig->flash(r.address);
      const CommandRun run = r.keys.empty() ? RunCommandLine(m_rig->seams(), r.args)
                                            : RunCommandLine(m_rig->seams(), r.args, r.keys);
      EXPECT_EQ(ErrorNumber(run.code), r.code) << run.screen;
      EXPECT_EQ(run.status, r.code ? ExitStatusForError(r.code) : 0) << run.screen;
      EXPECT_EQ(Has(run.screen, "Successful Termination\n"), r.code == 0) << run.screen;
      size_t at = 0;
      for (const std::string& text : r.screen) {
        const size_t found = run.screen.find(text, at);
        EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << text << "\n" << run.screen;
        if (found != std::string::npos) at = found + text.size();
      }
      const std::vector<uint8_t> after = m_rig->flash(r.address);
      if (r.image) {
        EXPECT_TRUE(Same(after, *r.image, 0, 0x8000)) << "the image is not in the flash";
      } else {
        EXPECT_EQ(after, before) << "the flash changed";
      }
      for (uint8_t a : {0x20, 0xC0, 0xC2, 0x22}) EXPECT_FALSE(m_rig->inTransferMode(a)) << int(a);
      for (uint8_t a : r.silent) EXPECT_EQ(SentTo(*m_rig, {a}), 0u) << "requests reached " << int(a);
    }
  }

  std::unique_ptr<SimRig> m_rig;
};

// The platform is the firmware running on the target, read back from its flash: not the BMC's
// product id (which the virtual BMC keeps apart from every platform id), and not the BMC's
// platform for an image of another controller. A flash without a PIA has platform 0.
TEST_F(UpdateCommandTableTest, PlatformCheckAgainstTheRunningFirmware) {
  const std::vector<uint8_t> newer = Build(BmcDescription());
  const std::string file = WriteImage("newer.hex", newer);
  const std::vector<uint8_t> lcp = Build(LcpDescription("0x02", "0x04", 21, "0x0077"));
  const std::string lcpFile = WriteImage("lcp.hex", lcp);
  auto bmcFlash = [](std::string description) {
    return [description](SimRig& rig) {
      rig.bmc().addController(0x20, Build(description));
    };
  };
  auto blank = [](SimRig& rig) { rig.bmc().addController(0x20, std::vector<uint8_t>(0x10000, 0xFF)); };
  RunRows({
      {"the BMC's product id differs from its platform id", nullptr, {"-ni", "-u", "-b", "-o", "-pia", file}, 0,
       {"Uploading PIA from 02.07 to 02.08"}, 0x20, &newer},
      {"another platform id", bmcFlash(BmcDescription("0x15", "0x07", "0x0052", 3)),
       {"-ni", "-u", "-o", "-pia", file}, 1173, {"PlatFrom Id MisMatch!\n", "Error Platform check failed.\n"}},
      {"another platform group", bmcFlash(OtherGroup(BmcDescription("0x15", "0x07", "0x0051", 3))),
       {"-ni", "-u", "-o", "-pia", file}, 1173, {"PlatFrom Group MisMatch!\n", "Error Platform check failed.\n"}},
      {"a BMC without a PIA", bmcFlash(WithoutPia(BmcDescription("0x15", "0x07", "0x0051", 3))),
       {"-ni", "-u", "-o", "-pia", file}, 1173, {"Error Platform check failed.\n"}},
      {"a blank BMC", blank, {"-ni", "-u", "-o", "-pia", file}, 1173, {"Error Platform check failed.\n"}},
      {"a blank BMC with -nopc", blank, {"-ni", "-u", "-b", "-o", "-pia", "-nopc", file}, 0, {}, 0x20, &newer},
      {"an LCP image against the LCP's own platform",
       [](SimRig& rig) { rig.add(0x22, Build(LcpDescription("0x01", "0x03", 5, "0x0077"))); },
       {"-ni", "-u", "-address=22", lcpFile}, 0, {"\nProcessing LCP FW Controller\n"}, 0x22, &lcp},
      {"an LCP image for another platform",
       [](SimRig& rig) { rig.add(0x22, Build(LcpDescription("0x01", "0x03", 5, "0x0078"))); },
       {"-ni", "-u", "-address=22", lcpFile}, 1173, {"PlatFrom Id MisMatch!\n"}, 0x22},
  });
}

// File faults end an update with the update's own codes, whatever it was asked to do.
TEST_F(UpdateCommandTableTest, FileFaultsEndWithTheUpdatesCodes) {
  std::ofstream("corrupt.hex") << ":020000040000FA\n:00000001FF\n";          // no blocks at all
  std::ofstream("record.hex") << ":020000040000FA\n:0400000612345678E2\n";   // record type 06
  std::ofstream("garbage.bin") << std::string(4096, 'x');
  std::vector<Row> rows;
  for (const char* verify : {"", "-v"}) {
    auto args = [&](std::vector<std::string> a) {
      if (*verify) a.insert(a.begin() + 2, verify);
      return a;
    };
    rows.push_back({"missing", nullptr, args({"-ni", "-u", "-o", "missing.hex"}), 1127, {}});
    rows.push_back({"no blocks", nullptr, args({"-ni", "-u", "-o", "corrupt.hex"}), 1171, {}});
    rows.push_back({"unknown record type", nullptr, args({"-ni", "-u", "-o", "record.hex"}), 1227, {}});
    rows.push_back({"binary without blocks", nullptr, args({"-ni", "-u", "-o", "garbage.bin", "-bin"}), 1171, {}});
  }
  RunRows(rows);
}

// The controller an image is for, from a binary image's Boot DIB, and the identity an image must
// carry for its controller, checked before any request reaches a controller.
TEST_F(UpdateCommandTableTest, WhichControllerTheImageIsFor) {
  const std::vector<uint8_t> bmc = Build(BmcDescription());
  const std::vector<uint8_t> me = Build(MeDescription("0x02", 9));
  const std::vector<uint8_t> hsc = Build(HscDescription());
  const std::string bmcBin = WriteImage("bmc.bin", bmc, true), meBin = WriteImage("me.bin", me, true),
                    hscBin = WriteImage("hsc.bin", hsc, true);
  const std::string c1Bin = WriteImage("hsc_c1.bin", Build(HscDescription("0xC1")), true);
  const std::string c1Hex = WriteImage("hsc_c1.hex", Build(HscDescription("0xC1")));
  const std::string lcpAsHsc = WriteImage("lcp.hex", Build(LcpDescription("0x02", "0x04", 21)));
  const std::string nowhere = WriteImage("nowhere.bin", Build(
      "size bytes=0x10000\nboot at=0x0 acronym=BMC primary=0x24 start=0x0 end=0x7FFF major=0x01 minor=0x01\n"), true);
  auto hscs = [](SimRig& rig) {
    rig.add(0xC0, Build(HscDescription("0xC2", "0x00", 4)));
    rig.add(0xC2, Build(HscDescription("0xC2", "0x00", 5)));
  };
  auto meOld = [](SimRig& rig) { rig.add(0x2C, Build(MeDescription("0x00", 4))); };
  RunRows({
      {"Boot DIB 20h: the BMC", nullptr, {"-ni", "-u", "-b", "-o", "-pia", bmcBin}, 0,
       {"\nProcessing BMC FW Controller\n"}, 0x20, &bmc},
      {"Boot DIB 2Ch: the ME", meOld, {"-ni", "-u", meBin}, 0, {"\nProcessing ME FW Controller\n"}, 0x2C, &me},
      {"Boot DIB C0h: the HSC", hscs, {"-ni", "-u", hscBin}, 0, {"\nProcessing HSC FW Controller\n"}, 0xC0, &hsc},
      {"Boot DIB secondary C2h", hscs, {"-ni", "-u", "-s", hscBin}, 0, {"\nProcessing HSC FW Controller\n"},
       0xC2, &hsc},
      {"Boot DIB matches no controller", nullptr, {"-ni", "-u", nowhere}, 1171, {"Error Invalid firmware update file.\n"}},
      // Refused images reach no HSC at all, not even its probe.
      {"an HSC image for C0h/C1h, chosen by its Boot DIB", hscs, {"-ni", "-u", "-s", c1Bin}, 1171,
       {"SecondaryAddr 0xc1; an HSC image names \"VSC\", PrimaryAddr 0xc0 and SecondaryAddr 0xc2.\n", "Error Invalid firmware update file.\n"}, 0xC0, nullptr, "", {0xC0, 0xC2}},
      {"an HSC image for C0h/C1h, named by the command line", hscs, {"-ni", "-u", "-address=c0", c1Hex}, 1171,
       {"SecondaryAddr 0xc1; an HSC image names \"VSC\", PrimaryAddr 0xc0 and SecondaryAddr 0xc2.\n", "Error Invalid firmware update file.\n"}, 0xC0, nullptr, "", {0xC0, 0xC2}},
      {"an LCP image for the HSC", hscs, {"-ni", "-u", "-address=c0", lcpAsHsc}, 1171,
       {"its Boot DIB names \"LCP\", PrimaryAddr 0x22", "Error Invalid firmware update file.\n"}, 0xC0, nullptr, "",
       {0xC0, 0xC2}},
  });
}

// Each version line shows the running version and the image's as the inventories show them,
// and a message after a version line starts on a line of its own.
TEST_F(UpdateCommandTableTest, VersionLines) {
  const std::vector<uint8_t> bmc = Build(BmcDescription("0x16", "0x08"));
  const std::string bmcFile = WriteImage("bmc.hex", bmc);
  const std::vector<uint8_t> hsc = Build(HscDescription("0xC2", "0x01"));
  const std::vector<uint8_t> lcp = Build(LcpDescription("0x02", "0x04", 21));
  const std::vector<uint8_t> me = Build(MeDescription("0x02", 9));
  const std::string hscFile = WriteImage("hsc.hex", hsc), lcpFile = WriteImage("lcp.hex", lcp),
                    meFile = WriteImage("me.hex", me);
  RunRows({
      {"BMC, every area, with the add-in module",
       [](SimRig& rig) {
         rig.add(0x28, Build("size bytes=0x10000\nopcode at=0x0 start=0x0 end=0xFFF major=0x02 minor=0x04\n"));
       },
       {"-ni", "-u", bmcFile, "-if=kcs"}, 0,
       {"\nUploading Boot Block from 01.15 to 01.15", "\nUploading Opcode Block from 01.15 to 01.16.4712",
        "\nUploading PIA from 02.07 to 02.08", "\nUploading QVB3 from 02.04 to 02.05\n"},
       0x20, &bmc},
      {"HSC", [](SimRig& rig) { rig.add(0xC0, Build(HscDescription("0xC2", "0x00", 4))); },
       {"-ni", "-u", "-address=c0", hscFile}, 0, {"\nUploading Boot Block from 02.00 to 02.01\n"}, 0xC0, &hsc},
      {"LCP", [](SimRig& rig) { rig.add(0x22, Build(LcpDescription("0x01", "0x03", 5))); },
       {"-ni", "-u", "-address=22", lcpFile}, 0,
       {"\nUploading Boot Block from 04.01 to 04.02", "\nUploading Opcode Block from 01.03 to 01.04.0077\n"}, 0x22,
       &lcp},
      {"ME", [](SimRig& rig) { rig.add(0x2C, Build(MeDescription("0x00", 4))); },
       {"-ni", "-u", "-address=2c", meFile}, 0, {"\nUploading Boot Block from 04.00.0c2a to 04.02.0c2a\n"}, 0x2C,
       &me},
      {"a failure right after the version lines",
       [](SimRig& rig) { rig.bmc().addController(0x20, Build(BmcDescription("0x15", "0x07", "0x0052", 3))); },
       {"-ni", "-u", "-pia", bmcFile, "-if=kcs"}, 1173, {"\nUploading PIA from 02.07 to 02.08\n"}},
  });
}

// The ME's staged area: each way it fails, with its message and code, and the ME not written.
TEST_F(UpdateCommandTableTest, MeStagedAreaFailures) {
  const std::vector<uint8_t> me = Build(MeDescription("0x02", 9));
  const std::string file = WriteImage("me.hex", me);
  auto meWith = [](std::vector<std::string> faults) {
    return [faults](SimRig& rig) {
      rig.add(0x2C, Build(MeDescription("0x00", 4)));
      for (const std::string& f : faults) rig.fault(f);
    };
  };
  const std::vector<std::string> args{"-ni", "-u", "-address=2c", file};
  RunRows({
      {"the erase is never confirmed",
       meWith({"nth 1 30 A6 @2C cc C0", "nth 2 30 A6 @2C cc C0", "nth 3 30 A6 @2C cc C0"}), args, 1126,
       {"ME Firmware Erase failed...\n"}, 0x2C},
      {"open area refused", meWith({"nth 1 30 A1 @2C cc C1"}), args, 1126, {"Could not openArea.\n"}, 0x2C},
      {"the area never opens",
       meWith({"nth 2 30 A6 @2C cc C0", "nth 3 30 A6 @2C cc C0", "nth 4 30 A6 @2C cc C0", "nth 5 30 A6 @2C cc C0"}),
       args, 1126, {"Open Area failed. \n"}, 0x2C},
      {"close area refused: CRC mismatch", meWith({"nth 1 30 A3 @2C cc CC"}), args, 1257,
       {"Failed in closeArea.\n", "Error "}, 0x2C},
      {"the closed area is never ready: busy",
       meWith({"nth 3 30 A6 @2C cc C0", "nth 4 30 A6 @2C cc C0", "nth 5 30 A6 @2C cc C0", "nth 6 30 A6 @2C cc C0",
               "nth 7 30 A6 @2C cc C0", "nth 8 30 A6 @2C cc C0"}),
       args, 1247, {"Failed in getStatus after closeArea.\n"}, 0x2C},
  });
}

// Controllers that are missing or fail to answer, and the runs that end at a question.
TEST_F(UpdateCommandTableTest, ControllersAndQuestions) {
  const std::vector<uint8_t> bmc = Build(BmcDescription());
  const std::string bmcFile = WriteImage("bmc.hex", bmc);
  const std::string older = WriteImage("older.hex", Build(BmcDescription("0x14", "0x07", "0x0051", 3)));
  const std::string meFile = WriteImage("me.hex", Build(MeDescription("0x02", 9)));
  const std::vector<uint8_t> lcp = Build(LcpDescription("0x02", "0x04", 21));
  const std::string lcpFile = WriteImage("lcp.hex", lcp);
  const std::string hscFile = WriteImage("hsc.hex", Build(HscDescription()));
  std::string description = BmcDescription();
  description.erase(description.find("opcode at="), description.find("pia at=") - description.find("opcode at="));
  const std::string noOpCode = WriteImage("noop.hex", Build(description));
  BmcSim::SimConfig force;
  force.forceUpdate = true;
  // The mode read of the update's entry into transfer mode: the Get Device ID after those of a
  // run that stops just before it (the front end's and the probes').
  size_t modeRead = 0;
  {
    SimRig probe;
    RunCommandLine(probe.seams(), {"-ni", "-u", "-o", bmcFile, "-if=kcs"});
    for (const BmcSim::TranscriptEntry& e : probe.bmc().transcript().entries()) {
      if (e.addr == 0x20 && e.netFn == 0x08 && e.cmd == 0x00) break;
      modeRead += e.addr == 0x20 && e.netFn == 0x06 && e.cmd == 0x01;
    }
  }
  // The transport tries a request three times.
  auto modeFault = [modeRead](SimRig& rig) {
    for (size_t n = modeRead; n < modeRead + 3; ++n) rig.fault("nth " + std::to_string(n) + " 06 01 @20 noanswer");
  };
  RunRows({
      {"no ME", nullptr, {"-ni", "-u", "-address=2c", meFile}, 1128, {"Error ME not present.\n"}},
      {"no LCP", nullptr, {"-ni", "-u", "-address=22", lcpFile}, 1129, {"Error LCP not present.\n"}},
      {"an LCP update", [](SimRig& rig) { rig.add(0x22, Build(LcpDescription("0x01", "0x03", 5))); },
       {"-ni", "-u", "-address=22", lcpFile}, 0, {"LCP FW Controller"}, 0x22, &lcp},
      {"an HSC whose flash holds no Boot DIB", [](SimRig& rig) { rig.add(0xC0); },
       {"-ni", "-u", "-address=c0", hscFile}, 1221, {"Error "}, 0xC0},
      // The probe's Get Device ID is answered, the mode read that follows is not.
      {"the mode read fails", modeFault, {"-ni", "-u", "-o", bmcFile, "-if=kcs"},
       1237, {"Error Get mode error.\n"}},
      {"an older image with -nodownrev", nullptr, {"-ni", "-u", "-o", "-nodownrev", older, "-if=kcs"}, 1174,
       {"System OpCode Area Minor Number is > HexFile OpCode Area Minor Number.\n"}},
      {"a failure without a cause, downgrades refused", nullptr,
       {"-ni", "-u", "-o", "-nodownrev", noOpCode, "-if=kcs"}, 2018,
       {"We cannot update Opcode area since the file does not contain it.\n", "Error BMC downgrade is not allowed.\n"}},
      {"ESC at the restore question", nullptr, {"-u", bmcFile}, 2000,
       {"Would you like to restore the BMC configuration to defaults? [Y,N,ESC]"}, 0x20, nullptr, "\x1b", {},
       force},
  });
}

// The console's progress on a terminal: "% 3d%%" and four backspaces, printed only when the percentage
// changes, and printed again after a message even when it did not.
TEST(ConsoleProgressTest, PercentOnChangeForgottenAfterMessages) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  BEXMOND::ConsoleUpdateCallback console(out, BEXMOND::ConsoleUpdateCallback::Progress::kTerminal);
  console.notify(UpdateCallBackBase::kProgress, "", 0, 200);
  console.notify(UpdateCallBackBase::kProgress, "", 1, 200);    // still 0 %
  console.notify(UpdateCallBackBase::kProgress, "", 100, 200);
  console.notify(UpdateCallBackBase::kMessage, "Done.\n", 0, 0);
  console.notify(UpdateCallBackBase::kProgress, "", 100, 200);  // 50 % again, after a message
  console.notify(UpdateCallBackBase::kProgress, "", 200, 200);
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(out);
  EXPECT_EQ(text, "  0%\b\b\b\b 50%\b\b\b\bDone.\n 50%\b\b\b\b 100%\b\b\b\b");  // the blank flag: " 100"
}

// Words and keys from one pipe: the file name and the keys typed after it answer each question
// in turn, and a blank line asks for the name again.
TEST_F(UpdateCommandTableTest, OnePipeAnswersTheWholeDialogue) {
  const std::vector<uint8_t> bmc = Build(BmcDescription());
  const std::string file = WriteImage("bmc.hex", bmc);
  const int saved = dup(STDIN_FILENO);
  // The second answers the key question with "y" and Enter: the Enter is a blank name line.
  for (const std::string& input : {"y" + file + "\nuyyyy", "y\n" + file + "\nuyyyy"}) {
    SCOPED_TRACE(input);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_EQ(write(pipeFds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(pipeFds[1]);
    dup2(pipeFds[0], STDIN_FILENO);
    close(pipeFds[0]);
    SimRig rig;
    const CommandRun run = RunCommandLine(rig.seams(), {});
    dup2(saved, STDIN_FILENO);
    EXPECT_EQ(run.status, 0) << run.screen;
    const size_t asked = input[1] == '\n' ? 2 : 1;
    size_t n = 0;
    for (size_t at = 0; (at = run.screen.find("Enter a binary file name to use: ", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, asked) << run.screen;
    EXPECT_TRUE(Same(rig.flash(0x20), bmc, 0, 0xF000));  // no add-in module: no QVB3 area
  }
  close(saved);
}

}  // namespace
}  // namespace UpdateTest
