#include "query/image_versions.h"

#include "core/hex_text.h"
#include "query/controller_versions.h"
#include "shell/interface_layer.h"

namespace BEXMOND::Query {
namespace {

// The file inventory's version leaves by area.
constexpr const char* kImageAreas[][2] = {{"boot", "BOOT_AREA_VERSION"},
                                          {"opcode", "OP_AREA_VERSION"},
                                          {"pia", "PIA_AREA_VERSION"},
                                          {"qvb3", "QVB_VERSION"}};

constexpr const char kMeAddress[] = "0x2C";
constexpr const char kBmcAddress[] = "0x20";

std::string Leaf(const XAnswerMap& answer, const std::string& path) {
  auto it = answer.find(path);
  return it == answer.end() || it->second.values.empty() ? std::string()
                                                         : it->second.values.front();
}

// The image names its controller in its boot DIB ("0x20", "0xc0"); an ME image by its acronym.
// An image that names none of the inventoried controllers is the BMC's, as a hex image is for
// bexmond without -address.
std::string TargetOf(const XAnswerMap& answer, const std::string& base) {
  if (Leaf(answer, base + "/BOOT_DIB/ACRONYM").starts_with("ME")) return kMeAddress;
  const std::string primary = Common::Text::ToLower(Leaf(answer, base + "/BOOT_DIB/PRIMARY_ADDR"));
  for (const ControllerEntry& controller : Controllers()) {
    if (Common::Text::ToLower(controller.address) == primary) return controller.address;
  }
  return kBmcAddress;
}

}  // namespace

int32_t ReadImageVersions(InterfaceLayer& layer, const std::string& file, bool binary,
                          ImageVersions& image) {
  image = {};
  image.file = file;
  image.binary = binary;
  const std::string base = std::string(binary ? "/FILE/BIN/" : "/FILE/HEX/") + "\"" + file + "\"";
  XAnswerMap answer;
  if (const int32_t code = layer.Get(base.c_str(), answer); code != 0) return code;
  for (const auto& [area, leaf] : kImageAreas) {
    const std::string version = Leaf(answer, base + "/" + leaf);
    if (!version.empty()) image.versions.emplace_back(area, version);
  }
  image.target = TargetOf(answer, base);
  return 0;
}

}  // namespace BEXMOND::Query
