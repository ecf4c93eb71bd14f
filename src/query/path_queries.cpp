/*
 * Answers each query path with its answer map, keyed by the query's own text, after refusing any
 * query that would enter transfer mode. The first refused or failed query ends the run, and the
 * queries before it have already been sent.
 */
#include "query/path_queries.h"

#include "core/error_codes.h"
#include "query/answer_json.h"
#include "shell/interface_layer.h"

namespace BEXMOND::Query {

bool EntersTransferMode(const std::string& query) {
  // The director's own test, for the root it applies to.
  const size_t start = query.find_first_not_of('/');
  // Leading slashes are skipped, so "/BMC/CONTROLLER/0xC0/INFO" counts as BMC-rooted. Every test
  // here is case-sensitive.
  const bool bmcRoot = start != std::string::npos && query.compare(start, 4, "BMC/") == 0;
  return bmcRoot && query.find("/BMC/CONTROLLER") != std::string::npos &&
         query.find("/INFO") != std::string::npos;
}

std::optional<QueryError> ReadQueries(InterfaceLayer& layer,
                                      const std::vector<std::string>& queries,
                                      nlohmann::ordered_json& document) {
  document = nlohmann::ordered_json::object();
  for (const std::string& query : queries) {
    if (EntersTransferMode(query)) {
      return QueryError{ErrorCode::kInvalidParameters, query,
                        "reads the controller's flash in firmware transfer mode; bexmond-query "
                        "only reads"};
    }
    XAnswerMap answer;
    if (const int32_t code = layer.Get(query.c_str(), answer); code != 0) {
      return QueryError{code, query, {}};
    }
    document[query] = AnswerMapJson(answer);
  }
  return std::nullopt;
}

}  // namespace BEXMOND::Query
