// How the real program ends when what it was asked or where it writes cannot be honoured: a
// file name too long for its query, and a standard output that takes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "golden.h"
#include "program_run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A 338-character name whose first 331 characters name a folder holding "fw.hex": cut to fit its
// query, it would name that other file.
TEST(ProgramExitTest, FileNameTooLongForItsQueryFailsAndNamesNoOtherFile) {
  const std::string folder = std::string(200, 'a') + "/" + std::string(130, 'b');
  fs::create_directories(folder);
  fs::copy_file(fs::path(BEXMOND_SOURCE_DIR) / "samples" / "bmc_sample.hex", folder + "/fw.hex",
                fs::copy_options::overwrite_existing);
  const TestSupport::ProgramRun r = TestSupport::RunBexmond("-i " + folder + "/fw.hex.new");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("Inventory on"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("A parameter is too long: the query it goes into would not fit, so nothing "
                       "was sent.\nError Invalid Parameters.\n"),
            std::string::npos)
      << r.out;
}

// Runs bexmond -h (a screen, then status 0) with its standard output on /dev/full or closed.
int HelpWithStandardOutput(bool closed) {
  const std::string program = TestSupport::BuildPath("bexmond");
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("-h"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (closed) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "err.txt", O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProgramExitTest, LostStandardOutputIsAFailure) {
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "/dev/full");
    fs::remove("DBGLOG.txt");
    EXPECT_EQ(HelpWithStandardOutput(closed), 16);
    // The reason is named when the failing write is the last one.
    EXPECT_EQ(TestSupport::ReadFile("err.txt").rfind("Error writing to standard output", 0), 0u)
        << TestSupport::ReadFile("err.txt");
    // The screen went nowhere else: not into the debug log opened where standard output was.
    EXPECT_EQ(TestSupport::ReadFile("DBGLOG.txt").find("bexmond"), std::string::npos);
  }
}

}  // namespace
