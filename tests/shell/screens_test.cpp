// Whole screens: a parser packet through the pre-processing and the action handler to stdout.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "shell/action_catalog.h"
#include "shell/action_handler.h"
#include "shell/action_preprocessor.h"
#include "shell/display_handler.h"
#include "shell/interface_layer.h"

namespace {

// Reads in binary so the screen compares byte for byte, line endings included; a missing file
// gives an empty string, which the callers assert against.
std::string Golden(const char* name) {
  std::ifstream in(std::string(BEXMOND_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each parsed name goes through the preprocessor first, which renames it (help becomes
// bexmond_help, as the next test shows), then through the handler, and the captured stdout must
// equal its golden screen exactly.
TEST(Screens, HelpAndMismatchMatchTheirGoldenScreens) {
  struct Case {
    const char* parsedName;
    const char* golden;
  } cases[] = {
      {"help", "screen_help.txt"},
      {"commandmismatch", "screen_mismatch.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parsedName);
    ActionPacket packet = {{"ActionName", c.parsedName}, {"Command", "-x"}};
    ASSERT_EQ(BEXMOND::action_preprocessor(packet), 0);
    ::testing::internal::CaptureStdout();
    InterfaceLayer layer;  // these screens reach no engine
    DisplayHandler display;
    const int32_t rc = ActionHandler::ActionHandlerMain(packet, layer, ActionCatalog::Bexmond(), display);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    const std::string golden = Golden(c.golden);
    // Checked before the comparison, so a missing or empty data file is reported as such and not
    // as a screen mismatch.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(out, golden);
  }
}

// Short names gain their prefix. Inventory packets with no area flag get all four areas, and one
// that names an area keeps only that one. Names the preprocessor does not know, such as the
// capitalised "Help", pass through unchanged.
TEST(Screens, PreprocessingRenamesAndFillsAreaDefaults) {
  struct Case {
    ActionPacket in;
    ActionPacket out;
  } cases[] = {
      {{{"ActionName", "nocommand"}}, {{"ActionName", "system_bmc_update_nocommand"}}},
      {{{"ActionName", "commandmismatch"}, {"Command", "-q"}},
       {{"ActionName", "bexmond_commandmismatch"}, {"Command", "-q"}}},
      {{{"ActionName", "help"}}, {{"ActionName", "bexmond_help"}}},
      {{{"ActionName", "fw_hex_file_inventory"}, {"packagename", "a.hex"}},
       {{"ActionName", "fw_hex_file_inventory"}, {"packagename", "a.hex"}, {"bootcode", "TRUE"},
        {"opecode", "TRUE"}, {"pia", "TRUE"}, {"qvb3", "TRUE"}}},
      {{{"ActionName", "fw_bin_file_inventory"}, {"pia", "TRUE"}},
       {{"ActionName", "fw_bin_file_inventory"}, {"pia", "TRUE"}}},
      {{{"ActionName", "fw_bin_file_inventory"}},
       {{"ActionName", "fw_bin_file_inventory"}, {"bootcode", "TRUE"}, {"opecode", "TRUE"},
        {"pia", "TRUE"}, {"qvb3", "TRUE"}}},
      // The controller inventories talk to the BMC and end the process: see inventory_e2e_test.
      {{{"ActionName", "system_bmc_update"}, {"packagename", "a.hex"}},
       {{"ActionName", "system_bmc_update"}, {"packagename", "a.hex"}}},
      {{{"ActionName", "Help"}}, {{"ActionName", "Help"}}},
  };
  for (const Case& c : cases) {
    ActionPacket packet = c.in;
    SCOPED_TRACE(c.in.at("ActionName"));
    EXPECT_EQ(BEXMOND::action_preprocessor(packet), 0);
    EXPECT_EQ(packet, c.out);
  }
}

TEST(Screens, HscInventoryNamesOneAddress) {
  // The immediately invoked lambda builds the single answer map the display reads, holding only
  // the boot block version.
  const std::vector<XAnswerMap> answers = {[] {
    XAnswerMap a;
    Common::AddLeaf(a, "/BMC/INFO/HSC_BOOT_AREA_VERSION", "2.3");
    return a;
  }()};
  const std::string golden = Golden("screen_help.txt");
  // The header is everything before the first "\n***" line of the help screen, so both screens
  // must share the same banner.
  const std::string header = golden.substr(0, golden.find("\n***"));
  const std::string body =
      "\n***************************************************"
      "\nTrying to communicate with device on address  0xc0"
      "%s"
      "\nBoot Block \t2.3"
      "\n***************************************************"
      "\nSuccessful Termination\n";
  struct Case {
    ActionPacket packet;
    const char* address;
  } cases[] = {
      {{{"ActionName", "system_hsc_inventory"}, {"bootcode", "TRUE"}}, "0xc0"},
      {{{"ActionName", "system_hsc_inventory"}, {"bootcode", "TRUE"}, {"secondary", "TRUE"}},
       "0xc2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ::testing::internal::CaptureStdout();
    // The display is called directly with a full action name, skipping the preprocessor and any
    // interface layer.
    DisplayHandler().DisplayHandlerMain(answers, c.packet);
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::string expected = body;
    // For the secondary case, "%s" becomes "\nInventory on address 0xc2". The earlier "Trying to
    // communicate" line keeps 0xc0 in both cases, so only the inventory line names the chosen
    // address.
    expected.replace(expected.find("%s"), 2, std::string("\nInventory on address ") + c.address);
    EXPECT_EQ(out, header + expected);
  }
}

}  // namespace
