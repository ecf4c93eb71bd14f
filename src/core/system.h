#pragma once
// The one entry point through which the front end reaches the engine.
#include <cstdint>
#include <functional>
#include <string>

#include "core/quorl_hex_file.h"
#include "core/x_maps.h"

namespace SDK {

class System {
 public:
  System() = default;
  virtual ~System() = default;

  void Get(const std::string& query, XAnswerMap& answer);
  void Get(const XQueryMap& queries, XAnswerMap& answer);
  void Set(const XQueryMap& queries);
  void Set(const XSetMap& sets);
  // Runs a BMC firmware update with the console break keys ignored; throws ResultStatus.
  void Update(const QuorlHexFile_NS::QuorlHexFile& file);
  void SetFlags(uint8_t flags);

  bool PowerCycleRequired() const { return m_powerCycleRequired != 0; }

  // Runs the update procedure and returns whether a power cycle is required. Set by the module
  // table; until the update procedure is linked in, Update fails with 1126.
  using UpdateRunner = std::function<bool(const QuorlHexFile_NS::QuorlHexFile&)>;
  static void SetUpdateRunner(UpdateRunner runner);

 private:
  uint8_t m_powerCycleRequired = 0;
};

}  // namespace SDK
