// How an update's progress reaches its reader: backspaced percentages on a terminal, whole lines
// in a file or pipe, nothing when asked to be quiet.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/bmc_update_front_end.h"

namespace {

using BEXMOND::ConsoleUpdateCallback;
using Progress = ConsoleUpdateCallback::Progress;

struct Step {
  int kind;
  const char* text;
  uint64_t current, total;
};

std::string Written(Progress style, const std::vector<Step>& steps) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  {
    ConsoleUpdateCallback callback(out, style);
    for (const Step& s : steps) callback.notify(s.kind, s.text, s.current, s.total);
  }
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

constexpr int kMsg = ConsoleUpdateCallback::kMessage;
constexpr int kPro = ConsoleUpdateCallback::kProgress;

TEST(UpdateProgress, EachStyleWritesWhatItsReaderNeeds) {
  // Two areas: the second starts after a message, so its progress counts from the start again.
  const std::vector<Step> run = {
      {kMsg, "\nA", 0, 0},   {kPro, "", 0, 200},   {kPro, "", 1, 200},   {kPro, "", 19, 200},
      {kPro, "", 20, 200},   {kPro, "", 21, 200},  {kPro, "", 130, 200}, {kPro, "", 200, 200},
      {kPro, "", 200, 200},  {kMsg, "\nB", 0, 0},  {kPro, "", 5, 10},    {kPro, "", 10, 10},
      {kPro, "", 3, 0},  // no total: nothing to show
  };
  struct Case {
    Progress style;
    std::string expected;
  } cases[] = {
      {Progress::kTerminal,
       "\nA  0%\b\b\b\b  9%\b\b\b\b 10%\b\b\b\b 65%\b\b\b\b 100%\b\b\b\b\nB 50%\b\b\b\b 100%\b\b\b\b"},
      // A jump from 10% to 65% is one line, 60%; no line before the first tenth.
      {Progress::kLines, "\nA 10%\n 60%\n 100%\n\nB 50%\n 100%\n"},
      {Progress::kNone, "\nA\nB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Written(c.style, run), c.expected) << static_cast<int>(c.style);
  }
}

TEST(UpdateProgress, StyleFollowsTheOutputAndTheQuietSetting) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::FILE* terminal = std::fopen(::ptsname(master), "w");
  ASSERT_NE(terminal, nullptr);

  ::unsetenv("BEXMOND_QUIET");
  EXPECT_EQ(ConsoleUpdateCallback::StyleFor(file), Progress::kLines);
  EXPECT_EQ(ConsoleUpdateCallback::StyleFor(terminal), Progress::kTerminal);
  ::setenv("BEXMOND_QUIET", "0", 1);
  EXPECT_EQ(ConsoleUpdateCallback::StyleFor(terminal), Progress::kTerminal);
  ::setenv("BEXMOND_QUIET", "1", 1);
  EXPECT_EQ(ConsoleUpdateCallback::StyleFor(file), Progress::kNone);
  EXPECT_EQ(ConsoleUpdateCallback::StyleFor(terminal), Progress::kNone);
  ::unsetenv("BEXMOND_QUIET");

  std::fclose(terminal);
  ::close(master);
  std::fclose(file);
}

}  // namespace
