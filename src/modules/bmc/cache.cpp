/*
 * Keeps Symbols between queries in a single map keyed by target host and path. Get and Set both
 * take the named global lock and then the mutex, in that order, and look up through safe_key.
 */
#include "modules/bmc/cache.h"

#include "core/lock.h"
#include "core/logger.h"

namespace Module::BMCConfig {
namespace {

const char kLockName[] = "GLOBAL_CACHE_LOCK";

void LogLocking(const char* function, int line) {
  // Lock logging is written only when the logger's lockLogging setting is exactly 1.
  if (LOGGER::Logger::CreateInstance()->lockLogging == 1) {
    XLOG(2, "Locking at %s: %s: %d", __FILE__, function, line);
  }
}

}  // namespace

Cache& Cache::instance() {
  static Cache cache;
  return cache;
}

std::string Cache::Prepend(const std::string& key, const std::string& host) {
  return host + "@" + key;
}

std::string Cache::safe_key(const std::string& key, const std::string& host) {
  std::string k = key;
  for (char& c : k) {
    if (c == '/') c = '_';
  }
  // For example, key "/BMC/INFO" with host "localhost" becomes "localhost@_BMC_INFO_CACHE".
  return Prepend(k + "_CACHE", host);
}

bool Cache::Get(const std::string& key, Symbol& out, const std::string& host) {
  LogLocking("Module::BMCConfig::Cache::Get", __LINE__);
  Common::ScopedSymLock lock(kLockName);
  std::lock_guard<std::mutex> guard(m_mutex);
  auto it = m_values.find(safe_key(key, host));
  if (it == m_values.end()) return false;
  out = it->second;
  return true;
}

void Cache::Set(const std::string& key, const Symbol& value, const std::string& host, bool) {
  LogLocking("Module::BMCConfig::Cache::Set", __LINE__);
  Common::ScopedSymLock lock(kLockName);
  std::lock_guard<std::mutex> guard(m_mutex);
  // An existing value under the key is overwritten; the trailing bool does not affect the write.
  m_values[safe_key(key, host)] = value;
}

}  // namespace Module::BMCConfig
