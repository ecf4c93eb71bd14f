// The platform family: decided from the board's identity by the table, overridden by the
// setting, classic for a board the table does not know or a machine without DMI.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "modules/bmc/platform_family.h"

namespace Module::BMCConfig {
namespace {

TEST(PlatformFamilyTest, BoardTableSettingAndUnknownBoards) {
  namespace fs = std::filesystem;
  struct Case {
    const char* board;    // nullptr: no such file
    const char* product;
    const char* setting;
    PlatformFamily family;
  };
  const Case cases[] = {
      {"QPLAT-N1", "whatever", "", PlatformFamily::kNextGeneration},
      {"QPLAT-L2\n", nullptr, "", PlatformFamily::kOldest},
      {"QPLAT-T1", nullptr, "", PlatformFamily::kNewer},
      {nullptr, "QPLAT-M4", "", PlatformFamily::kOlder},  // no board name: the product's
      {"TESTBOARD", nullptr, "", PlatformFamily::kClassic},
      {nullptr, nullptr, "", PlatformFamily::kClassic},    // no DMI at all
      {"QPLAT-N1", nullptr, "oldest", PlatformFamily::kOldest},
      {"QPLAT-L1", nullptr, "next-generation", PlatformFamily::kNextGeneration},
      {"QPLAT-N1", nullptr, "bogus", PlatformFamily::kNextGeneration},  // not a family: ignored
  };
  for (const Case& c : cases) {
    fs::remove_all("dmi");
    fs::create_directories("dmi");
    if (c.board) std::ofstream("dmi/board_name") << c.board;
    if (c.product) std::ofstream("dmi/product_name") << c.product;
    EXPECT_EQ(FamilyOf(Platform::ReadBoardIdentity("dmi"), c.setting), c.family)
        << (c.board ? c.board : "-") << " / " << (c.product ? c.product : "-") << " / " << c.setting;
  }
  EXPECT_FALSE(IsNewerPlatform(PlatformFamily::kClassic));
  EXPECT_TRUE(IsNewerPlatform(PlatformFamily::kNewer));
  EXPECT_TRUE(IsNewerPlatform(PlatformFamily::kNextGeneration));
}

}  // namespace
}  // namespace Module::BMCConfig

#include "modules/bmc/bmc_config_module.h"
#include "sim_rig.h"

namespace Module::BMCConfig {
namespace {

// On the families newer than the three oldest a satellite controller gets one attempt, the BMC
// still three.
TEST(PlatformFamilyTest, NewerPlatformsGiveSatellitesOneAttempt) {
  for (PlatformFamily family : {PlatformFamily::kClassic, PlatformFamily::kNewer}) {
    TestSupport::SimRig rig;
    rig.add(0xC0);
    for (int i = 1; i <= 6; ++i) rig.fault("at " + std::to_string(i) + " noanswer");
    XAnswerMap answer;
    BMCConfigModule(0, rig.transport(), rig.clock(), family).ProcessXQuery("/BMC/CONTROLLER[192]/MODE", answer);
    EXPECT_EQ(rig.exchanges(), IsNewerPlatform(family) ? 1u : 3u) << PlatformFamilyName(family);
    const size_t before = rig.exchanges();
    BMCConfigModule(0, rig.transport(), rig.clock(), family).ProcessXQuery("/BMC/CONTROLLER[32]/MODE", answer);
    EXPECT_EQ(rig.exchanges() - before, 3u) << "the BMC: " << PlatformFamilyName(family);
  }
}

}  // namespace
}  // namespace Module::BMCConfig
