#pragma once
// The answer maps of query paths, read through the shell's interface layer, as one JSON document
// keyed by query. Only reads: a query the director would answer by putting a controller into
// firmware transfer mode is refused before anything is sent.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "query/query_error.h"

class InterfaceLayer;

namespace BEXMOND::Query {

// Whether the query reads a controller's flash in firmware transfer mode: the controller DIB
// queries, a BMC path holding both "/BMC/CONTROLLER" and "/INFO".
bool EntersTransferMode(const std::string& query);

// {"<query>": <answer map>, ...}, or the first failure (the later queries are not sent).
std::optional<QueryError> ReadQueries(InterfaceLayer& layer,
                                      const std::vector<std::string>& queries,
                                      nlohmann::ordered_json& document);

}  // namespace BEXMOND::Query
