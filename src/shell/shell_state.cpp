/*
 * Holds the shell's process-wide switches and derives the debug mask from command-line words.
 */
#include "shell/shell_state.h"

#include <strings.h>

namespace BEXMOND {

char g_errorLogFileName[256] = "";
bool g_interactive = true;
uint32_t g_debugMask = 0;
bool g_debugEnabled = false;
bool g_stopOnFailedRead = true;
std::string g_arguments;

namespace {

struct DebugLevel {
  const char* name;
  uint32_t bit;
};

const DebugLevel kDebugLevels[] = {{"debug1", 2}, {"debug2", 4}, {"debug3", 8}};

}  // namespace

// Each call rebuilds the mask from scratch. Matching ignores case and accepts either prefix, so
// "-debug1 /DEBUG3" yields 2|8 = 10, which leaves the log off.
void SetDebugLevel(int count, const char* const* words) {
  uint32_t mask = 0;
  for (int i = 0; i < count; ++i) {
    const char* word = words[i];
    if (!word || (word[0] != '-' && word[0] != '/')) continue;
    for (const DebugLevel& level : kDebugLevels) {
      if (strcasecmp(word + 1, level.name) == 0) mask |= level.bit;
    }
  }
  g_debugMask = mask;
  // Exactly one level: a mixture of levels leaves the log off.
  g_debugEnabled = mask == 2 || mask == 4 || mask == 8;
}

}  // namespace BEXMOND
