/*
 * Builds the --inventory JSON document. When an image is asked for, it is read first. Then every
 * entry Controllers() lists is read in turn and written as a JSON entry, while its
 * ControllerVersions is kept for later use. With an image, the image's versions are added,
 * followed by an area comparison against each controller whose address equals the image's target.
 * If the image read or the first controller read fails, a QueryError comes back and the document
 * is left an empty object; a later controller's failure goes into that controller's own entry
 * instead.
 */
#include "query/inventory_document.h"

#include <vector>

#include "core/error_codes.h"
#include "query/controller_versions.h"
#include "query/image_versions.h"
#include "query/version_compare.h"
#include "shell/interface_layer.h"

namespace BEXMOND::Query {
namespace {

nlohmann::ordered_json ControllerJson(const ControllerVersions& controller) {
  nlohmann::ordered_json json;
  json["name"] = controller.entry->name;
  json["address"] = controller.entry->address;
  json["present"] = controller.present;
  json["found_in_transfer_mode"] = controller.foundInTransferMode;
  // A controller with an error gets no "versions" key. Its error object carries no query, so it
  // holds only code, text, exit status and any failure reason.
  if (controller.error != 0) {
    json["error"] = ErrorJson({controller.error, {}, {}});
    return json;
  }
  nlohmann::ordered_json versions = nlohmann::ordered_json::object();
  for (const auto& [area, version] : controller.versions) {
    // An area whose version could not be read stays in the object as null, which keeps it apart
    // from an area the controller does not list.
    versions[area] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr);
  }
  json["versions"] = std::move(versions);
  return json;
}

nlohmann::ordered_json ImageJson(const ImageVersions& image) {
  nlohmann::ordered_json json;
  json["file"] = image.file;
  json["format"] = image.binary ? "bin" : "hex";
  json["target"] = image.target;
  nlohmann::ordered_json versions = nlohmann::ordered_json::object();
  for (const auto& [area, version] : image.versions) versions[area] = version;
  json["versions"] = std::move(versions);
  return json;
}

// "areas" keeps the comparison's order, and "differing_areas" repeats just the names with differs
// set. Both keys are arrays even when nothing differs.
void AddComparison(const std::vector<AreaComparison>& areas, nlohmann::ordered_json& document) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  nlohmann::ordered_json differing = nlohmann::ordered_json::array();
  for (const AreaComparison& area : areas) {
    nlohmann::ordered_json item;
    item["area"] = area.area;
    item["running"] =
        area.running ? nlohmann::ordered_json(*area.running) : nlohmann::ordered_json(nullptr);
    item["image"] = area.image;
    item["differs"] = area.differs;
    list.push_back(std::move(item));
    if (area.differs) differing.push_back(area.area);
  }
  document["areas"] = std::move(list);
  document["differing_areas"] = std::move(differing);
}

}  // namespace

std::optional<QueryError> ReadInventory(InterfaceLayer& layer, const InventoryRequest& request,
                                        nlohmann::ordered_json& document) {
  document = nlohmann::ordered_json::object();
  // The file first: an image that cannot be read costs no exchange with the BMC.
  ImageVersions image;
  if (request.image) {
    if (const int32_t code = ReadImageVersions(layer, *request.image, request.binary, image);
        code != 0) {
      return QueryError{code, {}, "the image " + *request.image + " could not be read"};
    }
  }
  std::vector<ControllerVersions> controllers;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ControllerEntry& entry : Controllers()) {
    ControllerVersions controller = ReadControllerVersions(entry, layer);
    // Without its BMC nothing else can be read: end as bexmond -i does.
    if (controllers.empty() && controller.error != 0) {
      // controllers is still empty only while the first entry is handled. An error there returns
      // before anything is added, while errors on later entries are only listed.
      return QueryError{controller.error, {},
                        controller.error == ErrorCode::kUpdateInProgress
                            ? "a firmware update is running: no controller was read"
                            : "the BMC's inventory failed"};
    }
    list.push_back(ControllerJson(controller));
    controllers.push_back(std::move(controller));
  }
  document["controllers"] = std::move(list);
  if (!request.image) return std::nullopt;

  document["image"] = ImageJson(image);
  for (const ControllerVersions& controller : controllers) {
    // The target is compared as exact text with each address. With no match the document has no
    // "areas" key; if several addresses match, each one rewrites it.
    if (image.target == controller.entry->address) {
      AddComparison(CompareAreas(controller, image), document);
    }
  }
  return std::nullopt;
}

}  // namespace BEXMOND::Query
