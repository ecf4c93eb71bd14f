#pragma once
// Values kept between queries by components that must not read them from the BMC each time.
#include <map>
#include <mutex>
#include <string>

#include "modules/bmc/symbol.h"

namespace Module::BMCConfig {

class Cache {
 public:
  static Cache& instance();

  // Stored key: target host, "@", the key with "/" turned into "_", then "_CACHE".
  static std::string safe_key(const std::string& key, const std::string& host = "localhost");
  static std::string Prepend(const std::string& key, const std::string& host);

  // false when nothing is stored under the key.
  bool Get(const std::string& key, Symbol& out, const std::string& host = "localhost");
  void Set(const std::string& key, const Symbol& value, const std::string& host = "localhost",
           bool flag = false);

 private:
  Cache() = default;
  std::map<std::string, Symbol> m_values;
  std::mutex m_mutex;  // the named lock is inactive unless switched on
};

}  // namespace Module::BMCConfig
