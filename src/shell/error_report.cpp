#include "shell/error_report.h"

#include <cstdio>
#include <cstdlib>

#include "core/error_codes.h"
#include "core/failure_reason.h"
#include "platform/console.h"
#include "shell/error_log.h"
#include "shell/shell_state.h"

namespace {

constexpr char kEsc = 27;
// A missing controller as the transport reports it; the report shows it as the engine's own.
constexpr int32_t kTransportNoController = 56;

}  // namespace

char ReadKey() {
  const int key = Platform::ReadConsoleKey();
  // End of input answers as ESC, so a script without a terminal never waits at a prompt.
  if (key < 0) return kEsc;
  if (key >= '0' && key <= '}') std::fputc(key, stderr);
  return static_cast<char>(key);
}

int32_t ReportedCode(int32_t code) {
  return code == kTransportNoController ? ErrorCode::kControllerNotPresent : code;
}

void ReportErrorAndExit(int32_t code) {
  code = ReportedCode(code);
  const std::string text = ErrorText(code);
  // The text is an argument, so a "%s" inside a message prints as it stands.
  std::printf("Error %s\n", text.c_str());
  // What the error number cannot say (the library folders searched, the device, the permission)
  // goes beside it in one line, on standard error so the screen itself stays as it is.
  if (const std::string reason = Common::FailureReason(); !reason.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "Reason: %s\n", reason.c_str());
  }

  bool save = true;
  if (BEXMOND::g_interactive) {
    static const char kSaveQuestion[] = "An error occurred. Would you like to save the errors to a file? [Y,N,ESC]";
    std::fputs(kSaveQuestion, stdout);
    std::fflush(stdout);
    const Platform::PromptOnScreen shown(kSaveQuestion);
    for (;;) {
      const char key = ReadKey();
      if (key == 'y' || key == 'Y') break;
      if (key == 'n' || key == 'N' || key == kEsc) {
        save = false;
        break;
      }
    }
  }
  if (save) BEXMOND::SaveErrorToLog(text);
  std::exit(ExitStatusForError(code));
}
