// Which areas differ: the decision a roll-out skips or updates a host on.
#include "query/version_compare.h"

#include <gtest/gtest.h>

namespace {

using BEXMOND::Query::AreaComparison;
using BEXMOND::Query::CompareAreas;
using BEXMOND::Query::ControllerVersions;
using BEXMOND::Query::ImageVersions;
using BEXMOND::Query::SameVersion;

TEST(SameVersionTest, ComparesTheNumbersBothCarry) {
  struct Case {
    const char* running;
    const char* image;
    bool same;
  };
  const Case cases[] = {
      {"01.16", "01.16.4802", true},  // the running op code has no build number
      {"01.15", "01.16.4802", false},
      {"0A.1B", "0a.1b", true},  // the BMC's boot block in upper case
      {"02.07", "02.08", false},
      {"04.01.0c2a", "04.01.0c2a", true},  // the ME's four numbers
      {"04.01.0c2b", "04.01.0c2a", false},
      {"01.6", "01.06", false},  // no version text: never the same
      {"0.0", "00.00", false},   // the stand-in for an unreadable boot block
      {"ERROR.ERROR", "01.15", false},
      {"01", "01.15", false},
      {"", "", false},
      {"01.15", "QVB NOT PRESENT", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameVersion(c.running, c.image), c.same) << c.running << " / " << c.image;
  }
}

ImageVersions Image() {
  ImageVersions image;
  image.target = "0x20";
  image.versions = {
      {"boot", "01.15"}, {"opcode", "01.16.4802"}, {"pia", "02.08"}, {"qvb3", "02.05"}};
  return image;
}

std::vector<std::string> Differing(const std::vector<AreaComparison>& areas) {
  std::vector<std::string> names;
  for (const AreaComparison& a : areas) {
    if (a.differs) names.push_back(a.area);
  }
  return names;
}

TEST(CompareAreasTest, AreasTheControllerHasAndAnUnreadVersionDiffers) {
  ControllerVersions bmc;
  bmc.present = true;
  // No add-in module: no qvb3 area; the PIA was listed but could not be read.
  bmc.versions = {{"boot", "01.15"}, {"opcode", "01.16"}, {"pia", std::nullopt}};
  const std::vector<AreaComparison> areas = CompareAreas(bmc, Image());
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(areas[0].area, "boot");
  EXPECT_FALSE(areas[0].differs);
  EXPECT_EQ(areas[1].running, "01.16");
  EXPECT_EQ(areas[1].image, "01.16.4802");
  EXPECT_FALSE(areas[1].differs);
  EXPECT_EQ(areas[2].area, "pia");
  EXPECT_FALSE(areas[2].running.has_value());
  EXPECT_EQ(Differing(areas), std::vector<std::string>{"pia"});
}

TEST(CompareAreasTest, AControllerThatWasNotReadDiffersEverywhere) {
  ControllerVersions failed;
  failed.present = true;
  failed.error = 1238;
  failed.versions = {{"boot", "01.15"}};  // never trusted once the inventory failed
  ControllerVersions absent;
  for (const ControllerVersions& controller : {failed, absent}) {
    const std::vector<AreaComparison> areas = CompareAreas(controller, Image());
    EXPECT_EQ(Differing(areas), (std::vector<std::string>{"boot", "opcode", "pia", "qvb3"}));
    for (const AreaComparison& a : areas) EXPECT_FALSE(a.running.has_value()) << a.area;
  }
}

}  // namespace
