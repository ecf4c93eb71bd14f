// A BMC that will not leave firmware transfer mode: the inventory polls for it through the clock
// seam and ends with 1124, and the BMC that does leave is brought back before its versions are
// read. In-process, against the virtual BMC.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fault_plan.h"
#include "modules/module_table.h"
#include "platform/clock.h"
#include "platform/update_lock.h"
#include "shell/controller_inventory.h"
#include "shell/error_report.h"
#include "shell/interface_layer.h"
#include "sim_bmc.h"
#include "screen_file.h"
#include "sim_rig.h"

namespace {

class InventoryTransferModeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildErrorTables(); }
  // The BMC in transfer mode, as an interrupted update leaves it.
  void SetUp() override { rig.bmc().setTransferMode(0x20, true); }

  TestSupport::SimRig rig;
  BmcSim::SimBmc& m_bmc = rig.bmc();
  Platform::FakeClock& m_clock = rig.clock();
};

TEST_F(InventoryTransferModeTest, ControllerThatStaysInTransferModeEndsWith1124) {
  rig.fault("nth 1 08 04 stay");
  ActionPacket packet{
      {"ActionName", "system_bmc_inventory"}, {"bootcode", "TRUE"}, {"opecode", "TRUE"}};
  const BEXMOND::ControllerInventoryRow* row =
      BEXMOND::FindControllerInventory("system_bmc_inventory");
  ASSERT_NE(row, nullptr);
  InterfaceLayer layer;
  ScreenFile out;
  const BEXMOND::InventoryOutcome outcome =
      BEXMOND::RunControllerInventory(*row, packet, layer, out.file());
  const std::string screen = out.text();

  EXPECT_EQ(outcome.kind, BEXMOND::InventoryOutcome::Kind::kReportError) << screen;
  EXPECT_EQ(outcome.code, 1124);
  EXPECT_EQ(ErrorText(1124), "Could not exit FW transfer mode");
  EXPECT_EQ(ExitStatusForError(1124), 7);
  EXPECT_NE(screen.find("\nThe device is in fw transfer mode. \n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Boot Block"), std::string::npos) << screen;
  EXPECT_TRUE(m_bmc.view(0x20).transfer);
  // Twenty polls three seconds apart, all on the fake clock.
  EXPECT_GE(m_clock.sleptMs(), 57000u);
}

TEST_F(InventoryTransferModeTest, ControllerThatLeavesIsInventoried) {
  ActionPacket packet{
      {"ActionName", "system_bmc_inventory"}, {"bootcode", "TRUE"}, {"opecode", "TRUE"}};
  InterfaceLayer layer;
  ScreenFile out;
  const BEXMOND::InventoryOutcome outcome = BEXMOND::RunControllerInventory(
      *BEXMOND::FindControllerInventory("system_bmc_inventory"), packet, layer, out.file());
  const std::string screen = out.text();

  EXPECT_EQ(outcome.kind, BEXMOND::InventoryOutcome::Kind::kExit) << screen;
  EXPECT_EQ(outcome.code, 0);
  EXPECT_NE(screen.find("\nBoot Block \t01.15\nOp Code \t01.15"), std::string::npos) << screen;
  EXPECT_FALSE(m_bmc.view(0x20).transfer);
  EXPECT_LT(m_clock.sleptMs(), 57000u);
}

// While an update holds the lock, the controller in transfer mode is that update's: the
// inventory sends nothing and says why. Once the lock is free (the update was killed), the same
// inventory brings the controller back and gives the operator the front panel again.
TEST_F(InventoryTransferModeTest, AnUpdatesControllerIsLeftAloneAKilledOnesIsBroughtBack) {
  rig.bmc().directExchange(0x20, {0x00, 0x0A, {0x0F}});  // the panel as the update locked it
  const size_t before = rig.exchanges();
  ActionPacket packet{
      {"ActionName", "system_bmc_inventory"}, {"bootcode", "TRUE"}, {"opecode", "TRUE"}};
  const BEXMOND::ControllerInventoryRow& row =
      *BEXMOND::FindControllerInventory("system_bmc_inventory");
  InterfaceLayer layer;
  {
    Platform::UpdateLock update;
    ASSERT_TRUE(update.Acquire(0));
    ScreenFile out;
    const BEXMOND::InventoryOutcome busy = BEXMOND::RunControllerInventory(row, packet, layer, out.file());
    EXPECT_EQ(busy.kind, BEXMOND::InventoryOutcome::Kind::kReportError) << out.text();
    EXPECT_EQ(busy.code, 2046);
    EXPECT_NE(ExitStatusForError(2046), 0);
    EXPECT_EQ(rig.exchanges(), before);
    EXPECT_TRUE(m_bmc.view(0x20).transfer);
  }
  ScreenFile out;
  const BEXMOND::InventoryOutcome after = BEXMOND::RunControllerInventory(row, packet, layer, out.file());
  EXPECT_EQ(after.kind, BEXMOND::InventoryOutcome::Kind::kExit) << out.text();
  EXPECT_FALSE(m_bmc.view(0x20).transfer);
  EXPECT_EQ(m_bmc.view(0x20).frontPanel, 0) << "the panel is left locked";
}

}  // namespace
