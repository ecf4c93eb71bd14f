#pragma once
// Which areas of a controller differ from an image: the comparison a roll-out decides on.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/controller_versions.h"
#include "query/image_versions.h"

namespace BEXMOND::Query {

// Versions compare number by number as hexadecimal values, over the numbers both carry: a
// running op code has no build number on the wire ("01.16" runs the image's "01.16.4802"), and
// the BMC writes its boot block in upper case. Text that is no version equals nothing.
bool SameVersion(std::string_view running, std::string_view image);

struct AreaComparison {
  std::string area;
  std::optional<std::string> running;  // none: not read
  std::string image;
  bool differs = true;
};

// Every area the image holds that the controller has. A version that could not be read differs,
// so a controller is never taken for current on a guess; a controller that could not be read at
// all is compared on every area of the image.
std::vector<AreaComparison> CompareAreas(const ControllerVersions& controller,
                                         const ImageVersions& image);

}  // namespace BEXMOND::Query
