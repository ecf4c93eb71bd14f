#pragma once
// The program behind main: process-wide switches from the arguments, the command parser, and
// the run loop that drives the parsed action through pre-processing and the action handler.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "shell/action_packet.h"
#include "shell/cmd_parser.h"

namespace BEXMOND {

// The two steps every action goes through; main passes the real ones, tests their own.
struct ActionSteps {
  std::function<int32_t(ActionPacket&)> preprocess;
  std::function<int32_t(ActionPacket)> handle;
};

// Takes the error-log name from an "errlog=" argument and leaves interactive mode on "-ni"/"/ni".
void PreScanArguments(int argc, const char* const* argv);

// The argument (the image, most likely) that names the same file as the error log taken by the
// pre-scan, by device and inode whatever the path; nullptr when none does. Start-up refuses it.
const char* ArgumentNamedAsErrorLog(int argc, const char* const* argv);

// The words the parser sees: a bare invocation, or one with only "-bin", selects the no-command
// rule.
std::vector<std::string> RewriteArguments(int argc, const char* const* argv);

// Start-up: switches, debug level, error tables, then the parser's one packet.
void StartUp(CCmdParser& parser, int argc, const char* const* argv);

// How the run loop wants the process to end.
struct RunOutcome {
  enum class Kind { kExit, kReportError, kReturn };
  Kind kind;
  int code;  // exit status for kExit, error code for kReportError
};

// Runs the parser's packets until one completes; fallback lines go to out.
RunOutcome RunActions(CCmdParser& parser, const ActionSteps& steps, std::FILE* out);

// Start-up and run loop; ends the process, or returns 0 when no action completed.
int EntryMain(int argc, const char* const* argv, const ActionSteps& steps);

}  // namespace BEXMOND
