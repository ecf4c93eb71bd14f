#include "query/query_error.h"

#include "core/failure_reason.h"
#include "shell/error_report.h"

namespace BEXMOND::Query {

nlohmann::ordered_json ErrorJson(const QueryError& error) {
  const int32_t code = ReportedCode(error.code);
  nlohmann::ordered_json json;
  json["code"] = ErrorNumber(code);
  json["text"] = ErrorText(code);
  json["exit_status"] = ExitStatusForError(code);
  if (!error.query.empty()) json["query"] = error.query;
  // The reason a driver or device could not be opened goes with the query's own words.
  std::string detail = error.detail;
  if (const std::string reason = Common::FailureReason(); !reason.empty()) {
    detail += (detail.empty() ? "" : ": ") + reason;
  }
  if (!detail.empty()) json["detail"] = detail;
  return json;
}

int ErrorExitStatus(const QueryError& error) {
  return ExitStatusForError(ReportedCode(error.code));
}

}  // namespace BEXMOND::Query
