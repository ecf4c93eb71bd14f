/*
 * Turns an answer map into ordered JSON, one member per path in the map's iteration order, and
 * prints it indented by two spaces.
 */
#include "query/answer_json.h"

namespace BEXMOND::Query {

nlohmann::ordered_json AnswerMapJson(const XAnswerMap& answer) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [path, node] : answer) {
    nlohmann::ordered_json item;
    item["kind"] = node.kind == XNODE_CONTAINER ? "container" : "leaf";
    item["values"] = node.values;
    item["attributes"] = node.attributes;
    json[path] = std::move(item);
  }
  return json;
}

std::string JsonText(const nlohmann::ordered_json& document) {
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace BEXMOND::Query
