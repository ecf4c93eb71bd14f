#pragma once
// The process-wide query director: validates a query, picks the module by its root, takes the
// root family's lock, lets a fresh module answer, and logs the call.
#include <cstdint>
#include <map>
#include <string>

#include "core/result_status.h"
#include "core/x_maps.h"
#include "core/x_module.h"
#include "core/x_tokenizer.h"

namespace SDK {

// The modules this build carries. A root whose factory is empty answers 1001 "Invalid Query"
// (the BIOS, SMBIOS, Platform and settings-file roots have no module in this utility).
struct ModuleFactories {
  Common::XModuleFactory bmc;        // root BMC
  Common::XModuleFactory systemDib;  // BMC queries with "/BMC/CONTROLLER" and "/INFO" (over a BMC module)
  Common::XModuleFactory file;       // root FILE
};

class XDirectorImpl {
 public:
  static XDirectorImpl* CreateInstance();

  void ProcessXQuery(const std::string& query, XAnswerMap& answer);
  void ProcessXQuery(const XQueryMap& queries, XAnswerMap& answer);
  void ProcessXQuery(const XQueryMap& queries);
  void ProcessXQuery(const XSetMap& sets, bool perEntry, bool secondFlag);

  Common::XTokenizer GetComponentID(const std::string& query, int32_t& componentId);
  void ValidateEmptyQuery(const std::string& query, _XCOMMAND command);
  Common::XTokenizer ParseXQuery(const std::string& query, int32_t& componentId);

  void SetModuleFactories(ModuleFactories factories) { m_factories = std::move(factories); }
  const ModuleFactories& Factories() const { return m_factories; }

 private:
  XDirectorImpl();

  std::map<std::string, std::string> m_alias;
  Common::XEngine m_engine;
  std::map<std::string, int32_t> m_roots;
  ModuleFactories m_factories;
};

}  // namespace SDK
