#pragma once
// A failure as bexmond-query answers it: the error number, the text bexmond prints after "Error "
// for the same code, and the exit status bexmond ends with.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace BEXMOND::Query {

struct QueryError {
  int32_t code = 0;    // shell code, as InterfaceLayer and the inventories return it
  std::string query;   // the query that failed, when one did
  std::string detail;  // why, when the code's text does not say it
};

// {"code": N, "text": "...", "exit_status": S} and the query and detail when given.
nlohmann::ordered_json ErrorJson(const QueryError& error);
int ErrorExitStatus(const QueryError& error);

}  // namespace BEXMOND::Query
