#include "shell/error_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "program_run.h"
#include "shell/debug_log.h"
#include "shell/error_log.h"
#include "shell/shell_state.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test works in a fresh directory, with the switches the entry point leaves behind.
class ShellLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bexmond_errXXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    m_dir = pattern;
    m_oldDir = fs::current_path();
    fs::current_path(m_dir);
    const char* level[] = {"-debug1"};
    BEXMOND::SetDebugLevel(1, level);
    BEXMOND::SetErrorLogFileName("");
    BEXMOND::g_interactive = true;
    BuildErrorTables();
  }
  void TearDown() override {
    fs::current_path(m_oldDir);
    fs::remove_all(m_dir);
  }
  fs::path m_dir, m_oldDir;
};

struct ChildResult {
  int exitStatus = -1;
  std::string out, err;
};

// Runs body in a child whose standard input holds keys and then ends; collects what it printed
// and how it exited.
ChildResult RunChild(const std::function<void()>& body, const std::string& keys) {
  int in[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  close(in[1]);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(open("child.out", O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    dup2(open("child.err", O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    body();
    _exit(99);
  }
  close(in[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ChildResult r;
  if (WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
  r.out = ReadAll("child.out");
  r.err = ReadAll("child.err");
  fs::remove("child.out");
  fs::remove("child.err");
  return r;
}

// What the report prints and the process exits with, by number and by whether the failure was
// thrown by the engine or is the shell's own.
TEST(ErrorTablesTest, MessageAndExitStatusByCodeAndOrigin) {
  BuildErrorTables();
  enum Origin { kShell, kEngine };
  const struct {
    int32_t number;
    Origin origin;
    const char* text;
    int status;
  } cases[] = {
      {1172, kShell, "Invalid Parameters.", 1},
      {1136, kShell, "Error reading from file", 2},
      {1170, kShell, "Error reading from file", 2},
      {1126, kShell, "Update failure", 3},
      {1171, kShell, "Invalid firmware update file.", 3},
      {1182, kShell, "Controller Not Present", 4},
      {1274, kShell, "IPMI Driver Init Failed", 4},
      {1358, kShell, "Update Forbidden by Policy", 5},
      {1123, kShell, "Could not enter FW transfer mode", 6},
      {1124, kShell, "Could not exit FW transfer mode", 7},
      {2000, kShell, "User aborted setting the action.", 8},
      {2001, kShell, "User aborted setting the area(s).", 9},
      {2002, kShell, "User aborted setting the filename.", 10},
      {1234, kShell, "Data records before extended linear address record.", 11},
      {1235, kShell, "Multiple extended linear address records for the same address.", 11},
      {1236, kShell, "Extended linear address record out of range.", 11},
      {1243, kShell, "Set segment failure", 11},
      {1121, kShell, "HSC not present.", 12},
      {1128, kShell, "ME not present.", 12},
      {1129, kShell, "LCP not present.", 12},
      {2015, kShell, "Completion code error.", 13},
      {1244, kShell, "Data buffer get failure.", 14},
      {1245, kShell, "Unable to lock or unlock the front panel.", 15},
      {1001, kShell, "Invalid Query", 16},
      {1007, kShell, "Error in opening device \"%s\"", 16},
      {1026, kShell, "BMC Interface Error (OR) Microcontroller not found in system.", 16},
      {1161, kShell, "Insufficient memory in the system.", 16},
      {1173, kShell, "Platform check failed.", 16},
      {1184, kShell, "Reserved Error (Error Code: 1184)", 16},
      {1220, kShell, "Verify failure", 16},
      {2018, kShell, "BMC downgrade is not allowed.", 16},
      {2045, kShell, "Transfer BMC image failed.", 16},
      {56, kShell, "Reserved Error (Error Code: 56)", 16},  // the report maps it to 1182 first
      {1003, kShell, "Reserved Error (Error Code: 1003)", 16},
      {0, kShell, "Reserved Error (Error Code: 0)", 16},
      {-1, kShell, "Reserved Error (Error Code: -1)", 16},
      {99999, kShell, "Reserved Error (Error Code: 99999)", 16},
      // A number only the engine uses can only be the engine's: its words, not "Reserved Error".
      {2004, kShell, "Controller timout Error.", 16},
      {1266, kShell, "Failed to get lock.", 16},
      // Thrown by the engine. Where the shell uses the number for a failure of its own, the
      // engine's failure keeps the engine's meaning: no user abort, no missing microcontroller.
      {2001, kEngine, "The given IPMI resource is not available.", 16},
      {2002, kEngine, "Invalid IPMI command.", 16},
      {1026, kEngine, "BMC Interface Error", 16},
      {2004, kEngine, "Controller timout Error.", 16},
      {2014, kEngine, "Illegal IPMI command.", 16},
      // The same failure in the shell's words, as it always was.
      {1274, kEngine, "IPMI Driver Init Failed", 4},
      {1123, kEngine, "Could not enter FW transfer mode", 6},
      {1172, kEngine, "Invalid Parameters.", 1},
      {2015, kEngine, "Completion code error.", 13},
      {2018, kEngine, "BMC downgrade is not allowed.", 16},
      {1001, kEngine, "Invalid Query", 16},
      {1261, kEngine, "Reserved Error (Error Code: 1261)", 16},  // no words on either side
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + (c.origin == kEngine ? " from the engine" : ""));
    const int32_t code =
        c.origin == kEngine ? CodeOfEngineFailure(static_cast<uint16_t>(c.number)) : c.number;
    EXPECT_EQ(ErrorNumber(code), c.number);
    EXPECT_EQ(ErrorText(code), c.text);
    EXPECT_EQ(ExitStatusForError(code), c.status);
  }
}

// The shell compares the codes InterfaceLayer returns (1261 is a tolerated read, 2049 stops an
// action): a number with one meaning must come through unchanged.
TEST(ErrorTablesTest, EngineCodesKeepTheirNumberUnlessItIsShared) {
  for (const uint16_t code : {1001, 1126, 1261, 2049, 2015, 2018, 56}) {
    EXPECT_EQ(CodeOfEngineFailure(code), code);
    EXPECT_EQ(CodeOfEngineFailure(ResultStatus(code, "", "", 0)), code);
  }
  for (const uint16_t code : {1026, 2001, 2002}) {
    EXPECT_NE(CodeOfEngineFailure(code), code);
    EXPECT_TRUE(IsFromEngine(CodeOfEngineFailure(code)));
  }
  EXPECT_EQ(CodeOfEngineFailure(ResultStatus()), -1);  // a status without a code is no success
  EXPECT_FALSE(IsFromEngine(-1));
  EXPECT_EQ(ErrorNumber(-1), -1);
}

TEST_F(ShellLogTest, DebugLogWritesLevelsUpToTheMask) {
  DebugLog("one %d", 1, 7);
  DebugLog("two %s", 2, "x");
  DebugLog("[ENTRY] three", 3);
  EXPECT_EQ(ReadAll("DBGLOG.txt"), "one 7\r\ntwo x\r\n");

  std::snprintf(BEXMOND::g_errorLogFileName, sizeof BEXMOND::g_errorLogFileName, "run.txt");
  DebugLog("named", 1);
  EXPECT_EQ(ReadAll("run.txt"), "named\r\n");
  EXPECT_EQ(ReadAll("DBGLOG.txt"), "one 7\r\ntwo x\r\n");

  const char* off[] = {"-debug1", "-debug2"};  // two levels at once switch the log off
  BEXMOND::SetDebugLevel(2, off);
  DebugLog("dropped", 1);
  EXPECT_EQ(ReadAll("run.txt"), "named\r\n");
}

// The whole way: completion code C1h from the HSC behind the BMC is the engine's 2002 (an
// invalid command), which the shell's table alone would call the operator's refusal of a name.
TEST(EngineFailureReport, InvalidCommandAtABridgedController) {
  std::vector<std::string> args;
  for (const char* nth : {"1", "2", "3"}) {
    args.insert(args.end(), {"--fault", std::string("nth ") + nth + " 06 01 @C0 cc C1"});
  }
  args.push_back("C0=blank");
  TestSupport::VirtualBmcProcess bmc(args);
  ASSERT_TRUE(bmc.running());
  TestSupport::ProgramOptions options;
  options.env = {"BEXMOND_IPMI=" + bmc.endpoint()};
  const TestSupport::ProgramRun run = TestSupport::RunBexmond("-i -address=c0", options);
  EXPECT_EQ(run.status, 16) << run.out;
  EXPECT_NE(run.out.find("Inventory on address 0xC0\nError Invalid IPMI command.\n"),
            std::string::npos)
      << run.out;
}

// A log that cannot be written is said on standard error, with the reason; the report and the
// exit status stay those of the error. Nothing is written through a link, into a FIFO or device,
// or under a name cut to 255 characters.
TEST_F(ShellLogTest, UnwritableLogIsSaidAndKeepsTheExitStatus) {
  const std::string longName(256, 'n');
  ASSERT_EQ(mkdir("folder", 0755), 0);
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  std::ofstream("target.txt") << "kept";
  ASSERT_EQ(symlink("target.txt", "link"), 0);
  ASSERT_EQ(symlink("created.txt", "dangling"), 0);
  std::ofstream("full.log") << std::string(100, 'x');

  const std::string unsaved = "The error could not be saved to ";
  struct Case {
    std::string name;
    bool interactive;
    std::string keys;
    std::string err;
    std::function<void()> before = [] {};  // in the child, ahead of the report
  };
  const Case cases[] = {
      {"no/such/dir", false, "", unsaved + "\"no/such/dir\": No such file or directory\n"},
      {"folder", false, "", unsaved + "\"folder\": Is a directory\n"},
      {"folder", true, "Y", "Y\n" + unsaved + "\"folder\": Is a directory\n"},
      {"/dev/full", false, "", unsaved + "\"/dev/full\": Not a regular file\n"},
      {"fifo", false, "", unsaved + "\"fifo\": Not a regular file\n"},
      {"link", false, "", unsaved + "\"link\": Is a symbolic link, which is not followed\n"},
      {"dangling", false, "",
       unsaved + "\"dangling\": Is a symbolic link, which is not followed\n"},
      {longName, false, "",
       "The error could not be saved: the error log's name is longer than 255 characters\n"},
      // A file that cannot grow: the write itself fails.
      {"full.log", false, "", unsaved + "\"full.log\": File too large\n",
       [] {
         signal(SIGXFSZ, SIG_IGN);
         const rlimit limit{100, 100};
         setrlimit(RLIMIT_FSIZE, &limit);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20) + (c.interactive ? " interactive" : ""));
    BEXMOND::SetErrorLogFileName(c.name.c_str());
    BEXMOND::g_interactive = c.interactive;
    const ChildResult r = RunChild(
        [&] {
          alarm(10);  // a blocking open fails the case instead of hanging the suite
          c.before();
          ReportErrorAndExit(1172);
        },
        c.keys);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out.substr(0, 26), "Error Invalid Parameters.\n");
    EXPECT_EQ(r.err, c.err);
  }
  BEXMOND::SetErrorLogFileName("");
  EXPECT_EQ(ReadAll("target.txt"), "kept");
  EXPECT_FALSE(fs::exists("created.txt"));
  EXPECT_FALSE(fs::exists(longName.substr(0, 255)));
  EXPECT_EQ(ReadAll("full.log"), std::string(100, 'x'));
  EXPECT_FALSE(fs::exists("DBGLOG.txt"));  // a failed save goes nowhere else
}

// A FIFO with a reader opens at once; it is refused all the same and receives nothing.
TEST_F(ShellLogTest, FifoWithAReaderReceivesNothing) {
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  const int reader = open("fifo", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  BEXMOND::SetErrorLogFileName("fifo");
  BEXMOND::g_interactive = false;
  const ChildResult r = RunChild([] { ReportErrorAndExit(1126); }, "");
  BEXMOND::SetErrorLogFileName("");
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.err, "The error could not be saved to \"fifo\": Not a regular file\n");
  char byte;
  EXPECT_EQ(read(reader, &byte, 1), 0);
  close(reader);
}

// A new log gets mode 0644 (less the umask) and the line, in one piece, behind what it held.
TEST_F(ShellLogTest, SavedErrorIsAppendedToARegularFile) {
  const mode_t mask = umask(022);
  BEXMOND::SetErrorLogFileName("new.log");
  BEXMOND::g_interactive = false;
  RunChild([] { ReportErrorAndExit(1123); }, "");
  RunChild([] { ReportErrorAndExit(CodeOfEngineFailure(2002)); }, "");
  BEXMOND::SetErrorLogFileName("");
  umask(mask);
  EXPECT_EQ(ReadAll("new.log"),
            "ERROR Could not enter FW transfer mode\r\nERROR Invalid IPMI command.\r\n");
  EXPECT_EQ(fs::status("new.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

struct ReportCase {
  int32_t code;
  bool interactive;
  std::string keys;
  std::string out;  // behind the prompt, if any
  std::string echoed;
  int status;
  bool saved;
};

TEST_F(ShellLogTest, ReportPrintsOffersToSaveAndExits) {
  const std::string prompt =
      "An error occurred. Would you like to save the errors to a file? [Y,N,ESC]";
  const ReportCase cases[] = {
      {56, false, "", "Error Controller Not Present\n", "", 4, true},
      {1184, false, "n", "Error Reserved Error (Error Code: 1184)\n", "", 16, true},
      {2018, false, "", "Error BMC downgrade is not allowed.\n", "", 16, true},
      {1007, false, "", "Error Error in opening device \"%s\"\n", "", 16, true},
      {1126, true, "xN", "Error Update failure\n" + prompt, "xN", 3, false},
      {1126, true, "~Y", "Error Update failure\n" + prompt, "Y", 3, true},
      {1126, true, "/n", "Error Update failure\n" + prompt, "n", 3, false},
      {1126, true, "\x1by", "Error Update failure\n" + prompt, "", 3, false},
      // A prompt that meets the end of its input reads ESC.
      {2002, true, "", "Error User aborted setting the filename.\n" + prompt, "", 10, false},
      // The same numbers thrown by the engine: the engine's failure, not the operator's abort.
      {CodeOfEngineFailure(2002), false, "", "Error Invalid IPMI command.\n", "", 16, true},
      {CodeOfEngineFailure(1026), true, "n", "Error BMC Interface Error\n" + prompt, "n", 16,
       false},
  };
  std::snprintf(BEXMOND::g_errorLogFileName, sizeof BEXMOND::g_errorLogFileName, "err.log");
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " keys " + c.keys);
    fs::remove("err.log");
    BEXMOND::g_interactive = c.interactive;
    const ChildResult r = RunChild([&] { ReportErrorAndExit(c.code); }, c.keys);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.echoed);
    const std::string text = c.out.substr(6, c.out.find('\n') - 6);
    EXPECT_EQ(ReadAll("err.log"), c.saved ? "ERROR " + text + "\r\n" : "");
  }
}

TEST_F(ShellLogTest, SavedErrorsAppend) {
  BEXMOND::g_interactive = false;
  RunChild([] { ReportErrorAndExit(1123); }, "");
  RunChild([] { ReportErrorAndExit(1124); }, "");
  EXPECT_EQ(ReadAll("DBGLOG.txt"),
            "ERROR Could not enter FW transfer mode\r\nERROR Could not exit FW transfer mode\r\n");
}

// On a terminal: keys typed ahead of the prompt are dropped, the answer is not echoed by the
// terminal, and the terminal's settings are back afterwards.
TEST_F(ShellLogTest, ReadKeyOnATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(write(master, "a", 1), 1);  // typed before the question
  // The terminal takes input in its own time: only once it echoed "a" is it type-ahead the
  // reader can drop (else it could arrive after the drop and be read as the answer).
  pollfd echo{master, POLLIN, 0};
  ASSERT_EQ(poll(&echo, 1, 30000), 1);
  char echoedFirst = 0;
  ASSERT_EQ(read(master, &echoedFirst, 1), 1);
  ASSERT_EQ(echoedFirst, 'a');

  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, STDIN_FILENO);
    dup2(open("child.err", O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    const char key = ReadKey();
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    _exit((after.c_lflag & ECHO) && (after.c_lflag & ICANON) ? key : 1);
  }
  // Answer only once the reader has switched echo off, i.e. after it dropped the type-ahead.
  // Bounded by time, not by spins: on a loaded machine the child may not run for a long while,
  // and an answer written too early would be dropped with the type-ahead.
  termios t{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    sched_yield();
    ASSERT_EQ(tcgetattr(master, &t), 0);
    if (!(t.c_lflag & ECHO)) break;
  }
  if (t.c_lflag & ECHO) kill(pid, SIGKILL);  // else waitpid below would wait for ever
  EXPECT_FALSE(t.c_lflag & ECHO) << "reader never left echo mode";
  ASSERT_EQ(write(master, "b", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 'b');
  EXPECT_EQ(ReadAll("child.err"), "b");

  fcntl(master, F_SETFL, O_NONBLOCK);
  char echoed[16] = {};
  const ssize_t n = read(master, echoed, sizeof echoed);
  EXPECT_EQ(std::string(echoed, n > 0 ? n : 0), "");  // the answer was not echoed
  close(slave);
  close(master);
}

}  // namespace
