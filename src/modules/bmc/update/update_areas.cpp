/*
 * Describes the four image areas for the routes: a row table in write order, each area's bounds in
 * the parsed image, whether the image holds that area whole, and whether the run chose it;
 * AnnounceAreas combines the last two checks to report each chosen area the image cannot give.
 */
#include "modules/bmc/update/update_areas.h"

#include "core/logger.h"

namespace Module::Update {
namespace {

using QuorlHexFileParser_NS::ImageArea;
using QuorlHexFileParser_NS::QuorlHexFileParser;

bool Present(const QuorlHexFileParser& image, ImageArea area) {
  switch (area) {
    case ImageArea::kBoot: return image.isBootAreaPresent();
    case ImageArea::kOpCode: return image.isOpCodeAreaPresent();
    case ImageArea::kPia: return image.isPiaAreaPresent();
    case ImageArea::kQvb: return image.isQvbAreaPresent();
  }
  // Reached only for a value outside the four cases, which counts as absent.
  return false;
}

}  // namespace

const AreaRow kAreaRows[4] = {
    {ImageArea::kBoot, "BootCode", "boot", "Verifying Boot Code.\n", "Boot"},
    {ImageArea::kOpCode, "OpCode", "Opcode", "Verifying OpCode.\n", "OpCode"},
    {ImageArea::kPia, "PIA", "PIA", "Verifying PIA Area.\n", "PIA"},
    {ImageArea::kQvb, "QVB", "QVB", "Verifying QVB Area.\n", "QVB"},
};

void AreaBounds(const QuorlHexFileParser& image, ImageArea area, uint32_t& start, uint32_t& end) {
  switch (area) {
    case ImageArea::kBoot: start = image.getBootStartAddr(), end = image.getBootEndAddr(); break;
    case ImageArea::kOpCode: start = image.getOpCodeStartAddr(), end = image.getOpCodeEndAddr(); break;
    case ImageArea::kPia: start = image.getPiaStartAddr(), end = image.getPiaEndAddr(); break;
    // The QVB area's bounds are the EFS addresses.
    case ImageArea::kQvb: start = image.getEfsStartAddr(), end = image.getEfsEndAddr(); break;
  }
  // Makes end exclusive: a parsed end of FFFFh with start 0 gives end 10000h, a 64 KiB area; an
  // end of FFFFFFFFh wraps to 0, which AreaWritable then rejects because start is not below end.
  end += 1;
}

// An area the image declares but does not hold all of, or holds nothing of, is never written.
bool AreaWritable(const QuorlHexFileParser& image, ImageArea area) {
  if (!Present(image, area) || image.isAreaTruncated(area)) return false;
  uint32_t start = 0, end = 0;
  AreaBounds(image, area, start, end);
  // Example: start 1000h and end 2000h need at least 2000h bytes of raw data; an empty range
  // fails.
  return start < end && end <= image.getRawHexDataVectorSize();
}

bool AreaSelected(const QuorlBMCFWController_NS::QuorlBMCFWController& c, ImageArea area) {
  const Areas& areas = c.plan().areas;
  switch (area) {
    case ImageArea::kBoot: return areas.boot;
    case ImageArea::kOpCode: return areas.opCode;
    case ImageArea::kPia: return areas.pia;
    // QVB follows the controller's writesQvbArea, not the plan's qvb3 flag.
    case ImageArea::kQvb: return c.writesQvbArea();
  }
  return false;
}

bool AnnounceAreas(QuorlBMCFWController_NS::QuorlBMCFWController& c, const QuorlHexFileParser& image) {
  c.show(std::string("\nProcessing ") + c.kindRow().name + " FW Controller\n");
  bool all = true;
  for (const AreaRow& a : kAreaRows) {
    // Only areas that are chosen but not writable get past this check.
    if (!AreaSelected(c, a.area) || AreaWritable(image, a.area)) continue;
    // The log line is written only for an area the image declares but cannot give whole, and only
    // when the logger is enabled.
    if (Present(image, a.area) && LOGGER::Logger::CreateInstance()->enabled == 1) {
      XLOG(2, "%s area runs past the end of %s", a.updateName, image.getFileName().c_str());
    }
    c.show(std::string("We cannot update ") + a.missingName + " area since the file does not contain it.\n");
    all = false;
  }
  return all;
}

}  // namespace Module::Update
