#pragma once
// bexmond-query: the engine's answers as JSON on standard output, for scripts and orchestrators.
//
//   bexmond-query [--errlog=FILE] QUERY...               the answer map of each query path
//   bexmond-query [--errlog=FILE] --inventory [--bin] [IMAGE]
//                                                         running versions, and the image's
//
// A failure prints {"error": {...}} with bexmond's error number and text for it and ends with
// bexmond's exit status for it. Nothing is ever written to a controller; only an inventory
// brings a controller left in firmware transfer mode back, as bexmond's inventory does.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace BEXMOND::Query {

struct QueryCommandLine {
  bool inventory = false;
  bool binary = false;
  std::optional<std::string> image;
  std::vector<std::string> queries;
  std::string errorLog;
};

// Empty when the words make no command; why in the returned text.
std::string ParseQueryCommandLine(int argc, const char* const* argv, QueryCommandLine& line);

// Runs the command line, prints the document to out; the exit status.
int QueryMain(int argc, const char* const* argv, std::FILE* out);

}  // namespace BEXMOND::Query
