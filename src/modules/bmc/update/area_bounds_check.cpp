/*
 * Checks the chosen areas' DIB bounds against the flash size, against each other, against the boot
 * block and against every present area's DIB. It returns a sentence naming the first conflict
 * found, or an empty string.
 */
#include "modules/bmc/update/area_bounds_check.h"

#include <cstdio>

namespace Module::Update {
namespace {

using QuorlHexFileParser_NS::DibPlace;
using QuorlHexFileParser_NS::ImageArea;
using QuorlHexFileParser_NS::QuorlHexFileParser;

// One area of the image, its bounds inclusive as its DIB gives them.
struct Span {
  const char* name;
  bool present;
  bool chosen;
  uint64_t first, last;
  DibPlace dib;
};

// Bounds are inclusive: 0h-FFh and FFh-1FFh overlap because they share FFh, while 0h-FFh and
// 100h-1FFh do not.
bool Overlap(uint64_t aFirst, uint64_t aLast, uint64_t bFirst, uint64_t bLast) {
  return aFirst <= bLast && bFirst <= aLast;
}

std::string Describe(const Span& s) {
  char text[96];
  std::snprintf(text, sizeof text, "%s area %llXh-%llXh", s.name,
                static_cast<unsigned long long>(s.first), static_cast<unsigned long long>(s.last));
  return text;
}

}  // namespace

std::string ImplausibleAreas(const QuorlHexFileParser& image, const ChosenAreas& chosen) {
  const Span spans[] = {
      {"Boot", image.isBootAreaPresent(), chosen.boot, image.getBootStartAddr(),
       image.getBootEndAddr(), image.getDibPlace(ImageArea::kBoot)},
      {"OpCode", image.isOpCodeAreaPresent(), chosen.opCode, image.getOpCodeStartAddr(),
       image.getOpCodeEndAddr(), image.getDibPlace(ImageArea::kOpCode)},
      {"PIA", image.isPiaAreaPresent(), chosen.pia, image.getPiaStartAddr(), image.getPiaEndAddr(),
       image.getDibPlace(ImageArea::kPia)},
      {"QVB", image.isQvbAreaPresent(), chosen.qvb, image.getEfsStartAddr(), image.getEfsEndAddr(),
       image.getDibPlace(ImageArea::kQvb)},
  };
  const Span& boot = spans[0];
  for (const Span& a : spans) {
    if (!a.present || !a.chosen) continue;
    // A reversed span, or one ending at or past the largest flash any controller has, is rejected
    // before any overlap test.
    if (a.first > a.last || a.last >= QuorlHexFileParser_NS::kLargestFlash) {
      return Describe(a) + " lies outside any controller's flash";
    }
    // A chosen boot area is compared as a chosen area below, so this test covers only a boot block
    // that stays in place.
    if (&a != &boot && boot.present && !boot.chosen && Overlap(a.first, a.last, boot.first, boot.last)) {
      return Describe(a) + " covers the " + Describe(boot);
    }
    for (const Span& b : spans) {
      if (&a == &b || !b.present) continue;
      // Only chosen pairs conflict; the array-order test reports each pair once, naming the
      // earlier area first.
      if (b.chosen && &a < &b && Overlap(a.first, a.last, b.first, b.last)) {
        return Describe(a) + " overlaps the " + Describe(b);
      }
      // A zero-sized DIB is skipped, and an area's own DIB is never tested because b is never a.
      if (b.dib.size && Overlap(a.first, a.last, b.dib.address, b.dib.address + b.dib.size - 1)) {
        return Describe(a) + " covers the " + b.name + " area's information block";
      }
    }
  }
  return {};
}

}  // namespace Module::Update
