#pragma once
// Answers the root "/": the list of roots, and for a full dump the answers of the modules
// under them.
#include <string>

#include "core/x_module.h"

namespace SDK {

class SystemConfigModule : public Common::XModule {
 public:
  using Common::XModule::ProcessXQuery;
  void ProcessXQuery(const std::string& query, XAnswerMap& answer) override;
};

}  // namespace SDK
