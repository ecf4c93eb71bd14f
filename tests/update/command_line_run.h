#pragma once
// A bexmond command line run in the test's own process, as main runs it: the parser, the
// pre-processing, the action handler, the update front end and the update procedure, with the
// modules registered over the seams given (the virtual BMC's rig's, or a link of the test's over
// it) as main registers the host's. The screen and the code the run ends with; the keys of the
// dialogue come from a queue.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/x_director.h"
#include "modules/host_seams.h"
#include "modules/module_table.h"
#include "shell/action_catalog.h"
#include "shell/action_handler.h"
#include "shell/display_handler.h"
#include "shell/interface_layer.h"
#include "shell/action_preprocessor.h"
#include "shell/bmc_update_front_end.h"
#include "shell/entry.h"
#include "shell/error_report.h"
#include "shell/shell_state.h"

namespace UpdateTest {

struct CommandRun {
  std::string screen;
  int status = -1;  // the exit status the program would end with
  int32_t code = 0;
};

// Keys the dialogue reads, in order; ESC once they run out, as at the end of input.
inline std::deque<char>& QueuedKeys() {
  static std::deque<char> keys;
  return keys;
}
inline char NextKey() {
  std::deque<char>& keys = QueuedKeys();
  if (keys.empty()) return 0x1B;
  const char k = keys.front();
  keys.pop_front();
  return k;
}

// The director's registration before the run is back once it ends.
inline CommandRun RunCommandLine(const Module::HostSeams& seams, std::vector<std::string> args) {
  args.insert(args.begin(), "bexmond");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  BEXMOND::g_interactive = true;
  auto parser = std::make_unique<CCmdParser>();
  BEXMOND::StartUp(*parser, static_cast<int>(argv.size()), argv.data());
  const SDK::ModuleFactories previous = SDK::XDirectorImpl::CreateInstance()->Factories();
  Module::RegisterModules(seams);
  const BEXMOND::ActionSteps steps{
      [](ActionPacket& p) { return BEXMOND::action_preprocessor(p); },
      [&seams](ActionPacket p) { return ActionHandler::ActionHandlerMain(std::move(p), seams); }};
  ::testing::internal::CaptureStdout();
  const BEXMOND::RunOutcome outcome = BEXMOND::RunActions(*parser, steps, stdout);
  SDK::XDirectorImpl::CreateInstance()->SetModuleFactories(previous);
  CommandRun run;
  run.screen = ::testing::internal::GetCapturedStdout();
  if (outcome.kind == BEXMOND::RunOutcome::Kind::kReportError) {
    run.code = outcome.code;
    run.status = ExitStatusForError(outcome.code);
    run.screen += "Error " + ErrorText(outcome.code) + "\n";
  } else {
    run.status = outcome.code;
  }
  return run;
}

// The same with the keys given answering the dialogue (ESC once they run out).
inline CommandRun RunCommandLine(const Module::HostSeams& seams, std::vector<std::string> args,
                                 const std::string& keys) {
  QueuedKeys().assign(keys.begin(), keys.end());
  BEXMOND::SetKeyReaderForTests(NextKey);
  CommandRun run = RunCommandLine(seams, std::move(args));
  BEXMOND::SetKeyReaderForTests(nullptr);
  return run;
}

}  // namespace UpdateTest
