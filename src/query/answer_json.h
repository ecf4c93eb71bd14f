#pragma once
// An answer map as JSON: one member per node path, in path order, each with its kind, values and
// attributes, so a reader needs no knowledge of the engine's node structure.
#include <nlohmann/json.hpp>
#include <string>

#include "core/x_maps.h"

namespace BEXMOND::Query {

// {"/BMC/INFO": {"kind": "container", "values": [...], "attributes": {}}, ...}
nlohmann::ordered_json AnswerMapJson(const XAnswerMap& answer);

// The document as printed, indented and ending in a line end. Bytes that are not UTF-8 (a DIB's
// name field holds whatever the flash holds) become U+FFFD rather than failing the output.
std::string JsonText(const nlohmann::ordered_json& document);

}  // namespace BEXMOND::Query
