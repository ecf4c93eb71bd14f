#pragma once
// The areas of an image as the routes write and check them: one row per area, in the order they
// are written, with the words of their messages, and where each starts and ends in the image.
#include <cstdint>

#include "modules/bmc/update/quorl_bmc_fw_controller.h"

namespace Module::Update {

struct AreaRow {
  QuorlHexFileParser_NS::ImageArea area;
  const char* updateName;   // "Updating BootCode Area: \n"
  const char* missingName;  // "We cannot update boot area since ..."
  const char* verifyTitle;  // "Verifying Boot Code.\n"
  const char* verifyName;   // "Boot Area Verification Successful.\n"
};

// Boot block, op code, PIA, QVB.
extern const AreaRow kAreaRows[4];

// First address and the address behind the last one.
void AreaBounds(const QuorlHexFileParser_NS::QuorlHexFileParser& image, QuorlHexFileParser_NS::ImageArea area,
                uint32_t& start, uint32_t& end);
// The image declares the area and holds all of it.
bool AreaWritable(const QuorlHexFileParser_NS::QuorlHexFileParser& image, QuorlHexFileParser_NS::ImageArea area);
// The run writes the area (the add-in module's only with the module present).
bool AreaSelected(const QuorlBMCFWController_NS::QuorlBMCFWController& c, QuorlHexFileParser_NS::ImageArea area);

// Names the controller the run is processing and each chosen area the image cannot give: true
// when it can give them all.
bool AnnounceAreas(QuorlBMCFWController_NS::QuorlBMCFWController& c,
                   const QuorlHexFileParser_NS::QuorlHexFileParser& image);

}  // namespace Module::Update
