#pragma once
// bexmond-query --inventory: the running versions of the BMC and of every controller behind it
// and, with an image, the image's versions and the areas of its controller that differ, as one
// JSON document a playbook compares without reading screens:
//
//   {"controllers": [{"name": "BMC", "address": "0x20", "present": true,
//                     "found_in_transfer_mode": false,
//                     "versions": {"boot": "01.15", "opcode": "01.15", "pia": "02.07"}},
//                    {"name": "HSC", "address": "0xC0", "present": false,
//                     "found_in_transfer_mode": false,
//                     "error": {"code": 2015, "text": "Completion code error.", "exit_status":
//                     13}},
//                    ...],
//    "image": {"file": "fw.hex", "format": "hex", "target": "0x20",
//              "versions": {"boot": "01.15", "opcode": "01.16.4802", "pia": "02.08"}},
//    "areas": [{"area": "opcode", "running": "01.15", "image": "01.16.4802", "differs": true},
//    ...], "differing_areas": ["opcode", "pia"]}
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "query/query_error.h"

class InterfaceLayer;

namespace BEXMOND::Query {

struct InventoryRequest {
  std::optional<std::string> image;
  bool binary = false;
};

// The document, or the failure bexmond would end the same inventory with: an image it cannot
// load, or a BMC it cannot inventory. A controller behind the BMC that fails is listed with its
// error instead.
std::optional<QueryError> ReadInventory(InterfaceLayer& layer, const InventoryRequest& request,
                                        nlohmann::ordered_json& document);

}  // namespace BEXMOND::Query
