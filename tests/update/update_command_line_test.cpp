// Updates from the command line, in-process: the parser, the pre-processing, the action handler,
// the update front end and the update procedure, against the virtual BMC; the screen, the code
// the run ends with, and the controller's flash afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <sstream>

#include "command_line_run.h"
#include "core/sha256.h"
#include "fake_block_devices.h"
#include "modules/bmc/platform_family.h"
#include "modules/module_table.h"
#include "syslog_socket.h"
#include "update_fixture.h"

namespace UpdateTest {
namespace {

// Tests that need their own setup build a fresh SimRig per case, so faults, restores and flash
// writes from one case never carry into the next; the others share the fixture's rig.
class UpdateCommandLineTest : public UpdateFixture {
 protected:
  // A command line run against the virtual BMC of on.
  static CommandRun Command(TestSupport::SimRig& on, std::vector<std::string> args) {
    // Runs the whole command-line path against the seams of the rig passed in, so the run talks
    // only to that rig's virtual BMC and never to the fixture's unless that is what is passed.
    return RunCommandLine(on.seams(), std::move(args));
  }
  // Used both ways: to require a text on the screen and, negated, to prove a text is absent, such
  // as the "?" that would mark a prompt.
  static bool Has(const std::string& screen, const std::string& text) {
    return screen.find(text) != std::string::npos;
  }
  // The screens these tests expect, like "from 01.15 to 01.16.4802", are the versions of this
  // sample measured against the default flash of a new rig.
  const std::string newer = std::string(BEXMOND_SOURCE_DIR) + "/samples/bmc_sample_newer.hex";
};

// Builds the bytes the sample hex image should leave in flash from the text description kept next
// to it, so a flash read back after a run can be compared byte for byte.
std::vector<uint8_t> SampleNewerFlash() {
  return ImageBuilder::FromDescription([] {
           std::ifstream in(std::string(BEXMOND_SOURCE_DIR) + "/samples/bmc_sample_newer.txt");
           std::stringstream s;
           s << in.rdbuf();
           return s.str();
         }())
      .bytes();
}

// Compares the half-open range [from, to) of both vectors and returns false rather than reading
// past either end; Same(flash, image, 0x4000, 0xF000) needs both to hold at least 0xF000 bytes.
bool Same(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t from, size_t to) {
  return a.size() >= to && b.size() >= to && std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
}

// -o and -pia name the op code and the PIA, so only those areas may change: [0x4000, 0xF000) must
// match the image while the boot block [0, 0x4000) must keep its old bytes.
TEST_F(UpdateCommandLineTest, NonInteractiveOpCodeAndPia) {
  // Snapshot taken before the run, the only way to prove the boot block was left untouched.
  const std::vector<uint8_t> before = rig.flash(0x20);
  const CommandRun run = Command(rig, {"-ni", "-u", "-o", "-pia", newer, "-errlog=errlog.txt"});
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_TRUE(Has(run.screen, "\nUploading Opcode Block from 01.15 to 01.16.4802")) << run.screen;
  EXPECT_TRUE(Has(run.screen, "\nUploading PIA from 02.07 to 02.08\n")) << run.screen;
  EXPECT_TRUE(Has(run.screen, "Successful Termination\n")) << run.screen;
  const std::vector<uint8_t> flash = rig.flash(0x20), image = SampleNewerFlash();
  EXPECT_TRUE(Same(flash, image, 0x4000, 0xF000));
  EXPECT_TRUE(Same(flash, before, 0x0000, 0x4000));
  EXPECT_FALSE(rig.inTransferMode(0x20));

  // The BMC's inventory now shows the image's versions.
  XAnswerMap answer;
  // A new BMCConfigModule on the same transport asks the BMC itself, so the versions checked come
  // from the controller's flash and not from anything the run kept in memory.
  Module::BMCConfig::BMCConfigModule(0, rig.transport(), rig.clock()).ProcessXQuery("/BMC/INFO", answer);
  EXPECT_EQ(answer["/BMC/INFO/OP_AREA_VERSION"].values, std::vector<std::string>{"01.16"});
  EXPECT_EQ(answer["/BMC/INFO/PIA_AREA_VERSION"].values, std::vector<std::string>{"02.08"});
}

TEST_F(UpdateCommandLineTest, CommandLinesOfEachKind) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* screen;
  };
  // The flag writes a binary copy, which the first case reads through -bin; the other two read the
  // hex sample.
  const std::string bin = WriteImage("newer.bin", SampleNewerFlash(), true);
  const Case cases[] = {
      {"binary, every area", {"-ni", "-u", "-b", "-o", "-pia", bin, "-bin"}, "BootCode Area Update Successful.\n"},
      {"update and verify", {"-ni", "-u", "-v", "-o", "-pia", newer}, "PIA Area Verification Successful.\n"},
      {"restore defaults", {"-ni", "-u", "-o", newer, "-setdef"}, "Non-Volatile settings are restored successfully\n"},
  };
  for (const Case& c : cases) {
    TestSupport::SimRig fresh;
    const CommandRun run = Command(fresh, c.args);
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.screen;
    EXPECT_TRUE(Has(run.screen, c.screen)) << c.name << "\n" << run.screen;
    EXPECT_TRUE(Has(run.screen, "Successful Termination\n")) << c.name;
    // Only [0x4000, 0xE000) is checked, the op code range that every case writes.
    EXPECT_TRUE(Same(fresh.flash(0x20), SampleNewerFlash(), 0x4000, 0xE000)) << c.name;
    // Only -setdef asks for the configuration defaults, so only that case must show exactly one
    // restore at the BMC.
    if (std::string(c.name) == "restore defaults") {
      EXPECT_EQ(fresh.bmc().view(0x20).restores, 1u);
    }
  }
}

// One system log line per run: the command line, the controller, the image by path, size and
// digest, the versions before and in the image, the outcome and its reason, the duration.
TEST_F(UpdateCommandLineTest, EachRunLeavesOneAuditLineInTheSystemLog) {
  // Captures what the in-process run sends to the system log; the environment variable points the
  // run at this socket and is cleared after the loop.
  TestSupport::SyslogSocket syslog;
  ASSERT_TRUE(syslog.bound());
  ::setenv("BEXMOND_SYSLOG_SOCKET", syslog.path().c_str(), 1);
  // The expected size and sha256 come from the same file the run reads, so the line can be matched
  // exactly.
  const auto digest = Common::DigestOfFile(newer);
  ASSERT_TRUE(digest);
  const std::string image = " image=\"" + newer + "\" size=" + std::to_string(digest->size) + " sha256=" +
                            digest->sha256 + " running=\"Opcode=01.15 PIA=02.07\" image_versions=\"Opcode=01.16.4802 PIA=02.08\"";
  // The run shares this process, so its log tag carries the test's own pid.
  const std::string tag = "bexmond[" + std::to_string(::getpid()) + "]: ";
  // By the syslog priority encoding facility*8+severity, "<14>" is user/informational for the
  // success and "<11>" user/error for the failure; head must match exactly, and outcome must
  // follow it directly.
  struct Case {
    const char* name;
    const char* fault;
    std::vector<std::string> args;
    std::string head;  // up to the outcome
    std::string outcome;
  } cases[] = {
      {"success", nullptr, {"-ni", "-u", "-o", "-pia", newer},
       "<14>" + tag + "update args=\"-ni -u -o -pia " + newer + "\" target=BMC address=20h" + image,
       " code=0 text=\"Successful Termination\" exit_status=0 duration_ms="},
      {"corrupted write", "nth 3 08 01 corrupt 5", {"-ni", "-u", "-v", "-o", "-pia", newer, "-errlog=e.txt"},
       "<11>" + tag + "update+verify args=\"-ni -u -v -o -pia " + newer + " -errlog=e.txt\" target=BMC address=20h" +
           image,
       " code=1239 text=\"" + ErrorText(1239) + "\" exit_status=" + std::to_string(ExitStatusForError(1239)) +
           " reason=\""},
  };
  // Each run has a fresh rig, and the socket is drained after each run, so every run must have
  // produced exactly one line of its own.
  for (const Case& c : cases) {
    TestSupport::SimRig fresh;
    if (c.fault) fresh.fault(c.fault);
    const CommandRun run = Command(fresh, c.args);
    const std::vector<std::string> lines = syslog.Drain();
    ASSERT_EQ(lines.size(), 1u) << c.name << "\n" << run.screen;
    const std::string& line = lines[0];
    EXPECT_EQ(line.substr(0, c.head.size()), c.head) << c.name;
    EXPECT_EQ(line.substr(c.head.size(), c.outcome.size()), c.outcome) << c.name << "\n" << line;
    // The last non-digit must not be the final character, so the line ends in digits; for
    // "...duration_ms=42" the last non-digit is '=' at size-3.
    EXPECT_NE(line.find_last_not_of("0123456789"), line.size() - 1) << "duration ends the line: " << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  ::unsetenv("BEXMOND_SYSLOG_SOCKET");
}

// The HSC and the ME from the command line: the image's boot block reaches their flash.
TEST_F(UpdateCommandLineTest, HscAndMeFromTheCommandLine) {
  // address is the controller the image is aimed at, and args selects it on the command line in
  // lowercase hex.
  struct Case {
    const char* name;
    uint8_t address;
    std::string description;
    std::string args;
  };
  const Case cases[] = {
      {"HSC", 0xC0,
       "size bytes=0x10000\nfill at=0x100 bytes=0x7F00 seed=9\n"
       "boot at=0x0 acronym=VSC primary=0xC0 secondary=0xC2 start=0x0 end=0x7FFF major=0x02 minor=0x01\n",
       "-address=c0"},
      {"ME", 0x2C,
       "size bytes=0x10000\nfill at=0x100 bytes=0x7F00 seed=9\n"
       "boot at=0x0 acronym=ME primary=0x2C start=0x0 end=0x7FFF major=0x04 minor=0x02 res3=0x0c,0x2a\n",
       "-address=2c"},
  };
  for (const Case& c : cases) {
    TestSupport::SimRig fresh;
    // The controller starts from the same layout with its fill seed changed from 9 to 4, so its
    // bytes differ from the image and a successful write is visible in the flash.
    std::string old = c.description;
    old.replace(old.find("seed=9"), 6, "seed=4");
    old.replace(old.find("minor="), 9, "minor=0x00");
    fresh.add(c.address, Build(old));
    const std::vector<uint8_t> image = Build(c.description);
    // No area key is given; the boot block is what reaches the flash, checked below.
    const CommandRun run = Command(fresh, {"-ni", "-u", c.args, WriteImage(std::string(c.name) + ".hex", image)});
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.screen;
    EXPECT_TRUE(Has(run.screen, std::string("\nProcessing ") + c.name + " FW Controller\n")) << run.screen;
    EXPECT_TRUE(Has(run.screen, "Successful Termination\n")) << run.screen;
    const std::vector<uint8_t> flash = fresh.flash(c.address);
    // [0, 0x8000) is the boot block the description declares with end=0x7FFF.
    EXPECT_TRUE(Same(flash, image, 0, 0x8000)) << c.name;
    EXPECT_FALSE(fresh.inTransferMode(c.address)) << c.name;
  }
}

// "-s" with a binary image whose secondary address is C2h: the secondary HSC at C2h is written,
// the primary at C0h is left as it was.
TEST_F(UpdateCommandLineTest, TheSecondaryKeyWritesTheSecondaryHsc) {
  // Format with a %d seed and a %02X minor: description(9, 1) gives "seed=9" and "minor=0x01", the
  // same layout at both addresses but different bytes.
  const std::string hsc = "size bytes=0x10000\nfill at=0x100 bytes=0x7F00 seed=%d\n"
                          "boot at=0x0 acronym=VSC primary=0xC0 secondary=0xC2 start=0x0 end=0x7FFF "
                          "major=0x02 minor=0x%02X\n";
  auto description = [&](int seed, int minor) {
    char text[512];
    std::snprintf(text, sizeof text, hsc.c_str(), seed, minor);
    return std::string(text);
  };
  TestSupport::SimRig fresh;
  fresh.add(0xC0, Build(description(4, 0)));
  fresh.add(0xC2, Build(description(5, 0)));
  // The whole primary flash is kept so that any change at C0h, in any byte, fails the comparison
  // below.
  const std::vector<uint8_t> primary = fresh.flash(0xC0);
  const std::vector<uint8_t> image = Build(description(9, 1));
  // No address key is given: -s alone selects the secondary controller.
  const CommandRun run = Command(fresh, {"-ni", "-u", "-s", WriteImage("hsc.bin", image, true), "-bin"});
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_TRUE(Has(run.screen, "\nProcessing HSC FW Controller\n")) << run.screen;
  EXPECT_TRUE(Same(fresh.flash(0xC2), image, 0, 0x8000));
  EXPECT_EQ(fresh.flash(0xC0), primary);
  EXPECT_FALSE(fresh.inTransferMode(0xC0));
  EXPECT_FALSE(fresh.inTransferMode(0xC2));
}

// Each line lacks something or combines keys the parser refuses; all three must end with status 1
// before any question is printed.
TEST_F(UpdateCommandLineTest, CommandLinesRefusedBeforeAnyPrompt) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-ni", "-u"}, std::vector<std::string>{"/UPLOAD", "/NI"},
        std::vector<std::string>{"-ni", "-upload", "-verify", "-setdef"}}) {
    const CommandRun run = Command(rig, args);
    EXPECT_EQ(run.status, 1) << args[1];
    EXPECT_TRUE(Has(run.screen, "Error Invalid Parameters.\n")) << run.screen;
    EXPECT_FALSE(Has(run.screen, "?")) << "no prompt: " << run.screen;
  }
  // Counted over all three runs on the shared rig: none of them sent a single request to the BMC.
  EXPECT_EQ(rig.exchanges(), 0u);
}

// The dialogue, with the keys the operator types: the questions asked, the code and status each
// way out ends with, and whether the flash changed.
TEST_F(UpdateCommandLineTest, TheDialogue) {
  // keys are consumed in order by the questions the run asks; questions lists texts that must
  // appear, not every question asked; written says whether any flash byte changed.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string keys;
    std::vector<const char*> questions;
    int status;
    bool written;
  };
  const char* kFileQ = "Do you want to enter filename? [Y,N/ESC]";
  const char* kUploadQ = "Do you want to upload? [U,ESC]";
  const char* kBootQ = "Do you want to upload the Boot Block? [Y, N, ESC]";
  const char* kOpQ = "Do you want to upload the Op Code? [Y, N, ESC]";
  const char* kPiaQ = "Do you want to upload the PIA? [Y, N, ESC]";
  const char* kContinueQ = "Do you want to continue to upload [Y,N,ESC]";
  // Traced for "only the op code": N to the Boot Block, Y to the Op Code, N to the PIA, Y to
  // continue, so the flash changes and the status is 0.
  const Case cases[] = {
      {"update, every area kept", {"-u", newer}, "yyyy", {kBootQ, kOpQ, kPiaQ, kContinueQ}, 0, true},
      {"only the op code", {"-u", newer}, "nyny", {kBootQ, kOpQ, kPiaQ, kContinueQ}, 0, true},
      {"ESC at an area", {"-u", newer}, "y\x1b", {kBootQ, kOpQ}, 9, false},
      {"every area declined", {"-u", newer}, "nnn", {kBootQ, kOpQ, kPiaQ}, 3, false},
      {"N at continue", {"-u", newer}, "yyyn", {kContinueQ}, 3, false},
      {"N at continue with verify", {"-u", "-v", newer}, "yyyn", {kContinueQ}, 16, false},
      {"ESC at continue", {"-u", newer}, "yyy\x1b", {kContinueQ}, 8, false},
      {"named areas are not asked", {"-u", "-o", newer}, "y", {kContinueQ}, 0, true},
      {"bare: no file name", {}, "n", {kFileQ}, 10, false},
      {"bare: ESC at the action", {}, "y", {kFileQ, kUploadQ}, 8, false},
      {"bare: file name, action, areas", {}, "yuyyyy", {kFileQ, kUploadQ, kBootQ, kContinueQ}, 0, true},
  };
  for (const Case& c : cases) {
    TestSupport::SimRig fresh;
    const std::vector<uint8_t> before = fresh.flash(0x20);
    // Fills the queue that NextKey pops, one key per question.
    QueuedKeys().assign(c.keys.begin(), c.keys.end());
    // The front end of the run reads the test's keys.
    const CommandRun run = [&] {
      // The readers are installed only around this run and reset afterwards, so later runs do not
      // see the test's keys; the word reader answers the file-name question with the newer sample.
      BEXMOND::SetKeyReaderForTests(NextKey);
      BEXMOND::SetWordReaderForTests([this](std::string& word) {
        word = newer;
        return true;
      });
      CommandRun r = Command(fresh, c.args);
      BEXMOND::SetKeyReaderForTests(nullptr);
      BEXMOND::SetWordReaderForTests(nullptr);
      return r;
    }();
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.screen;
    for (const char* q : c.questions) EXPECT_TRUE(Has(run.screen, q)) << c.name << ": " << q << "\n" << run.screen;
    // Compares the whole flash, so any written byte counts as a write.
    EXPECT_EQ(fresh.flash(0x20) != before, c.written) << c.name;
    EXPECT_FALSE(fresh.inTransferMode(0x20)) << c.name;
  }
}

// The file is read once per run: what the operator confirmed is what is written, even when the
// file changes while the question waits for an answer.
TEST_F(UpdateCommandLineTest, WritesTheImageWhoseVersionsWereShown) {
  // Static so the capture-less key reader below can reach it.
  static std::string file;
  file = WriteImage("shown.hex", SampleNewerFlash());
  // Every key press first overwrites the file with the older sample and then answers Y, so the
  // file has changed by the time the run proceeds.
  BEXMOND::SetKeyReaderForTests([]() -> char {
    std::filesystem::copy_file(std::string(BEXMOND_SOURCE_DIR) + "/samples/bmc_sample.hex", file,
                               std::filesystem::copy_options::overwrite_existing);
    return 'y';
  });
  const CommandRun run = Command(rig, {"-u", "-o", "-pia", file});
  BEXMOND::SetKeyReaderForTests(nullptr);
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_TRUE(Has(run.screen, "Do you want to continue to upload [Y,N,ESC]")) << run.screen;
  EXPECT_TRUE(Has(run.screen, "\nUploading Opcode Block from 01.15 to 01.16.4802")) << run.screen;
  // The flash holds the newer image although the file on disk now holds the older one, showing the
  // bytes were loaded before the question.
  EXPECT_TRUE(Same(rig.flash(0x20), SampleNewerFlash(), 0x4000, 0xF000));
}

// Two rigs that differ only in forceUpdate; the restore question must appear exactly when it is
// set.
TEST_F(UpdateCommandLineTest, TheRestoreQuestionOnlyWhenTheBmcTakesForcedUpdates) {
  for (bool force : {false, true}) {
    BmcSim::SimConfig config;
    config.forceUpdate = force;
    TestSupport::SimRig fresh(config);
    // Five keys cover both runs, whether or not the restore question is asked.
    QueuedKeys().assign({'n', 'y', 'y', 'y', 'y'});
    BEXMOND::SetKeyReaderForTests(NextKey);
    const CommandRun run = Command(fresh, {"-u", newer});
    BEXMOND::SetKeyReaderForTests(nullptr);
    EXPECT_EQ(Has(run.screen, "Would you like to restore the BMC configuration to defaults? [Y,N,ESC]"), force)
        << run.screen;
  }
}

// A written byte the BMC corrupts on its way is found by the verification: the run fails with
// the range-checksum error, the BMC is back in operational mode.
TEST_F(UpdateCommandLineTest, CorruptedWriteFailsAndLeavesTheBmcOperational) {
  // The run uses -v, and the failure must come from that verification, with code 1239 and its own
  // exit status.
  rig.fault("nth 3 08 01 corrupt 5");
  const CommandRun run = Command(rig, {"-ni", "-u", "-v", "-o", "-pia", newer});
  EXPECT_EQ(run.code, 1239) << run.screen;
  EXPECT_EQ(run.status, ExitStatusForError(1239));
  EXPECT_NE(run.status, 0);
  EXPECT_FALSE(Has(run.screen, "Successful Termination"));
  EXPECT_FALSE(rig.inTransferMode(0x20));
}

// The fast routes from the command line: the USB interface of a classic update, a signed image,
// and the newest family's update over KCS and over the BMC's disk; each ends with "Successful
// Termination" and the image in the flash, or with the code of the status the BMC ended with.
TEST_F(UpdateCommandLineTest, FastRoutes) {
  using Module::BMCConfig::PlatformFamily;
  // The image the classic and next-generation routes should leave in flash, compared over each
  // case's range.
  const std::vector<uint8_t> newerImage = SampleNewerFlash();
  // A signed image described in the same description language, written as a binary file and read
  // through -bin.
  const std::vector<uint8_t> signedImage =
      Build("size bytes=0x10000\nfill at=0x100 bytes=0xFF00 seed=11\n"
            "signed version=1 bootmajor=1 bootminor=0x16 opmajor=1 opminor=0x17\n");
  const std::string signedFile = WriteImage("signed.bin", signedImage, true);
  struct Case {
    const char* name;
    PlatformFamily family;
    std::vector<std::string> args;
    uint8_t finalStatus;
    bool usbInterface;  // the BMC offers its USB interface
    bool disk;          // ... or its USB disk
    int32_t code;
    const char* screen;
    const std::vector<uint8_t>* image;
    size_t from, to;  // the flash range that holds the image afterwards
  };
  // image is null when the run must leave the flash exactly as it was; from and to give the range
  // that must hold the image otherwise.
  const Case cases[] = {
      {"classic over the USB interface", PlatformFamily::kClassic, {"-ni", "-u", "-o", "-pia", newer}, 0x05, true,
       false, 0, "Using USB Interface...\n", &newerImage, 0x4000, 0xF000},
      {"signed image", PlatformFamily::kClassic, {"-ni", "-u", "-o", signedFile, "-bin"}, 0x05, true, false, 0,
       "BMC Firmware Update Status: \n", &signedImage, 0, 0x10000},
      {"signed image, AC power cycle", PlatformFamily::kClassic, {"-ni", "-u", "-o", signedFile, "-bin", "-if=kcs"},
       0x83, false, false, 0, "Please do AC power cycle now.\n", &signedImage, 0, 0x10000},
      {"signed image refused by policy", PlatformFamily::kClassic, {"-ni", "-u", "-o", signedFile, "-bin", "-if=kcs"},
       0x80, false, false, 1358, "BMC Firmware Update Is Forbidden By Policy.\n", nullptr, 0, 0},
      {"next generation over KCS", PlatformFamily::kNextGeneration, {"-ni", "-u", "-o", "-pia", newer, "-if=kcs"},
       0x05, false, false, 0, "Using KCS Interface...\n", &newerImage, 0, 0x10000},
      {"next generation over the BMC's disk", PlatformFamily::kNextGeneration, {"-ni", "-u", "-o", "-pia", newer},
       0x05, false, true, 0, "Using USB Interface...\n", &newerImage, 0, 0x10000},
      {"next generation, AC power cycle", PlatformFamily::kNextGeneration, {"-ni", "-u", "-o", newer, "-if=kcs"},
       0x83, false, false, 0, "Please do AC power cycle now.\n", &newerImage, 0, 0x10000},
      {"next generation refused by policy", PlatformFamily::kNextGeneration, {"-ni", "-u", "-o", newer, "-if=kcs"},
       0x80, false, false, 1358, "BMC Firmware Update Is Forbidden By Policy.\n", nullptr, 0, 0},
      {"next generation failed", PlatformFamily::kNextGeneration, {"-ni", "-u", "-o", newer, "-if=kcs"},
       0x90, false, false, 1126, "BMC Firmware Update Failed.\n", nullptr, 0, 0},
  };
  // Numbers the device directories, one per case, so a FAT image built for one case is never seen
  // by another.
  int n = 0;
  for (const Case& c : cases) {
    FakeBlockDevices devices(std::filesystem::absolute("devices" + std::to_string(++n)).string());
    BmcSim::SimConfig config;
    config.finalStatus = c.finalStatus;
    if (c.disk) {
      // Only the disk cases build a FAT image at sdb and give its path to the simulator, which
      // afterwards must hold bmc.bin with the newer image.
      ASSERT_TRUE(TestSupport::MakeFatImage(devices.path("sdb"), "23FCF676", 4));
      config.usbDisk = devices.path("sdb");
    }
    TestSupport::SimRig fresh(config);
    // Whether the BMC offers its USB interface is set per case; the classic USB cases expect
    // "Using USB Interface...".
    fresh.transport().setUsbAvailable(c.usbInterface);
    const std::vector<uint8_t> before = fresh.flash(0x20);
    fresh.useDisks(devices);
    fresh.useFamily(c.family);
    // Called directly with the rig's seams after the disks and family are set on it, the same call
    // Command makes.
    const CommandRun run = RunCommandLine(fresh.seams(), c.args);

    EXPECT_EQ(run.code, c.code) << c.name << "\n" << run.screen;
    EXPECT_EQ(run.status, c.code ? ExitStatusForError(c.code) : 0) << c.name;
    EXPECT_TRUE(Has(run.screen, c.screen)) << c.name << "\n" << run.screen;
    EXPECT_EQ(Has(run.screen, "Successful Termination\n"), c.code == 0) << c.name;
    const std::vector<uint8_t> flash = fresh.flash(0x20);
    if (c.image) {
      EXPECT_TRUE(Same(flash, *c.image, c.from, c.to)) << c.name;
    } else {
      // Cases without an image are the refused and failed ones: no byte of flash may differ from
      // the snapshot.
      EXPECT_EQ(flash, before) << c.name;
    }
    if (c.disk) {
      EXPECT_EQ(TestSupport::FatFile(devices.path("sdb"), "bmc.bin"), newerImage) << c.name;
    }
    EXPECT_FALSE(fresh.inTransferMode(0x20)) << c.name;
    // Both modes must be left, in every case, whether the run ended with success or with an error
    // code.
    EXPECT_FALSE(fresh.bmc().view(0x20).updateMode) << c.name;
  }
}

}  // namespace
}  // namespace UpdateTest
