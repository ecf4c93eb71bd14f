/*
 * Entry point of bexmond-query. It sets the shell up as a non-interactive run with debug level 1
 * and its error tables, then parses the command line. It then sends either the path queries or the
 * inventory through a single InterfaceLayer. The result is printed as one JSON document; on
 * failure an error document is printed instead and its text is saved to the error log. The return
 * value is the process exit status.
 */
#include "query/query_program.h"

#include <string_view>

#include "core/error_codes.h"
#include "query/answer_json.h"
#include "query/inventory_document.h"
#include "query/path_queries.h"
#include "shell/error_log.h"
#include "shell/error_report.h"
#include "shell/interface_layer.h"
#include "shell/shell_state.h"

namespace BEXMOND::Query {
namespace {

constexpr char kUsage[] =
    "usage: bexmond-query [--errlog=FILE] QUERY... | bexmond-query [--errlog=FILE] --inventory "
    "[--bin] [IMAGE]";
constexpr std::string_view kErrLog = "--errlog=";
const char* const kDebugLevel[] = {"-debug1"};

void Print(std::FILE* out, const nlohmann::ordered_json& document) {
  const std::string text = JsonText(document);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// Prints the error document, saves its text to the error log as bexmond -ni does, and gives the
// exit status.
int Fail(std::FILE* out, const QueryError& error) {
  nlohmann::ordered_json document;
  document["error"] = ErrorJson(error);
  Print(out, document);
  SaveErrorToLog(ErrorText(ReportedCode(error.code)));
  return ErrorExitStatus(error);
}

}  // namespace

// Options may come anywhere and may repeat. A later --errlog= wins, and "--errlog=" with nothing
// after it leaves no log file set. Every other word is kept in order as the image or as query
// paths.
std::string ParseQueryCommandLine(int argc, const char* const* argv, QueryCommandLine& line) {
  line = {};
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--inventory") {
      line.inventory = true;
    } else if (word == "--bin") {
      line.binary = true;
    } else if (word.starts_with(kErrLog)) {
      line.errorLog = word.substr(kErrLog.size());
    } else if (word.starts_with("--")) {
      return "unknown option " + std::string(word);
    } else {
      words.emplace_back(word);
    }
  }
  if (line.inventory) {
    if (words.size() > 1) return "--inventory takes at most one image";
    if (!words.empty()) line.image = words.front();
    if (line.binary && !line.image) return "--bin needs an image";
    return {};
  }
  // --bin without --inventory is refused even when query paths are given.
  if (line.binary) return "--bin goes with --inventory";
  if (words.empty()) return "no query path";
  line.queries = std::move(words);
  return {};
}

int QueryMain(int argc, const char* const* argv, std::FILE* out) {
  // The debug log as bexmond keeps it; no prompt is ever shown.
  g_interactive = false;
  SetDebugLevel(1, kDebugLevel);
  BuildErrorTables();

  QueryCommandLine line;
  const std::string why = ParseQueryCommandLine(argc, argv, line);
  // The log file is set before a parse error is reported, so even a bad command line is logged to
  // the chosen file.
  if (!line.errorLog.empty()) SetErrorLogFileName(line.errorLog.c_str());
  if (!why.empty()) return Fail(out, {ErrorCode::kInvalidParameters, {}, why + "; " + kUsage});

  InterfaceLayer layer;
  nlohmann::ordered_json document;
  const std::optional<QueryError> error =
      line.inventory ? ReadInventory(layer, {line.image, line.binary}, document)
                     : ReadQueries(layer, line.queries, document);
  if (error) return Fail(out, *error);
  Print(out, document);
  return 0;
}

}  // namespace BEXMOND::Query
