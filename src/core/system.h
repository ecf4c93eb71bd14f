#pragma once
// The one entry point through which the front end reaches the engine.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/quorl_hex_file.h"
#include "core/x_maps.h"

namespace SDK {

class System {
 public:
  // Runs the update procedure on one request; true when an AC power cycle finishes the update.
  using UpdateRunner = std::function<bool(const QuorlHexFile_NS::QuorlHexFile&)>;

  // runner: the update procedure Update runs, which lives with the engine's modules above this
  // library; without one, Update fails with 1126.
  explicit System(UpdateRunner runner = {}) : m_runner(std::move(runner)) {}
  virtual ~System() = default;

  void Get(const std::string& query, XAnswerMap& answer);
  void Get(const XQueryMap& queries, XAnswerMap& answer);
  void Set(const XQueryMap& queries);
  void Set(const XSetMap& sets);
  // Runs a BMC firmware update with the console break keys ignored; throws ResultStatus.
  void Update(const QuorlHexFile_NS::QuorlHexFile& file);
  void SetFlags(uint8_t flags);

  bool PowerCycleRequired() const { return m_powerCycleRequired != 0; }

 private:
  UpdateRunner m_runner;
  uint8_t m_powerCycleRequired = 0;
};

}  // namespace SDK
