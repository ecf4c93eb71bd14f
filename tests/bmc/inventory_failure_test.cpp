// Controllers that answer badly or not at all: an inventory shows only the versions it could
// read, never a stand-in, and ends with an error rather than with success. In-process, against
// the virtual BMC, through the shell's inventory entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "modules/module_table.h"
#include "shell/controller_inventory.h"
#include "shell/error_report.h"
#include "shell/interface_layer.h"
#include "screen_file.h"
#include "sim_rig.h"

namespace {

// A rule on every exchange (or every Get Device ID) rather than on one.
std::vector<std::string> Always(const std::string& action, bool deviceIdOnly = true) {
  std::vector<std::string> rules;
  for (int n = 1; n <= 64; ++n) {
    rules.push_back((deviceIdOnly ? "nth " : "at ") + std::to_string(n) +
                    (deviceIdOnly ? " 06 01 " : " ") + action);
  }
  return rules;
}

constexpr char kStars[] = "***************************************************";

struct Case {
  const char* name;
  const char* action;
  std::vector<uint8_t> satellites;  // controllers behind the BMC
  std::vector<std::string> faults;
  std::string screen;  // from the inventory line on
  const char* error;   // nullptr: the inventory succeeds
  int status;          // exit status
};

class InventoryFailureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildErrorTables(); }
};

TEST_F(InventoryFailureTest, VersionsThatCannotBeReadFailTheInventory) {
  const char* bmc = "system_bmc_inventory";
  const char* lcp = "system_lcp_inventory";
  const std::string bmcLine = "Inventory on address 0x20\n";
  const std::string lcpLine = "Inventory on address 0x22";
  const Case cases[] = {
      {"BMC answers", bmc, {}, {}, bmcLine + "\nBoot Block \t01.15\nOp Code \t01.15", nullptr, 0},
      {"BMC silent", bmc, {}, Always("noanswer"), bmcLine, "BMC Interface Error", 16},
      {"BMC closes the link", bmc, {}, Always("drop", false), bmcLine, "BMC Interface Error", 16},
      {"BMC answers C1h", bmc, {}, Always("cc C1"), bmcLine, "Invalid IPMI command.", 16},
      {"BMC answers FFh", bmc, {}, Always("cc FF"), bmcLine, "Completion code error.", 13},
      // One Get Device ID answers every version read of a run (a repeat is not sent), so a
      // BMC that refuses it with C1h fails the inventory before a version line.
      {"BMC answers C1h", bmc, {}, Always("cc C1"), bmcLine, "Invalid IPMI command.", 16},
      {"BMC answers 0 data bytes", bmc, {}, Always("short 0"), bmcLine, "Get version error.", 16},
      {"BMC answers 1 data byte", bmc, {}, Always("short 1"), bmcLine, "Get version error.", 16},
      {"BMC answers 2 data bytes", bmc, {}, Always("short 2"), bmcLine, "Get version error.", 16},
      {"BMC answers 3 data bytes", bmc, {}, Always("short 3"), bmcLine, "Get version error.", 16},
      {"LCP answers", lcp, {0x22}, {},
       lcpLine + "\nBoot Block \t00.00\nOp Code \t00.00\n" + kStars + "\nSuccessful Termination\n ",
       nullptr, 0},
      // An absent LCP ends as an absent HSC does.
      {"LCP absent", lcp, {}, {}, lcpLine + "\n", "Completion code error.", 13},
      {"HSC absent", "system_hsc_inventory", {}, {}, "Inventory on address 0xC0\n",
       "Completion code error.", 13},
      {"LCP answers 2 data bytes", lcp, {0x22}, Always("short 2"), lcpLine + "\n",
       "Get version error.", 16},
      {"ME answers 12 data bytes", "system_me_inventory", {0x2C}, Always("@2C short 12"),
       "Inventory on address 0x2C\n", "Get version error.", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSupport::SimRig rig;
    for (uint8_t addr : c.satellites) rig.add(addr);
    for (const std::string& rule : c.faults) rig.fault(rule);
    // The area keys the pre-processing sets when the command line names none.
    ActionPacket packet{{"ActionName", c.action}, {"bootcode", "TRUE"}, {"opecode", "TRUE"}};
    const BEXMOND::ControllerInventoryRow* row = BEXMOND::FindControllerInventory(c.action);
    ASSERT_NE(row, nullptr);
    InterfaceLayer layer;
    ScreenFile out;
    const BEXMOND::InventoryOutcome outcome =
        BEXMOND::RunControllerInventory(*row, packet, layer, out.file());
    const std::string screen = out.text();

    EXPECT_EQ(screen.substr(screen.find("Inventory on address")), c.screen);
    if (!c.error) {
      EXPECT_EQ(outcome.kind, BEXMOND::InventoryOutcome::Kind::kExit);
      EXPECT_EQ(outcome.code, c.status);
      continue;
    }
    EXPECT_NE(outcome.kind, BEXMOND::InventoryOutcome::Kind::kExit);
    EXPECT_EQ(ErrorText(outcome.code), c.error);
    EXPECT_EQ(ExitStatusForError(outcome.code), c.status);
  }
}

// A BMC of another kind lists no boot-block version: the op code alone is its inventory, and an
// inventory that asks for the boot block alone has nothing to show.
TEST_F(InventoryFailureTest, BmcWithoutBootBlockVersion) {
  struct Case {
    ActionPacket packet;
    std::string screen;
    bool succeeds;
  } cases[] = {
      {{{"ActionName", "system_bmc_inventory"}, {"bootcode", "TRUE"}, {"opecode", "TRUE"}},
       "\nOp Code \t01.15",
       true},
      {{{"ActionName", "system_bmc_inventory"}, {"bootcode", "TRUE"}}, "", false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.packet.size());
    BmcSim::SimConfig config;
    config.bmcDeviceId = 0x20;
    TestSupport::SimRig rig(config);
    InterfaceLayer layer;
    ScreenFile out;
    const BEXMOND::InventoryOutcome outcome = BEXMOND::RunControllerInventory(
        *BEXMOND::FindControllerInventory("system_bmc_inventory"), c.packet, layer, out.file());
    const std::string screen = out.text();
    const std::string intro = "Inventory on address 0x20\n";
    EXPECT_EQ(screen.substr(screen.find(intro) + intro.size()), c.screen);
    if (c.succeeds) {
      EXPECT_EQ(outcome.kind, BEXMOND::InventoryOutcome::Kind::kExit);
      EXPECT_EQ(outcome.code, 0);
    } else {
      EXPECT_EQ(outcome.kind, BEXMOND::InventoryOutcome::Kind::kReportError);
      EXPECT_EQ(ErrorText(outcome.code), "Get version error.");
    }
  }
}

}  // namespace
