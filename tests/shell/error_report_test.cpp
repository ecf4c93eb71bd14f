#include "shell/error_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "shell/debug_log.h"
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
    BEXMOND::g_errorLogFileName[0] = '\0';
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

TEST(ErrorTablesTest, ExitStatusOfEveryCode) {
  const struct {
    int32_t code;
    int status;
  } cases[] = {
      {1172, 1},  {1136, 2},  {1170, 2},  {1126, 3},  {1171, 3},  {1182, 4},  {1274, 4},
      {1358, 5},  {1123, 6},  {1124, 7},  {2000, 8},  {2001, 9},  {2002, 10}, {1234, 11},
      {1235, 11}, {1236, 11}, {1243, 11}, {1121, 12}, {1128, 12}, {1129, 12}, {2015, 13},
      {1244, 14}, {1245, 15}, {1184, 16}, {2018, 16}, {1220, 16}, {56, 16},   {0, 16},
      {-1, 16},   {99999, 16},
  };
  for (const auto& c : cases) EXPECT_EQ(ExitStatusForError(c.code), c.status) << c.code;
}

TEST(ErrorTablesTest, TextsFromEitherTableOrTheReservedText) {
  BuildErrorTables();
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {1001, "Invalid Query"},
      {1007, "Error in opening device \"%s\""},
      {1161, "Insufficient memory in the system."},
      {1173, "Platform check failed."},
      {1184, "Reserved Error (Error Code: 1184)"},
      {2015, "Completion code error."},
      {2045, "Transfer BMC image failed."},
      {2000, "User aborted setting the action."},
      {2018, "BMC downgrade is not allowed."},
      {1003, "Reserved Error (Error Code: 1003)"},
      {-1, "Reserved Error (Error Code: -1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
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

TEST_F(ShellLogTest, UnwritableLogLosesOnlyTheMessage) {
  std::snprintf(BEXMOND::g_errorLogFileName, sizeof BEXMOND::g_errorLogFileName, "no/such/dir");
  BEXMOND::g_interactive = false;
  const ChildResult r = RunChild([] { ReportErrorAndExit(1172); }, "");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "Error Invalid Parameters.\n");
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
  termios t{};
  for (int spins = 0; spins < 1000000; ++spins) {
    sched_yield();
    ASSERT_EQ(tcgetattr(master, &t), 0);
    if (!(t.c_lflag & ECHO)) break;
  }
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
  EXPECT_EQ(std::string(echoed, n > 0 ? n : 0), "a");  // the terminal echoed only the type-ahead
  close(slave);
  close(master);
}

}  // namespace
