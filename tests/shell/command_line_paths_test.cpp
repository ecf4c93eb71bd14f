// Linux paths on the command line, from the words to the query that reaches the engine: the
// pre-scan, the parser, the action handler and the director must agree on which word is a file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/x_director.h"
#include "shell/action_catalog.h"
#include "shell/action_handler.h"
#include "shell/display_handler.h"
#include "shell/entry.h"
#include "shell/interface_layer.h"
#include "shell/shell_state.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_queries;  // what reached a module, in order

// Answers every query with one leaf, so the file inventory runs to its end.
class RecordingModule : public Common::XModule {
 public:
  void ProcessXQuery(const std::string& query, XAnswerMap& answer) override {
    g_queries.push_back(query);
    Common::AddLeaf(answer, query + "/BOOT_AREA_VERSION", "1.0");
  }
};

struct Case {
  std::vector<std::string> args;  // behind the program path
  ActionPacket packet;
  bool interactive;
  std::string errorLog;
  std::vector<std::string> queries;
};

const char T[] = "TRUE";

class CommandLinePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SDK::ModuleFactories f;
    f.bmc = [](const std::string&) { return std::make_unique<RecordingModule>(); };
    f.file = [](const std::string&) { return std::make_unique<RecordingModule>(); };
    SDK::XDirectorImpl::CreateInstance()->SetModuleFactories(std::move(f));
    // Files in the working folder: lower-case and upper-case names, a folder, and a file named
    // like an option.
    fs::create_directories("FW");
    for (const char* name : {"bmcimage", "UPPER", "FW/BMCIMG", "-b"}) std::ofstream(name) << "x";
  }
  void TearDown() override { SDK::XDirectorImpl::CreateInstance()->SetModuleFactories({}); }

  // Start-up and the action handler of the parsed packet, as the program runs them.
  void Run(const Case& c) {
    BEXMOND::g_errorLogFileName[0] = '\0';
    BEXMOND::g_interactive = true;
    g_queries.clear();
    std::vector<const char*> argv{"/usr/local/ni/bexmond"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    CCmdParser parser;
    BEXMOND::StartUp(parser, static_cast<int>(argv.size() - 1), argv.data());
    ASSERT_EQ(parser.PacketCount(), 1);
    EXPECT_EQ(parser.Packet(0), c.packet);
    EXPECT_EQ(BEXMOND::g_interactive, c.interactive);
    EXPECT_EQ(std::string(BEXMOND::g_errorLogFileName), c.errorLog);

    char* buffer = nullptr;
    size_t size = 0;
    FILE* screen = open_memstream(&buffer, &size);
    InterfaceLayer layer;
    DisplayHandler display(screen);
    ActionHandler::ActionHandlerMain(parser.Packet(0), layer, ActionCatalog::Bexmond(), display);
    fclose(screen);
    free(buffer);
    EXPECT_EQ(g_queries, c.queries);
  }
};

TEST_F(CommandLinePathsTest, WordsBecomePacketInteractiveModeAndQuery) {
  const std::string here = fs::current_path().string();
  const Case cases[] = {
      // An absolute path is a file, whatever it holds: "errlog", "/ni", capitals, no dot.
      {{"-i", "/srv/errlogs/fw.hex"},
       {{"ActionName", "fw_hex_file_inventory"}, {"packagename", "/srv/errlogs/fw.hex"}},
       true, "", {"/FILE/HEX/\"/srv/errlogs/fw.hex\""}},
      {{"-i", "/srv/errlog=old/fw.hex"},
       {{"ActionName", "fw_hex_file_inventory"}, {"packagename", "/srv/errlog=old/fw.hex"}},
       true, "", {"/FILE/HEX/\"/srv/errlog=old/fw.hex\""}},
      {{"-i", "/srv/fw/BMCIMG"},
       {{"ActionName", "fw_hex_file_inventory"}, {"packagename", "/srv/fw/BMCIMG"}},
       true, "", {"/FILE/HEX/\"/srv/fw/BMCIMG\""}},
      {{"-i", "/opt/ni/fw.hex"},
       {{"ActionName", "fw_hex_file_inventory"}, {"packagename", "/opt/ni/fw.hex"}},
       true, "", {"/FILE/HEX/\"/opt/ni/fw.hex\""}},
      {{"/I", here + "/FW/BMCIMG"},
       {{"ActionName", "fw_hex_file_inventory"}, {"packagename", here + "/FW/BMCIMG"}},
       true, "", {"/FILE/HEX/\"" + here + "/FW/BMCIMG\""}},
      // An existing folder at the top is a file too.
      {{"-i", "/tmp"},
       {{"ActionName", "fw_hex_file_inventory"}, {"packagename", "/tmp"}},
       true, "", {"/FILE/HEX/\"/tmp\""}},
      // "//" inside the quoted file name is part of the name, not an empty query segment.
      {{"-i", "/srv//fw.hex"},
       {{"ActionName", "fw_hex_file_inventory"}, {"packagename", "/srv//fw.hex"}},
       true, "", {"/FILE/HEX/\"/srv//fw.hex\""}},
      // A relative path, or a name that exists as written, keeps its case; any other value is
      // lower-cased, so a name typed in capitals still finds its lower-case file.
      {{"-i", "FW/BMCIMG"},
       {{"ActionName", "fw_hex_file_inventory"}, {"packagename", "FW/BMCIMG"}},
       true, "", {"/FILE/HEX/\"FW/BMCIMG\""}},
      {{"-i", "UPPER"},
       {{"ActionName", "fw_hex_file_inventory"}, {"packagename", "UPPER"}},
       true, "", {"/FILE/HEX/\"UPPER\""}},
      {{"-i", "BMCIMAGE"},
       {{"ActionName", "fw_hex_file_inventory"}, {"packagename", "bmcimage"}},
       true, "", {"/FILE/HEX/\"bmcimage\""}},
      // Options stay options: either prefix, any case, "-ni" anywhere, a '-' word even where a
      // file of that name exists, and the error-log option in both forms.
      {{"/ni", "-U", "Fw.Hex"},
       {{"ActionName", "system_bmc_update"}, {"non-interactive", T}, {"packagename", "Fw.Hex"}},
       false, "",
       {"/BMC/INFO/QVB/VERSION", "/FILE/HEX/\"Fw.Hex\"", "/BMC/INFO", "/BMC/INFO/QVB/VERSION",
        "/BMC/INFO/MODE", "/BMC/INFO/QVB/VERSION"}},
      {{"-i", "-b", "Fw.Hex"},
       {{"ActionName", "fw_hex_file_inventory"}, {"bootcode", T}, {"packagename", "Fw.Hex"}},
       true, "", {"/FILE/HEX/\"Fw.Hex\""}},
      {{"-i", "/srv/img-ni.hex"},
       {{"ActionName", "fw_hex_file_inventory"}, {"packagename", "/srv/img-ni.hex"}},
       false, "", {"/FILE/HEX/\"/srv/img-ni.hex\""}},
      {{"-i", "x.hex", "-errlog=/var/log/run.txt"},
       {{"ActionName", "fw_hex_file_inventory"}, {"packagename", "x.hex"}},
       true, "/var/log/run.txt", {"/FILE/HEX/\"x.hex\""}},
      {{"/errlog=run.txt", "-i", "x.hex"},
       {{"ActionName", "fw_hex_file_inventory"}, {"packagename", "x.hex"}},
       true, "run.txt", {"/FILE/HEX/\"x.hex\""}},
      {{"/I", "/ADDRESS=C0"},
       {{"ActionName", "system_hsc_inventory"}, {"hsc", T}},
       true, "", {"/BMC/INFO/HSC_BOOT_AREA_VERSION"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Run(c);
  }
}

}  // namespace
