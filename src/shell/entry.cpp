#include "shell/entry.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/error_codes.h"
#include "core/result_status.h"
#include "platform/break_guard.h"
#include "shell/command_word.h"
#include "shell/debug_log.h"
#include "shell/error_log.h"
#include "shell/error_report.h"
#include "shell/shell_state.h"
#include "shell/standard_streams.h"

namespace BEXMOND {
namespace {

constexpr char kErrLogMark[] = "errlog=";
// The name stands behind the eight characters of "-errlog=".
constexpr size_t kErrLogNameOffset = 8;
const char* const kFixedDebugLevel[] = {"-debug1"};

bool SameFile(const char* a, const char* b) {
  struct stat sa {}, sb {};
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

const char* ArgumentNamedAsErrorLog(int argc, const char* const* argv) {
  if (g_errorLogFileName[0] == '\0') return nullptr;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && !std::strstr(argv[i], kErrLogMark) && SameFile(argv[i], g_errorLogFileName)) {
      return argv[i];
    }
  }
  return nullptr;
}

void PreScanArguments(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg) continue;
    // A file is never the error-log option ("/srv/errlog=old/fw.hex"), and only an option can
    // be "/ni": the program's own path or a file under "/opt/ni" leaves the prompts on.
    const bool file = IsFileWord(arg);
    if (!file && std::strstr(arg, kErrLogMark)) {
      // "errlog=" alone is shorter than the offset: that leaves the default log.
      const size_t length = std::strlen(arg);
      const char* name = length >= kErrLogNameOffset ? arg + kErrLogNameOffset : "";
      SetErrorLogFileName(name);
    } else if (std::strstr(arg, "-ni") || (IsOptionWord(arg) && std::strstr(arg, "/ni"))) {
      g_interactive = false;
    }
  }
}

std::vector<std::string> RewriteArguments(int argc, const char* const* argv) {
  std::vector<std::string> words(argv, argv + argc);
  if (argc == 2 && words[1] == "-bin") {
    words = {words[0], "-noaction", "-bin"};
  } else if (argc == 1) {
    words.push_back("-noaction");
  }
  return words;
}

void StartUp(CCmdParser& parser, int argc, const char* const* argv) {
  PreScanArguments(argc, argv);
  g_arguments.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) g_arguments += ' ';
    g_arguments += argv[i] ? argv[i] : "";
  }
  // Log lines appended to the image would be written into the controller with it. Refused before
  // the first line is logged, and the refusal itself goes to the default log.
  if (const char* image = ArgumentNamedAsErrorLog(argc, argv)) {
    std::printf("The error log %s is the file %s.\n", g_errorLogFileName, image);
    SetErrorLogFileName("");
    SetDebugLevel(1, kFixedDebugLevel);
    BuildErrorTables();
    ReportErrorAndExit(ErrorCode::kInvalidParameters);
  }
  // Debug output is fixed at its first level, whatever the command line says.
  SetDebugLevel(1, kFixedDebugLevel);
  DebugLog("BEXMOND::main [ENTRY]", 3);
  BuildErrorTables();
  // An action goes on with its remaining queries after a failed read.
  g_stopOnFailedRead = false;

  const std::vector<std::string> words = RewriteArguments(argc, argv);
  std::vector<const char*> vector;
  for (const std::string& w : words) vector.push_back(w.c_str());
  vector.push_back(nullptr);
  parser.Process(static_cast<int>(words.size()), vector.data());
}

RunOutcome RunActions(CCmdParser& parser, const ActionSteps& steps, std::FILE* out) {
  for (int i = 0; i < parser.PacketCount(); ++i) {
    // A failure thrown by the pre-processing is not this loop's to absorb.
    int32_t code = steps.preprocess(parser.Packet(i));
    if (code != 0) return {RunOutcome::Kind::kReportError, code};
    try {
      code = steps.handle(parser.Packet(i));
      if (code != 0) return {RunOutcome::Kind::kReportError, code};
      const ActionPacket& packet = parser.Packet(i);
      auto name = packet.find("ActionName");
      const int status =
          name != packet.end() && name->second == "bexmond_commandmismatch" ? 1 : 0;
      DebugLog("Utility successfully exited", 1);
      return {RunOutcome::Kind::kExit, status};
    } catch (const ResultStatus&) {
      std::fputs(" unknown exception\n", out);
    }
  }
  if (parser.PacketCount() == 0) std::fputs("No Match Found\n", out);
  return {RunOutcome::Kind::kReturn, 0};
}

int EntryMain(int argc, const char* const* argv, const ActionSteps& steps) {
  // Break keys are ignored only while firmware is written (SDK::System::Update).
  Platform::DefaultBreakKeys();
  Platform::IgnoreBrokenPipe();
  GuardStandardStreams();
  auto parser = std::make_unique<CCmdParser>();
  StartUp(*parser, argc, argv);
  const RunOutcome outcome = RunActions(*parser, steps, stdout);
  switch (outcome.kind) {
    case RunOutcome::Kind::kExit:
      std::exit(outcome.code);
    case RunOutcome::Kind::kReportError:
      ReportErrorAndExit(outcome.code);
    case RunOutcome::Kind::kReturn:
      break;
  }
  return 0;
}

}  // namespace BEXMOND
