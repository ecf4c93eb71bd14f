#include "core/error_mgr.h"

#include "core/error_table.h"

namespace ErrorManager {

ErrorMgr& ErrorMgr::GetInstance() {
  static ErrorMgr instance;
  return instance;
}

void ErrorMgr::CreateErrorMap() {
  for (const ErrorRow& row : ErrorRows()) {
    if (row.InEngine()) m_map[row.code] = row.engineText;
  }
}

std::string ErrorMgr::Get(int32_t code) {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_map[code];
}

}  // namespace ErrorManager

namespace Common {

void ThrowError(uint16_t code, std::string_view detail, _XCOMMAND command, std::string_view arg) {
  std::string text = ErrorManager::ErrorMgr::GetInstance().Get(code);
  // The template is table data, so it is filled by substitution rather than used as a printf
  // format: a template with a conversion the thrower did not expect cannot read stray memory.
  for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + arg.size())) {
    text.replace(at, 2, arg);
  }
  throw ResultStatus(code, std::move(text), std::string(detail), command);
}

}  // namespace Common
