/*
 * Tests the shell's entry path step by step. PreScanArguments takes the error-log name and the
 * non-interactive switch, SetDebugLevel sets the debug mask, and StartUp hands the rewritten
 * command line to a CCmdParser that yields one packet. RunActions runs a pre-processing step and a
 * handler on each packet and returns a RunOutcome, and EntryMain ties these together and ends the
 * process. The switches live in BEXMOND globals shared by all calls, so SetUp restores their
 * starting values. Each test runs in its own temporary directory, where the debug log is written.
 */
#include "shell/entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/result_status.h"
#include "shell/shell_state.h"

namespace {

namespace fs = std::filesystem;
using BEXMOND::RunOutcome;

// The pointers borrow from the strings in args, so args must outlive the returned vector. A
// trailing nullptr ends it the way main's argv ends.
std::vector<const char*> Argv(const std::vector<std::string>& args) {
  std::vector<const char*> v;
  for (const std::string& a : args) v.push_back(a.c_str());
  v.push_back(nullptr);
  return v;
}

// Each test starts from the switches' initial values, in a fresh directory for the debug log.
class EntryTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX of the pattern in place to name a new, unique directory. The
  // globals are reset because earlier tests and calls change them.
  void SetUp() override {
    char pattern[] = "/tmp/bexmond_entryXXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    m_dir = pattern;
    m_oldDir = fs::current_path();
    fs::current_path(m_dir);
    BEXMOND::g_errorLogFileName[0] = '\0';
    BEXMOND::g_interactive = true;
    BEXMOND::g_debugMask = 0;
    BEXMOND::g_debugEnabled = false;
    BEXMOND::g_stopOnFailedRead = true;
  }
  // The old directory is restored before removing the temporary one, so the process is never left
  // inside a removed directory.
  void TearDown() override {
    fs::current_path(m_oldDir);
    fs::remove_all(m_dir);
  }
  fs::path m_dir, m_oldDir;
};

TEST_F(EntryTest, PreScanTakesLogNameAndNonInteractive) {
  const std::string longName(300, 'n');
  const struct {
    std::vector<std::string> args;
    std::string logName;
    bool interactive;
  } cases[] = {
      {{"bexmond", "-u", "x.hex"}, "", true},
      {{"bexmond", "-errlog=run.log"}, "run.log", true},
      {{"bexmond", "/errlog=run.log", "-u"}, "run.log", true},
      {{"bexmond", "-errlog="}, "", true},
      {{"bexmond", "errlog="}, "", true},  // shorter than "-errlog=": no name
      {{"bexmond", "-errlog=" + longName}, "", true},  // refused, not cut to another name
      {{"bexmond", "-errlog=" + longName.substr(0, 255)}, longName.substr(0, 255), true},
      {{"bexmond", "-errlog=a-ni.txt"}, "a-ni.txt", true},
      {{"bexmond", "-ERRLOG=x.txt"}, "", true},
      {{"bexmond", "-ni"}, "", false},
      {{"bexmond", "/ni"}, "", false},
      {{"bexmond", "-u", "img-ni.hex"}, "", false},
      {{"bexmond", "-NI"}, "", true},
      // "/ni" counts in an option only: a path is a file, and "errlog=" in a file is no option.
      {{"/opt/ni/bexmond", "-u"}, "", true},
      {{"bexmond", "-u", "/srv/ni/fw.hex"}, "", true},
      {{"bexmond", "-u", "/srv/errlog=old/img-ni.hex"}, "", false},
  };
  // Both globals are reset per case, since a case without the switch must show its starting value
  // rather than the previous case's.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    BEXMOND::g_errorLogFileName[0] = '\0';
    BEXMOND::g_interactive = true;
    BEXMOND::PreScanArguments(static_cast<int>(c.args.size()), Argv(c.args).data());
    EXPECT_EQ(BEXMOND::g_errorLogFileName, c.logName);
    EXPECT_EQ(BEXMOND::g_interactive, c.interactive);
  }
}

// Each case sets the level n bit: -debug1 gives 2 and /DEBUG3 gives 8, with any case of letters.
// Two levels give mask 6 but switch logging off. A word without '-' or '/', or level 4, leaves
// mask 0 and logging off.
TEST_F(EntryTest, DebugLevelScan) {
  const struct {
    std::vector<std::string> words;
    uint32_t mask;
    bool enabled;
  } cases[] = {
      {{"-debug1"}, 2, true},       {{"/DEBUG3"}, 8, true},  {{"-Debug2"}, 4, true},
      {{"-debug1", "-debug2"}, 6, false}, {{"debug1"}, 0, false}, {{"-debug4", "x"}, 0, false},
  };
  for (const auto& c : cases) {
    BEXMOND::SetDebugLevel(static_cast<int>(c.words.size()), Argv(c.words).data());
    EXPECT_EQ(BEXMOND::g_debugMask, c.mask) << c.words[0];
    EXPECT_EQ(BEXMOND::g_debugEnabled, c.enabled) << c.words[0];
  }
}

// The packets show that -bin is matched case-sensitively and cannot be combined with -nopc. In the
// last case -ni appears as non-interactive, -o as opecode, and the errlog switch stays out of the
// packet.
TEST_F(EntryTest, StartUpRewritesArgumentsAndParses) {
  const struct {
    std::vector<std::string> args;
    ActionPacket packet;
  } cases[] = {
      {{"bexmond"}, {{"ActionName", "system_bmc_update_nocommand"}}},
      {{"bexmond", "-bin"}, {{"ActionName", "system_bmc_update_nocommand"}, {"binary", "TRUE"}}},
      {{"bexmond", "-BIN"}, {{"ActionName", "commandmismatch"}}},
      {{"bexmond", "-bin", "-nopc"}, {{"ActionName", "commandmismatch"}}},
      {{"bexmond", "-ni", "-u", "-o", "-pia", "sample.hex", "-errlog=errlog.txt"},
       {{"ActionName", "system_bmc_update"},
        {"opecode", "TRUE"},
        {"pia", "TRUE"},
        {"non-interactive", "TRUE"},
        {"packagename", "sample.hex"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    CCmdParser parser;
    BEXMOND::StartUp(parser, static_cast<int>(c.args.size()), Argv(c.args).data());
    ASSERT_EQ(parser.PacketCount(), 1);
    EXPECT_EQ(parser.Packet(0), c.packet);
  }
  // Whatever the command line, debug output is fixed at its first level.
  EXPECT_EQ(BEXMOND::g_debugMask, 2u);
  EXPECT_TRUE(BEXMOND::g_debugEnabled);
  // SetUp set this true, so false here shows StartUp cleared it.
  EXPECT_FALSE(BEXMOND::g_stopOnFailedRead);
  EXPECT_FALSE(BEXMOND::g_interactive);
  EXPECT_STREQ(BEXMOND::g_errorLogFileName, "errlog.txt");
}

// Stands in for the pre-processing: the utility's own names for the parser's bare ones.
int32_t RenameOnly(ActionPacket& p) {
  // Indexing the packet inserts an empty ActionName when it is missing. Only commandmismatch is
  // renamed, and every step returns 0.
  if (p["ActionName"] == "commandmismatch") p["ActionName"] = "bexmond_commandmismatch";
  return 0;
}

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  BEXMOND::ActionSteps steps;
  RunOutcome::Kind kind;
  int code;
  std::string printed;
  // The handled field counts handler calls.
  int handled;  // how many times the handler ran
};

TEST_F(EntryTest, RunLoopEndsAsTheStepsSay) {
  int handled = 0;
  // Makes a handler that counts its call and returns the given result. It captures handled by
  // reference, so every case shares the counter, which is reset before each case.
  auto handler = [&](int32_t result) {
    return [&handled, result](ActionPacket) { ++handled; return result; };
  };
  // With -v, the parser gives commandmismatch, so even a handler returning 0 ends with exit code
  // 1. A non-zero pre-processing result is reported and the handler never runs, while a non-zero
  // handler result is reported with that code.
  const RunCase cases[] = {
      {"completed", {"-u", "x.hex"}, {RenameOnly, handler(0)}, RunOutcome::Kind::kExit, 0, "", 1},
      {"mismatch", {"-v", "x.hex"}, {RenameOnly, handler(0)}, RunOutcome::Kind::kExit, 1, "", 1},
      {"handler's copy does not count",
       {"-u"},
       {RenameOnly,
        [&](ActionPacket p) {
          ++handled;
          // The handler takes the packet by value, so this rename does not change the outcome: the
          // run still exits 0.
          p["ActionName"] = "bexmond_commandmismatch";
          return 0;
        }},
       RunOutcome::Kind::kExit, 0, "", 1},
      {"preprocessing error",
       {"-u"},
       {[](ActionPacket&) { return 1172; }, handler(0)},
       RunOutcome::Kind::kReportError, 1172, "", 0},
      {"handler error", {"-u"}, {RenameOnly, handler(1126)}, RunOutcome::Kind::kReportError, 1126,
       "", 1},
      {"shell failure", {"-u"}, {RenameOnly, handler(-1)}, RunOutcome::Kind::kReportError, -1, "",
       1},
      {"engine failure",
       {"-u"},
       {RenameOnly,
        [&](ActionPacket) -> int32_t {
          ++handled;
          // RunActions catches this throw, prints " unknown exception" and returns kReturn with
          // code 0.
          throw ResultStatus(1001, "Invalid Query", "", 0);
        }},
       RunOutcome::Kind::kReturn, 0, " unknown exception\n", 1},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    handled = 0;
    std::vector<std::string> args{"bexmond"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CCmdParser parser;
    BEXMOND::StartUp(parser, static_cast<int>(args.size()), Argv(args).data());

    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream collects the output in a malloc'd buffer. The buffer and size are final only
    // after fclose, and the buffer is then freed.
    std::FILE* out = open_memstream(&buffer, &size);
    const RunOutcome outcome = BEXMOND::RunActions(parser, c.steps, out);
    std::fclose(out);
    const std::string printed(buffer, size);
    free(buffer);

    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(handled, c.handled);
  }
}

TEST_F(EntryTest, RunLoopWithoutPackets) {
  // With no packets, RunActions prints "No Match Found" and returns kReturn.
  CCmdParser parser;  // never processed: no packet
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  const RunOutcome outcome =
      BEXMOND::RunActions(parser, {RenameOnly, [](ActionPacket) { return 0; }}, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, size), "No Match Found\n");
  free(buffer);
  EXPECT_EQ(outcome.kind, RunOutcome::Kind::kReturn);
}

TEST_F(EntryTest, PreprocessingFailureIsNotCaught) {
  CCmdParser parser;
  const std::vector<std::string> args{"bexmond", "-u"};
  BEXMOND::StartUp(parser, 2, Argv(args).data());
  const BEXMOND::ActionSteps steps{
      [](ActionPacket&) -> int32_t { throw ResultStatus(1182, "", "", 0); },
      [](ActionPacket) { return 0; }};
  // Unlike a throw from the handler, a throw from the pre-processing step leaves RunActions.
  EXPECT_THROW(BEXMOND::RunActions(parser, steps, stdout), ResultStatus);
}

TEST_F(EntryTest, ProcessExitStatus) {
  const BEXMOND::ActionSteps ok{RenameOnly, [](ActionPacket) { return 0; }};
  const BEXMOND::ActionSteps fails{RenameOnly, [](ActionPacket) { return 1126; }};
  const BEXMOND::ActionSteps throws{
      RenameOnly, [](ActionPacket) -> int32_t { throw ResultStatus(1001, "", "", 0); }};
  const std::vector<std::string> mismatch{"bexmond", "-h", "-ni"};
  const std::vector<std::string> update{"bexmond", "-u", "x.hex", "-ni"};
  // EXPECT_EXIT runs EntryMain in a child process, which shares the current directory, so the
  // children's log lines land in the same DBGLOG.txt read below. The argc values match the sizes
  // of the argument vectors.
  EXPECT_EXIT(BEXMOND::EntryMain(3, Argv(mismatch).data(), ok), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(BEXMOND::EntryMain(4, Argv(update).data(), ok), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(BEXMOND::EntryMain(4, Argv(update).data(), fails), ::testing::ExitedWithCode(3), "");
  // A throwing handler makes EntryMain return 0 instead of exiting, so it is called directly in
  // this process.
  EXPECT_EQ(BEXMOND::EntryMain(4, Argv(update).data(), throws), 0);
  // Completed runs leave their level-1 trace, the failed non-interactive one its error.
  std::ifstream log("DBGLOG.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}),
            "Utility successfully exited\r\nUtility successfully exited\r\n"
            "ERROR Update failure\r\n");
}

// An error log that is one of the command's files, by any path, is refused before a line is
// written to it: log lines appended to an image would be programmed into the controller.
TEST_F(EntryTest, ErrorLogThatIsTheImageIsRefusedBeforeAnythingIsWritten) {
  const std::string image = "one line\n";
  // The image is matched by its plain name, by a path through sub/.., and by a hard link in
  // another directory; other.txt is a separate file and is accepted with status 0.
  std::ofstream("img.hex") << image;
  fs::create_directory("sub");
  fs::create_hard_link("img.hex", "sub/linked.hex");
  std::ofstream("other.txt") << "";
  const BEXMOND::ActionSteps ok{RenameOnly, [](ActionPacket) { return 0; }};
  const struct {
    const char* log;
    int status;
  } cases[] = {
      {"-errlog=img.hex", 1}, {"-errlog=./sub/../img.hex", 1}, {"-errlog=sub/linked.hex", 1},
      {"-errlog=other.txt", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    const std::vector<std::string> args{"bexmond", "-ni", "-u", "img.hex", c.log};
    // A refused log ends the run with status 1.
    EXPECT_EXIT(BEXMOND::EntryMain(5, Argv(args).data(), ok), ::testing::ExitedWithCode(c.status), "");
    // The image is checked after every case, the accepted one included, so no case may append to
    // it.
    std::ifstream in("img.hex", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), image);
  }
}

}  // namespace
