#include "core/x_module.h"

#include "core/error_mgr.h"

namespace Common {

// A module answers only the requests it overrides; anything else is not a query it knows.
void XModule::ProcessXQuery(const std::string& query, const XParamMap&, XAnswerMap&, int) {
  ThrowError(ErrorCode::kInvalidQuery, query);
}

void XModule::SetXQuery(const std::string& query, const XParamMap&) {
  ThrowError(ErrorCode::kInvalidQuery, query);
}

void XModule::SetXValue(const std::string& path, const std::string&, bool) {
  ThrowError(ErrorCode::kInvalidQuery, path);
}

}  // namespace Common
