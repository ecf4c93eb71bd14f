/*
 * Tests the Logger singleton's file naming, rotation, line layout, folder choice and message
 * formatting. Each file name carries the process id, the thread id and the local time the file was
 * opened. That time comes from a replaceable source, which LoggerTest points at its own `now`.
 * Once kMaxLines lines are written, the next line opens a new file named by the time at that
 * moment. Level 2 lines carry a time stamp, pid and tid. Level 1 lines carry the pid, the file's
 * base name, the line number and the function. Because the singleton outlives each fixture,
 * TearDown puts back every switch SetUp changed.
 */
#include "core/logger.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "temp_folder.h"

namespace {

// Fields are taken as written. std::tm counts months from 0 and years from 1900, so month 7 is
// stored as 6.
std::tm At(int day, int month, int year, int hour, int minute, int second) {
  std::tm t{};
  t.tm_mday = day;
  t.tm_mon = month - 1;
  t.tm_year = year - 1900;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// Rebuilds the expected path from the same fields without zero padding, so a minute of 5 appears
// as "5", not "05".
std::string FileNameAt(const std::string& folder, const std::tm& t) {
  return folder + "/Stonebrook-" + std::to_string(getpid()) + "-" +
         std::to_string(syscall(SYS_gettid)) + "-" + std::to_string(t.tm_mday) + "-" +
         std::to_string(t.tm_mon + 1) + "-" + std::to_string(t.tm_year + 1900) + "-" +
         std::to_string(t.tm_hour) + "-" + std::to_string(t.tm_min) + "-" +
         std::to_string(t.tm_sec) + ".log";
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log.enabled = 1;
    log.SetFolder(folder.path());
    // The captured this lets a test change `now` between lines and so choose the time a new file
    // is named with.
    log.SetLocalTimeSource([this] { return now; });
  }
  void TearDown() override {
    log.enabled = 0;
    log.suppress = 0;
    log.SetFolder(folder.path() + "/unused");  // closes the file before the folder goes
    log.SetLocalTimeSource({});
  }

  TempFolder folder;
  LOGGER::Logger& log = *LOGGER::Logger::CreateInstance();
  std::tm now = At(3, 7, 2024, 9, 5, 1);
};

TEST_F(LoggerTest, RotatesToANewFileAtTheLineAfterTheLimit) {
  const std::tm first = now;
  for (uint64_t i = 1; i <= LOGGER::Logger::kMaxLines; ++i) XLOG(2, "line %llu", (unsigned long long)i);
  EXPECT_EQ(log.CurrentFileName(), FileNameAt(folder.path(), first));
  EXPECT_EQ(log.Lines(), LOGGER::Logger::kMaxLines);

  // The time is moved on first so the new file gets a distinct name. The line past the limit opens
  // that file and counts as its first line.
  now = At(3, 7, 2024, 9, 5, 42);
  XLOG(2, "line %d", 50001);
  EXPECT_EQ(log.CurrentFileName(), FileNameAt(folder.path(), now));
  EXPECT_EQ(log.Lines(), 1u);

  const auto old = ReadLines(FileNameAt(folder.path(), first));
  ASSERT_EQ(old.size(), LOGGER::Logger::kMaxLines);
  EXPECT_NE(old.front().find("] line 1"), std::string::npos) << old.front();
  EXPECT_NE(old.back().find("] line 50000"), std::string::npos) << old.back();
  const auto fresh = ReadLines(FileNameAt(folder.path(), now));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NE(fresh[0].find("] line 50001"), std::string::npos) << fresh[0];
}

TEST_F(LoggerTest, LineLayoutByLevel) {
  const std::string pid = std::to_string(getpid());
  const std::string tid = std::to_string(syscall(SYS_gettid));
  log.Log(2, "src/core/x.cpp", "Fn", 12, "Executing GET: %s on localhost", "/BMC/INFO");
  // A backslash path is cut after its last backslash, just as the forward-slash path on the next
  // line is cut after its last slash.
  log.Log(1, "C:\\work\\src\\x_director.cpp", "ProcessXQuery", 77, "value %d", 5);
  log.Log(1, "src/core/lock.cpp", "Acquire", 3, "%s", "plain");
  // Neither the suppressed level 2 line nor the line logged while disabled reaches the file.
  log.suppress = 1;
  log.Log(2, "x.cpp", "Fn", 1, "suppressed");
  log.suppress = 0;
  log.enabled = 0;
  log.Log(2, "x.cpp", "Fn", 1, "switched off");
  // Level 2 gives the local-time stamp, pid and tid. Level 1 gives the pid, then
  // "base:line:function()".
  EXPECT_EQ(ReadLines(log.CurrentFileName()),
            (std::vector<std::string>{
                "[3-7-2024:9:5:1] [" + pid + "] [" + tid + "] Executing GET: /BMC/INFO on localhost",
                "[" + pid + "] x_director.cpp:77:ProcessXQuery() value 5",
                "[" + pid + "] lock.cpp:3:Acquire() plain",
            }));
}

TEST_F(LoggerTest, FolderFromSystemDriveElseTempFolder) {
  // Both variables are saved so the end of the test puts back what the process had, including an
  // unset state.
  const char* savedDrive = std::getenv("SystemDrive");
  const char* savedTmp = std::getenv("TMPDIR");
  const std::string drive = savedDrive ? savedDrive : "";
  const std::string tmp = savedTmp ? savedTmp : "";

  struct Case {
    bool setDrive;
    std::string expectFolder;
  };
  // With SystemDrive set, the folder is built under it; otherwise under TMPDIR. Both end in
  // "/root/sblog".
  const Case cases[] = {{true, folder.path() + "/drive/root/sblog"},
                        {false, folder.path() + "/tmp/root/sblog"}};
  std::filesystem::create_directories(folder.path() + "/drive");
  std::filesystem::create_directories(folder.path() + "/tmp");
  ::setenv("TMPDIR", (folder.path() + "/tmp").c_str(), 1);
  for (const Case& c : cases) {
    if (c.setDrive) {
      ::setenv("SystemDrive", (folder.path() + "/drive").c_str(), 1);
    } else {
      ::unsetenv("SystemDrive");
    }
    // An empty folder makes the logger pick its own folder at the next line, from the environment
    // as it is at that moment.
    log.SetFolder("");
    XLOG(2, "where");
    EXPECT_EQ(log.CurrentFileName(), FileNameAt(c.expectFolder, now));
    EXPECT_EQ(ReadLines(log.CurrentFileName()).size(), 1u);
  }

  if (savedDrive) ::setenv("SystemDrive", drive.c_str(), 1); else ::unsetenv("SystemDrive");
  if (savedTmp) ::setenv("TMPDIR", tmp.c_str(), 1); else ::unsetenv("TMPDIR");
}

TEST(LoggerMessage, CreateMessageKeepsOutOnEmptyResult) {
  std::string out = "before";
  // An empty formatted result leaves out unchanged.
  LOGGER::Logger::CreateMessage(out, "%s", "");
  EXPECT_EQ(out, "before");
  LOGGER::Logger::CreateMessage(out, "Error in opening device \"%s\"", "/dev/ipmi0");
  EXPECT_EQ(out, "Error in opening device \"/dev/ipmi0\"");
  // The output is capped: 5000 characters come back as 2047.
  LOGGER::Logger::CreateMessage(out, "%s", std::string(5000, 'x').c_str());
  EXPECT_EQ(out.size(), 2047u);
}

}  // namespace
