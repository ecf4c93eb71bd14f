// Every test program runs in a fresh temporary folder of its own, so the files a run writes
// beside itself (DBGLOG.txt, error logs) never land in the checkout or the build folder. Its
// updates take a lock of their own there too: test programs run side by side, each against its
// own virtual BMC, and must not wait on one another's update lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "bexmond-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data()) || ::chdir(pattern.c_str()) != 0) {
    std::perror("bexmond tests: temporary working folder");
    return 2;
  }
  ::setenv("BEXMOND_UPDATE_LOCK", (pattern + "/update.lock").c_str(), 0);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
  return result;
}
