#pragma once
// The engine's table from error code to message template (the engine's column of the error
// catalog), and the throw helper every engine module uses: text from the table, formatted, into a
// ResultStatus.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error_codes.h"
#include "core/result_status.h"

namespace ErrorManager {

class ErrorMgr {
 public:
  static ErrorMgr& GetInstance();
  // Message template for code; a code not in the table yields "" (and keeps an empty entry).
  std::string Get(int32_t code);
  size_t Size() const { return m_map.size(); }

 private:
  ErrorMgr() { CreateErrorMap(); }
  void CreateErrorMap();
  std::map<int32_t, std::string> m_map;
  std::mutex m_mutex;
};

}  // namespace ErrorManager

namespace Common {

// Throws ResultStatus(code, ErrorMgr text formatted with arg where it has "%s", detail, command).
[[noreturn]] void ThrowError(uint16_t code, std::string_view detail = {}, _XCOMMAND command = 0,
                             std::string_view arg = {});

}  // namespace Common
