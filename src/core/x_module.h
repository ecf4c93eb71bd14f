#pragma once
// What the director asks of a module. A module is built for one query and destroyed after it.
#include <functional>
#include <memory>
#include <string>

#include "core/x_maps.h"

namespace Common {

class XModule {
 public:
  virtual ~XModule() = default;
  // Single GET.
  virtual void ProcessXQuery(const std::string& query, XAnswerMap& answer) = 0;
  // GET with parameters (mode as the BMC module defines it). Default: 1001 Invalid Query.
  virtual void ProcessXQuery(const std::string& query, const XParamMap& params, XAnswerMap& answer,
                             int mode);
  // One SETMAP entry. Default: 1001.
  virtual void SetXQuery(const std::string& query, const XParamMap& params);
  // One SET entry. Default: 1001.
  virtual void SetXValue(const std::string& path, const std::string& value, bool perEntry);
};

// Builds the module that answers a query; the query is passed for modules constructed with it.
using XModuleFactory = std::function<std::unique_ptr<XModule>(const std::string& query)>;

}  // namespace Common
