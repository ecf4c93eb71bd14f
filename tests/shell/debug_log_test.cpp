// The debug log as a file: what it refuses to write through, how it creates the file, and lines
// of two processes that write at once.
#include "shell/debug_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "golden.h"
#include "shell/shell_state.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::ReadFile;

class DebugLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all("log");
    fs::create_directory("log");
    fs::current_path("log");
    const char* level[] = {"-debug1"};
    BEXMOND::SetDebugLevel(1, level);
    BEXMOND::g_errorLogFileName[0] = '\0';
  }
  void TearDown() override { fs::current_path(".."); }
};

// Runs body in a child that must end by itself within a few seconds; true when it exited 0.
bool InChild(void (*body)()) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(5);  // a blocked open ends the child instead of the test run
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(DebugLogFileTest, WritesOnlyIntoARegularFileItCreatesOrFinds) {
  // A symlink planted as DBGLOG.txt is not followed.
  { std::FILE* f = std::fopen("victim", "w"); std::fputs("keep\n", f); std::fclose(f); }
  fs::create_symlink("victim", "DBGLOG.txt");
  DebugLog("through the link", 1);
  EXPECT_EQ(ReadFile("victim"), "keep\n");
  fs::remove("DBGLOG.txt");

  // A FIFO, with no reader and with one, neither blocks the run nor receives the message.
  ASSERT_EQ(mkfifo("DBGLOG.txt", 0600), 0);
  EXPECT_TRUE(InChild([] { DebugLog("into a fifo", 1); }));
  const int reader = open("DBGLOG.txt", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(InChild([] { DebugLog("into a fifo", 1); }));
  char buffer[64];
  EXPECT_LE(read(reader, buffer, sizeof buffer), 0);
  close(reader);
  fs::remove("DBGLOG.txt");

  // A new log is made 0644 whatever the umask.
  const mode_t old = umask(0);
  DebugLog("new", 1);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat("DBGLOG.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(ReadFile("DBGLOG.txt"), "new\r\n");
}

// Lines longer than a stdio buffer, from several processes at once, each land whole.
TEST_F(DebugLogFileTest, LinesOfConcurrentProcessesNeverMix) {
  constexpr int kWriters = 4;
  constexpr int kLines = 1000;
  std::fflush(nullptr);
  pid_t children[kWriters];
  for (int i = 0; i < kWriters; ++i) {
    children[i] = fork();
    if (children[i] == 0) {
      const std::string line(5000, static_cast<char>('a' + i));
      for (int n = 0; n < kLines; ++n) DebugLog("%s", 1, line.c_str());
      _exit(0);
    }
  }
  for (pid_t pid : children) waitpid(pid, nullptr, 0);

  const std::string log = ReadFile("DBGLOG.txt");
  int whole = 0;
  for (size_t start = 0; start < log.size();) {
    const size_t end = log.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = log.substr(start, end - start);
    ASSERT_TRUE(line.size() == 5000 && line.find_first_not_of(line[0]) == std::string::npos)
        << "line " << whole << " is mixed";
    ++whole;
    start = end + 2;
  }
  EXPECT_EQ(whole, kWriters * kLines);
}

}  // namespace
