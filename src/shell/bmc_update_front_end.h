#pragma once
// The shell's side of an update: turns the write map of "/BMC/UPDATE" (and "/BMC/VERIFY",
// "/HSC/UPDATE", "/LCP/UPDATE") into an update request, holds the dialogue with the operator,
// prints which versions are replaced by which, hands the request to SDK::System::Update and
// prints the closing lines. Screen and keys go through seams, as the display handler's do.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "core/quorl_hex_file.h"
#include "core/system.h"
#include "core/update_callback.h"
#include "core/x_maps.h"
#include "platform/system_log.h"
#include "shell/update_audit.h"

namespace BEXMOND {

// Messages as they come. Progress on a terminal as a percentage ("% 3d%%" and four backspaces),
// printed only when it changed and forgotten after every message; anywhere else as whole lines,
// one each time it passes a tenth (10%, 20%, ... 100%), so a log file or a script reads it
// line by line; with BEXMOND_QUIET=1 not at all.
class ConsoleUpdateCallback : public UpdateCallBackBase {
 public:
  enum class Progress { kTerminal, kLines, kNone };
  // How progress goes to out: the setting, then whether out is a terminal.
  static Progress StyleFor(std::FILE* out);

  explicit ConsoleUpdateCallback(std::FILE* out) : ConsoleUpdateCallback(out, StyleFor(out)) {}
  ConsoleUpdateCallback(std::FILE* out, Progress style) : m_out(out), m_style(style) {}
  void notify(int kind, const std::string& text, uint64_t current, uint64_t total) override;
  // The screen's last line (a version line) is open: what comes next starts on a line of its own.
  void LineOpen() { m_lineOpen = true; }
  // Ends the open line, if any.
  void EndLine();

 private:
  std::FILE* m_out;
  Progress m_style;
  int m_lastPercent = -1;
  bool m_lineOpen = false;
};

class BmcUpdateFrontEnd {
 public:
  using KeyReader = char (*)();
  // The word of one line from the operator (the file name; "" for a blank line), false at the
  // end of input.
  using WordReader = std::function<bool(std::string& word)>;

  BmcUpdateFrontEnd(SDK::System& system, std::FILE* out = stdout, KeyReader readKey = nullptr,
                    WordReader readWord = nullptr,
                    Platform::SystemLog systemLog = Platform::SystemLog::FromEnvironment());

  // 0, or the code the run ends with. Either way one audit line goes to the system log.
  int32_t Run(const XSetMap& writeMap);

 private:
  struct Target {
    uint8_t address;
    QuorlHexFile_NS::QuorlFwController kind;
  };

  int32_t RunSteps(const XSetMap& writeMap);
  bool IsSet(const char* key) const;
  bool Has(const char* key) const;
  // Waits for one of the keys (compared without case; '\x1b' for ESC); returns it.
  char Ask(const char* question, const char* keys);
  // The first value of a query's node, "" when the read fails or has none.
  std::string Value(const std::string& query, const std::string& node);
  int32_t ChooseTarget(Target& target);
  void DecodeAreas(const Target& target);
  // Prints the version lines; false, with nothing sent, when the image cannot be read or names
  // another controller.
  bool ShowVersions(const Target& target);

  SDK::System& m_system;
  std::FILE* m_out;
  KeyReader m_readKey;
  WordReader m_readWord;
  const XSetMap* m_map = nullptr;
  std::string m_file;
  bool m_binary = false;
  // The image as ShowVersions loaded it; the update takes it rather than loading it again.
  std::shared_ptr<Module::QuorlHexFileParser_NS::QuorlHexFileParser> m_image;
  uint32_t m_options = 0;
  Platform::SystemLog m_systemLog;
  UpdateAudit m_audit;
  bool m_lineOpen = false;  // a version line was printed last
};

// The update route of the interface layer: the front end on the console (standard output and
// ReadKey, or the key reader a test installed).
int32_t RunBmcUpdateFrontEnd(SDK::System& system, const XSetMap& writeMap);
void SetKeyReaderForTests(BmcUpdateFrontEnd::KeyReader readKey);
void SetWordReaderForTests(BmcUpdateFrontEnd::WordReader readWord);

}  // namespace BEXMOND
