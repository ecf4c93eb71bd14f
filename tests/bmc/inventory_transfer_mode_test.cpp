// A BMC that will not leave firmware transfer mode: the inventory polls for it through the clock
// seam and ends with 1124, and the BMC that does leave is brought back before its versions are
// read. In-process, against the virtual BMC on a background thread, through the real driver
// library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fault_plan.h"
#include "modules/bmc/raw_packet.h"
#include "modules/module_table.h"
#include "platform/clock.h"
#include "shell/controller_inventory.h"
#include "shell/error_report.h"
#include "shell/interface_layer.h"
#include "sim_bmc.h"
#include "vm_server.h"

namespace {

std::vector<uint8_t> SampleFlash() {
  std::ifstream in(std::string(BEXMOND_SOURCE_DIR) + "/samples/bmc_sample.bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Captured(std::FILE* f) {
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

class InventoryTransferModeTest : public ::testing::Test {
 protected:
  // One simulator for the suite: the driver library keeps its link for the life of the process.
  static void SetUpTestSuite() {
    s_bmc = new BmcSim::SimBmc();
    s_bmc->addController(0x20, SampleFlash());
    s_server = new BmcSim::VmServer(*s_bmc);
    std::string why;
    ASSERT_TRUE(s_server->listenTcp(0, why)) << why;
    s_server->start();
    // The driver library is found in the build folder; the link goes to this simulator.
    setenv("sb_dll_dir", BEXMOND_BINARY_DIR, 1);
    setenv("BEXMOND_IPMI", ("vm:127.0.0.1:" + std::to_string(s_server->port())).c_str(), 1);
    Module::RegisterModules();
    BuildErrorTables();
  }
  static void TearDownTestSuite() {
    s_server->stop();
    s_server->join();
    delete s_server;
    delete s_bmc;
  }
  void SetUp() override {
    // Put the BMC into transfer mode the way an interrupted update leaves it.
    const std::vector<std::string> enter =
        Module::BMCConfig::RawPacketExecutor().execIPMICommand("20 08 00 00 4B 56 52 54 4E");
    ASSERT_FALSE(enter.empty());
    ASSERT_EQ(enter[0], "0");
    ASSERT_TRUE(s_bmc->view(0x20).transfer);
  }

  static BmcSim::SimBmc* s_bmc;
  static BmcSim::VmServer* s_server;
  BmcSim::SimBmc& m_bmc = *s_bmc;
  Platform::FakeClock m_clock;
};

BmcSim::SimBmc* InventoryTransferModeTest::s_bmc = nullptr;
BmcSim::VmServer* InventoryTransferModeTest::s_server = nullptr;

TEST_F(InventoryTransferModeTest, ControllerThatStaysInTransferModeEndsWith1124) {
  m_bmc.faults().add(BmcSim::parseFaultRule("nth 1 08 04 stay"));
  Platform::ScopedClock clock(m_clock);
  ActionPacket packet{
      {"ActionName", "system_bmc_inventory"}, {"bootcode", "TRUE"}, {"opecode", "TRUE"}};
  const BEXMOND::ControllerInventoryRow* row =
      BEXMOND::FindControllerInventory("system_bmc_inventory");
  ASSERT_NE(row, nullptr);
  InterfaceLayer layer;
  std::FILE* out = std::tmpfile();
  const BEXMOND::InventoryOutcome outcome =
      BEXMOND::RunControllerInventory(*row, packet, layer, out);
  const std::string screen = Captured(out);
  std::fclose(out);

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
  Platform::ScopedClock clock(m_clock);
  ActionPacket packet{
      {"ActionName", "system_bmc_inventory"}, {"bootcode", "TRUE"}, {"opecode", "TRUE"}};
  InterfaceLayer layer;
  std::FILE* out = std::tmpfile();
  const BEXMOND::InventoryOutcome outcome = BEXMOND::RunControllerInventory(
      *BEXMOND::FindControllerInventory("system_bmc_inventory"), packet, layer, out);
  const std::string screen = Captured(out);
  std::fclose(out);

  EXPECT_EQ(outcome.kind, BEXMOND::InventoryOutcome::Kind::kExit) << screen;
  EXPECT_EQ(outcome.code, 0);
  EXPECT_NE(screen.find("\nBoot Block \t01.15\nOp Code \t01.15"), std::string::npos) << screen;
  EXPECT_FALSE(m_bmc.view(0x20).transfer);
  EXPECT_LT(m_clock.sleptMs(), 57000u);
}

}  // namespace
