#include "shell/bmc_update_front_end.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "core/add_in_module.h"
#include "core/error_codes.h"
#include "core/failure_reason.h"
#include "core/hex_text.h"
#include "core/image_identity.h"
#include "core/result_status.h"
#include "modules/image/platform_update_module.h"
#include "modules/image/quorl_hex_file_parser.h"
#include "platform/break_guard.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "shell/debug_log.h"
#include "shell/error_report.h"
#include "shell/shell_state.h"

namespace BEXMOND {
namespace {

using namespace QuorlHexFile_NS;
using Module::QuorlHexFileParser_NS::QuorlHexFileParser;

constexpr size_t kMaxFileName = 255;
constexpr char kEsc = 0x1B;

// Codes of the operator's own decisions.
constexpr int32_t kAbortedAction = ErrorCode::kUserAbortedAction;
constexpr int32_t kAbortedAreas = ErrorCode::kUserAbortedAreas;
constexpr int32_t kAbortedFileName = ErrorCode::kUserAbortedFilename;

// The first word of one line from the console ("" for a blank line), read by the same reader
// as the keys, so keys that follow the name in a pipe stay for the questions after it.
bool ReadWordFromInput(std::string& word) {
  word.clear();
  std::string line;
  if (!Platform::ReadConsoleLine(line)) return false;
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return true;
  word = line.substr(start, line.find_first_of(" \t", start) - start);
  return true;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The area questions, in order, with their option bits.
struct AreaQuestion {
  const char* key;
  uint32_t bits;
  const char* question;
};
constexpr AreaQuestion kAreaQuestions[] = {
    {"bootcode", kOptBootBlock, "\nDo you want to upload the Boot Block? [Y, N, ESC]"},
    {"opecode", kOptOpCode | kOptQvb3, "\nDo you want to upload the Op Code? [Y, N, ESC]"},
    {"pia", kOptPia, "\nDo you want to upload the PIA? [Y, N, ESC]"},
};

}  // namespace

ConsoleUpdateCallback::Progress ConsoleUpdateCallback::StyleFor(std::FILE* out) {
  if (const char* quiet = std::getenv("BEXMOND_QUIET"); quiet && std::string(quiet) == "1") return Progress::kNone;
  return ::isatty(::fileno(out)) ? Progress::kTerminal : Progress::kLines;
}

void ConsoleUpdateCallback::EndLine() {
  if (m_lineOpen) std::fputc('\n', m_out);
  m_lineOpen = false;
}

void ConsoleUpdateCallback::notify(int kind, const std::string& text, uint64_t current,
                                   uint64_t total) {
  // A screen whose reader went away (EPIPE) is written no more; the update goes on.
  if (std::ferror(m_out)) return;
  if (m_lineOpen && !(kind == kMessage && !text.empty() && text.front() == '\n')) std::fputc('\n', m_out);
  m_lineOpen = false;
  if (kind == kMessage) {
    std::fputs(text.c_str(), m_out);
    m_lastPercent = -1;
  } else if (kind == kProgress && total != 0 && m_style != Progress::kNone) {
    const int percent = static_cast<int>(current * 100 / total);
    if (m_style == Progress::kTerminal) {
      if (percent == m_lastPercent) return;
      m_lastPercent = percent;
      std::fprintf(m_out, "% 3d%%\b\b\b\b", percent);
    } else {
      // A line for each tenth passed; a jump over several shows the highest only.
      const int tenth = percent / 10 * 10;
      if (tenth == 0 || tenth <= m_lastPercent) return;
      m_lastPercent = tenth;
      std::fprintf(m_out, "% 3d%%\n", tenth);
    }
  }
  std::fflush(m_out);
}

BmcUpdateFrontEnd::BmcUpdateFrontEnd(SDK::System& system, std::FILE* out, KeyReader readKey,
                                     WordReader readWord, Platform::SystemLog systemLog)
    : m_system(system),
      m_out(out),
      m_readKey(readKey ? readKey : ReadKey),
      m_readWord(readWord ? std::move(readWord) : WordReader(ReadWordFromInput)),
      m_systemLog(std::move(systemLog)) {}

bool BmcUpdateFrontEnd::IsSet(const char* key) const {
  auto it = m_map->find(key);
  return it != m_map->end() && it->second == "TRUE";
}

bool BmcUpdateFrontEnd::Has(const char* key) const { return m_map->count(key) != 0; }

char BmcUpdateFrontEnd::Ask(const char* question, const char* keys) {
  std::fputs(question, m_out);
  std::fflush(m_out);
  const Platform::PromptOnScreen shown(question);
  for (;;) {
    const char key = m_readKey();
    if (key == kEsc) return kEsc;  // also the end of input
    for (const char* k = keys; *k; ++k) {
      if (std::tolower(static_cast<unsigned char>(key)) == *k) return *k;
    }
  }
}

std::string BmcUpdateFrontEnd::Value(const std::string& query, const std::string& node) {
  XAnswerMap answer;
  try {
    m_system.Get(query, answer);
  } catch (const ResultStatus& status) {
    DebugLog("BmcUpdateFrontEnd: %s failed with %u\n", 2, query.c_str(), status.getval());
    return {};
  }
  auto it = answer.find(node);
  return it == answer.end() || it->second.values.empty() ? std::string() : it->second.values.front();
}

int32_t BmcUpdateFrontEnd::ChooseTarget(Target& target) {
  if (IsSet("me")) {
    target = {0x2C, QUORL_FW_ME};
  } else if (IsSet("hsc")) {
    // The secondary copy answers at C2h.
    target = {static_cast<uint8_t>(IsSet("secondary") ? 0xC2 : 0xC0), QUORL_FW_HSC};
  } else if (IsSet("lcp")) {
    target = {0x22, QUORL_FW_LCP};
  } else if (m_binary) {
    // The image names its controller. The DIB text is lower-case hexadecimal ("0x2c"), so the
    // addresses are compared without regard to case.
    const std::string base = "/FILE/BIN/" + Quoted(m_file) + "/BOOT_DIB/";
    const bool secondary = IsSet("secondary");
    const std::string address = Common::Text::ToLower(
        Value(base + (secondary ? "SECONDARY_ADDR" : "PRIMARY_ADDR"),
              base + (secondary ? "SECONDARY_ADDR" : "PRIMARY_ADDR")));
    if (!secondary && address == "0x20") {
      target = {0x20, QUORL_FW_BMC};
    } else if (!secondary && address == "0x2c") {
      target = {0x2C, QUORL_FW_ME};
    } else if (!secondary && address == "0xc0") {
      target = {0xC0, QUORL_FW_HSC};
    } else if (secondary && (address == "0xc1" || address == "0xc2")) {
      target = {static_cast<uint8_t>(address == "0xc1" ? 0xC1 : 0xC2), QUORL_FW_HSC};
    } else {
      DebugLog("BmcUpdateFrontEnd: %s names no controller (\"%s\")\n", 2, m_file.c_str(), address.c_str());
      return ErrorCode::kCorruptFile;
    }
  } else {
    target = {0x20, QUORL_FW_BMC};
  }
  return 0;
}

void BmcUpdateFrontEnd::DecodeAreas(const Target& target) {
  switch (target.kind) {
    case QUORL_FW_HSC:
      m_options |= kOptBootBlock;
      return;
    case QUORL_FW_ME:
      if (IsSet("bootcode") || !(IsSet("opecode") || IsSet("pia") || IsSet("qvb3"))) {
        m_options |= kOptBootBlock;
      }
      return;
    case QUORL_FW_LCP:
      // The LCP has a boot block and an op code; without area keys both.
      if (IsSet("bootcode")) m_options |= kOptBootBlock;
      if (IsSet("opecode")) m_options |= kOptOpCode;
      if (!IsSet("bootcode") && !IsSet("opecode")) m_options |= kOptBootBlock | kOptOpCode;
      return;
    default:
      break;
  }
  const bool any = IsSet("bootcode") || IsSet("opecode") || IsSet("pia") || IsSet("qvb3");
  bool qvb = false;
  if (!any || IsSet("bootcode")) m_options |= kOptBootBlock;
  if (!any || IsSet("opecode")) m_options |= kOptOpCode, qvb = true;
  if (!any || IsSet("pia")) m_options |= kOptPia;
  if (IsSet("qvb3")) qvb = true;
  // A read that gives no value counts as present; the update's own probe decides in the end.
  if (qvb && SDK::AddInModuleAnswerPresent(
                 Value(SDK::kAddInModuleVersionPath, SDK::kAddInModuleVersionPath))) {
    m_options |= kOptQvb3;
  }
}

bool BmcUpdateFrontEnd::ShowVersions(const Target& target) {
  const std::string type = m_binary ? "/FILE/BIN/" : "/FILE/HEX/";
  const std::string file = type + Quoted(m_file);
  XAnswerMap image;
  // Loaded once for the run: the version queries (the file's, an HSC's or LCP's DIBs guided by
  // it) and the update take this load, whatever its outcome.
  m_image = std::make_shared<QuorlHexFileParser>();
  m_image->Init(m_file, m_binary);
  const Module::PlatformUpdate::PlatformUpdateModule::UsingLoaded loaded(m_image.get());
  try {
    m_system.Get(file, image);
  } catch (const ResultStatus& status) {
    // The update loads the file itself and names the fault with its own code.
    DebugLog("BmcUpdateFrontEnd: %s could not be read (%u)\n", 2, m_file.c_str(), status.getval());
    return false;
  }
  auto imageValue = [&](const std::string& node) {
    auto it = image.find(file + node);
    return it == image.end() || it->second.values.empty() ? std::string() : it->second.values.front();
  };
  // The HSC's and the LCP's versions are read in their transfer mode: an image that names
  // another controller is left to the update, which refuses it before anything is sent.
  if (target.kind == QUORL_FW_HSC || target.kind == QUORL_FW_LCP) {
    auto address = [&](const char* node) {
      const std::string text = imageValue(std::string("/BOOT_DIB/") + node);
      const auto v = Common::Text::ParseNumber(text.rfind("0x", 0) == 0 ? text.substr(2) : text, 16);
      return static_cast<uint8_t>(v ? *v : 0);
    };
    if (!IdentityMismatch(target.kind, imageValue("/BOOT_DIB/ACRONYM"), address("PRIMARY_ADDR"),
                          address("SECONDARY_ADDR"))
             .empty()) {
      return false;
    }
  }
  XAnswerMap running;
  std::string base;
  try {
    if (target.kind == QUORL_FW_BMC) {
      base = "/BMC/INFO";
      m_system.Get(base, running);
    } else if (target.kind == QUORL_FW_ME) {
      base = "/BMC/INFO";
      m_system.Get("/BMC/INFO/ME_BOOT_AREA_VERSION", running);
    } else {
      base = "/BMC/CONTROLLER[" + Common::Text::UpperHex2(target.address) + "]/INFO";
      m_system.Get(XQueryMap{{base, XParamMap{{"FNAME", m_file}, {"ISBINFILE", m_binary ? "TRUE" : "FALSE"}}}},
                   running);
    }
  } catch (const ResultStatus& status) {
    // A controller left in transfer mode by its read is this run's failure: the update would
    // find it there and report that instead.
    if (status.getval() == ErrorCode::kExitTransferMode) throw;
    // The running versions are shown when they can be read: a controller whose flash holds
    // nothing readable is the one that most needs its update.
    DebugLog("BmcUpdateFrontEnd: the running versions could not be read (%u)\n", 2, status.getval());
    running.clear();
  }
  auto runningValue = [&](const std::string& node) {
    auto it = running.find(base + node);
    return it == running.end() || it->second.values.empty() ? std::string() : it->second.values.front();
  };
  // A DIB's major and minor ("0x0002", "0x0001") in the inventory's form: "02.01".
  auto dibVersion = [](const std::string& major, const std::string& minor) {
    auto number = [](const std::string& text) {
      return Common::Text::ParseNumber(text.rfind("0x", 0) == 0 ? text.substr(2) : text, 16);
    };
    const auto a = number(major), b = number(minor);
    if (!a || !b) return std::string();
    char text[16];
    std::snprintf(text, sizeof text, "%02x.%02x", static_cast<unsigned>(*a), static_cast<unsigned>(*b));
    return std::string(text);
  };
  // The image's side as the file inventory prints it; a version the inventory leaves out (a boot
  // block 00.00) from its DIB.
  auto imageVersion = [&](const char* leaf, const char* dib) {
    const std::string v = imageValue(leaf);
    if (!v.empty() || !dib) return v;
    return dibVersion(imageValue(std::string(dib) + "/MAJOR_VERSION"), imageValue(std::string(dib) + "/MINOR_VERSION"));
  };
  auto line = [&](const char* what, const std::string& from, const std::string& to) {
    std::fprintf(m_out, "%s%s to %s", what, from.c_str(), to.c_str());
    // The area's name as the audit line names it: the word after "Uploading ".
    std::string area = what + std::string("\nUploading ").size();
    area = area.substr(0, area.find(' '));
    m_audit.running.emplace_back(area, from);
    m_audit.inImage.emplace_back(area, to);
    m_lineOpen = true;
  };

  // Both sides as the inventory screens print them for this controller and area.
  if (target.kind == QUORL_FW_BMC) {
    if (m_options & kOptBootBlock) {
      line("\nUploading Boot Block from ", runningValue("/BOOT_AREA_VERSION"),
           imageVersion("/BOOT_AREA_VERSION", "/BOOT_DIB"));
    }
    if (m_options & kOptOpCode) {
      line("\nUploading Opcode Block from ", runningValue("/OP_AREA_VERSION"), imageVersion("/OP_AREA_VERSION", nullptr));
    }
    if (m_options & kOptPia) {
      line("\nUploading PIA from ", runningValue("/PIA_AREA_VERSION"), imageVersion("/PIA_AREA_VERSION", nullptr));
    }
    if (m_options & kOptQvb3) {
      line("\nUploading QVB3 from ", Value("/BMC/INFO/QVB/VERSION", "/BMC/INFO/QVB/VERSION"),
           imageVersion("/QVB_VERSION", nullptr));
    }
  } else if (target.kind == QUORL_FW_ME) {
    line("\nUploading Boot Block from ", runningValue("/ME_BOOT_AREA_VERSION"), imageVersion("/BOOT_AREA_VERSION", nullptr));
  } else {
    if (m_options & kOptBootBlock) {
      line("\nUploading Boot Block from ",
           dibVersion(runningValue("/BOOT_DIB/MAJOR_VERSION"), runningValue("/BOOT_DIB/MINOR_VERSION")),
           imageVersion("/BOOT_AREA_VERSION", "/BOOT_DIB"));
    }
    if (m_options & kOptOpCode) {
      line("\nUploading Opcode Block from ",
           dibVersion(runningValue("/OPCODE_DIB/MAJOR_VERSION"), runningValue("/OPCODE_DIB/MINOR_VERSION")),
           imageVersion("/OP_AREA_VERSION", "/OPCODE_DIB"));
    }
  }
  std::fflush(m_out);
  return true;
}

int32_t BmcUpdateFrontEnd::Run(const XSetMap& writeMap) {
  const uint64_t start = Platform::GetClock().TickMs();
  m_audit = {};
  m_audit.arguments = g_arguments;
  const int32_t code = RunSteps(writeMap);
  if (m_audit.reason.empty()) m_audit.reason = Common::FailureReason();
  const uint64_t duration = Platform::GetClock().TickMs() - start;
  if (!m_systemLog.Write(code != 0, AuditLine(m_audit, code, duration))) {
    DebugLog("BmcUpdateFrontEnd: the audit line could not be sent to %s\n", 2, m_systemLog.socketPath().c_str());
  }
  return code;
}

int32_t BmcUpdateFrontEnd::RunSteps(const XSetMap& writeMap) {
  m_map = &writeMap;
  m_options = 0;
  m_lineOpen = false;
  const bool interactive = !IsSet("non-interactive");

  // The file name.
  auto name = writeMap.find("packagename");
  if (name != writeMap.end()) {
    if (name->second.size() > kMaxFileName) return ErrorCode::kInvalidParameters;
    m_file = name->second;
  } else {
    if (!interactive) return ErrorCode::kInvalidParameters;
    if (Ask("\nDo you want to enter filename? [Y,N/ESC] ", "yn") != 'y') return kAbortedFileName;
    // A blank line asks again; the end of input ends the dialogue.
    do {
      static const char kNameQuestion[] = "\nEnter a binary file name to use: ";
      std::fputs(kNameQuestion, m_out);
      std::fflush(m_out);
      const Platform::PromptOnScreen shown(kNameQuestion);
      if (!m_readWord(m_file)) return kAbortedFileName;
    } while (m_file.empty());
    if (m_file.size() > kMaxFileName) return ErrorCode::kInvalidParameters;
  }
  m_binary = IsSet("binary") || m_file.find(".bin") != std::string::npos;
  m_audit.image = m_file;

  // Target and option bits.
  Target target{0x20, QUORL_FW_BMC};
  if (const int32_t code = ChooseTarget(target)) return code;
  m_audit.target = target.kind == QUORL_FW_ME ? "ME" : target.kind == QUORL_FW_HSC ? "HSC"
                 : target.kind == QUORL_FW_LCP ? "LCP" : "BMC";
  m_audit.address = target.address;
  const bool verify = IsSet("verify"), update = IsSet("update");
  if (IsSet("noplatformcheck")) m_options |= kOptNoPlatformCheck;
  if (IsSet("nodownversion")) m_options |= kOptNoDownRevision;
  m_options |= IsSet("secondary") ? kOptSecondary : kOptPrimary;
  // The update reads the file as a binary image exactly when this bit is set, so it goes with
  // binary images only (a hex file for the BMC is read as hex records).
  if (m_binary) m_options |= kOptBinary;
  if (IsSet("restore")) m_options |= kOptRestore;
  if (IsSet("fullrestore")) m_options |= kOptFullRestore;
  DecodeAreas(target);
  uint32_t operation = 0;
  if (update && verify) operation = kOptUpdateAndVerify;
  else if (verify) operation = kOptVerifyOnly;
  else if (update) operation = kOptUpdateOnly;
  if (operation == kOptVerifyOnly && target.kind == QUORL_FW_ME) return ErrorCode::kInvalidParameters;

  // The operator's questions.
  if (interactive && Has("restore") && Has("fullrestore") && !IsSet("restore") && !IsSet("fullrestore") &&
      Value("/BMC/FIRMWARE/FORCE_UPDATE", "/BMC/FIRMWARE/FORCE_UPDATE") == "TRUE") {
    const char key = Ask("\nWould you like to restore the BMC configuration to defaults? [Y,N,ESC]", "yn");
    if (key == kEsc) return kAbortedAction;
    if (key == 'y') m_options |= kOptRestore;
  }
  if (interactive && !update && !verify) {
    if (Ask("\nDo you want to upload? [U,ESC] ", "u") == kEsc) return kAbortedAction;
    operation = kOptUpdateOnly;
  }
  const bool verifyOnly = operation == kOptVerifyOnly;
  m_audit.operation = verifyOnly ? "verify" : operation == kOptUpdateAndVerify ? "update+verify" : "update";
  const int32_t declined = verify ? ErrorCode::kVerifyFailure : ErrorCode::kUpdateFailed;
  if (interactive) {
    for (const AreaQuestion& q : kAreaQuestions) {
      auto it = writeMap.find(q.key);
      if (it == writeMap.end() || it->second == "TRUE" || !(m_options & (q.bits & ~kOptQvb3))) continue;
      const char key = Ask(q.question, "yn");
      if (key == kEsc) return kAbortedAreas;
      if (key == 'n') m_options &= ~q.bits;
    }
    if (!(m_options & (kOptBootBlock | kOptOpCode | kOptPia | kOptQvb3))) return declined;
  }
  m_options |= operation;

  // An image that cannot be read, or names another controller, has no versions to confirm: the
  // update refuses it with its own code before anything is sent.
  bool shown = false;
  try {
    shown = !verifyOnly && ShowVersions(target);
  } catch (const ResultStatus& status) {
    return CodeOfEngineFailure(status);
  }
  if (shown) {
    if (interactive) {
      const char key = Ask("\nDo you want to continue to upload [Y,N,ESC]", "yn");
      if (key == kEsc) return kAbortedAction;
      if (key == 'n') return declined;
    }
  }

  bool force = false;
  if (target.kind == QUORL_FW_BMC) {
    if (Value("/BMC/INFO/MODE", "/BMC/INFO/MODE") == "XFER_MODE") {
      m_options |= kOptInTransferMode;
      // A BMC left in transfer mode is taken again only when it says it accepts a forced update.
      force = Value("/BMC/FIRMWARE/FORCE_UPDATE", "/BMC/FIRMWARE/FORCE_UPDATE") == "TRUE";
    }
    if ((m_options & kOptQvb3) &&
        !SDK::AddInModuleAnswerPresent(Value(SDK::kAddInModuleVersionPath, SDK::kAddInModuleVersionPath))) {
      m_options &= ~kOptQvb3;
    }
  }

  ConsoleUpdateCallback console(m_out);
  if (m_lineOpen) console.LineOpen();
  QuorlHexFile request;
  request.fileName = m_file;
  request.ipmbAddress = target.address;
  request.controller = target.kind;
  request.options = m_options;
  request.transferSize = IsSet("kcs") ? 128 : (target.kind == QUORL_FW_BMC ? 0xFFFF : 0);
  request.forceUpdate = force;
  request.callback = &console;
  request.image = m_image;
  try {
    m_system.Update(request);
  } catch (const ResultStatus& status) {
    // The engine's own words: which check failed, on which range or record.
    if (!status.Get().empty()) {
      const RStatus& first = status.Get().front();
      m_audit.reason = first.message + (first.detail.empty() ? "" : ": " + first.detail);
    }
    if (const int signal = Platform::BreakGuard::HeldSignal()) {
      DebugLog("BmcUpdateFrontEnd: %s arrived during the update and was held until the controller "
               "was back", 1, Platform::SignalName(signal));
    }
    console.EndLine();  // the error report that follows starts on a line of its own
    if (m_system.PowerCycleRequired()) std::fputs("Please do AC power cycle now.\n", m_out);
    std::fflush(m_out);
    return CodeOfEngineFailure(status);
  }
  console.EndLine();

  if (IsSet("restorefwdefaults") && target.address == 0x20) {
    try {
      m_system.Set(XSetMap{{"/BMC/FIRMWARE/RESTORE_CONFIGURATION", "AA"}});
      m_system.Set(XSetMap{{"/BMC/FIRMWARE/RESET", "NULL"}});
    } catch (const ResultStatus& status) {
      return CodeOfEngineFailure(status);
    }
    std::fputs("Non-Volatile settings are restored successfully\n", m_out);
  }
  if (m_system.PowerCycleRequired()) std::fputs("Please do AC power cycle now.\n", m_out);
  std::fputs("Successful Termination\n", m_out);
  std::fflush(m_out);
  return 0;
}

namespace {
BmcUpdateFrontEnd::KeyReader g_testKeys = nullptr;
BmcUpdateFrontEnd::WordReader g_testWords;
}  // namespace

void SetKeyReaderForTests(BmcUpdateFrontEnd::KeyReader readKey) { g_testKeys = readKey; }
void SetWordReaderForTests(BmcUpdateFrontEnd::WordReader readWord) { g_testWords = std::move(readWord); }

int32_t RunBmcUpdateFrontEnd(SDK::System& system, const XSetMap& writeMap) {
  return BmcUpdateFrontEnd(system, stdout, g_testKeys, g_testWords).Run(writeMap);
}

}  // namespace BEXMOND
