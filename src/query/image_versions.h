#pragma once
// The versions an image file holds, as bexmond's file inventory reads them, and the controller
// the image is for.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class InterfaceLayer;

namespace BEXMOND::Query {

struct ImageVersions {
  std::string file;
  bool binary = false;
  std::string target;  // address of the controller the image is for, as Controllers() writes it
  std::vector<std::pair<std::string, std::string>> versions;  // area and version, in DIB order
};

// 0, or the code of the failed file query (bexmond -i IMAGE ends with the same).
int32_t ReadImageVersions(InterfaceLayer& layer, const std::string& file, bool binary,
                          ImageVersions& image);

}  // namespace BEXMOND::Query
