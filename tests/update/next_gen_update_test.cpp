// The next-generation update of the newest platform family against the virtual BMC: the image
// over KCS in 127-byte requests, or as one file on the BMC's USB disk (a folder of stand-in
// devices, a FAT image the BMC reads back); every failure with its code, and update mode left
// on every way out after the handshake.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "fake_block_devices.h"
#include "modules/bmc/update/next_gen_route.h"
#include "modules/module_table.h"
#include "update_fixture.h"

namespace UpdateTest {
namespace {

namespace fs = std::filesystem;
using Module::BMCConfig::BMCConfigModule;
using Module::BMCConfig::PlatformFamily;
using Module::QuorlBMCFWController_NS::QuorlBMCFWController;
using Bytes = std::vector<uint8_t>;

const Bytes kFileName = {0x0D, 'u', 's', 'b', ':', '/', '/', 'b', 'm', 'c', '.', 'b', 'i', 'n'};

bool Holds(const Bytes& flash, const Bytes& image) {
  return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

// The update controls sent, by operation.
size_t Controls(TestSupport::SimRig& rig, uint8_t operation) {
  size_t n = 0;
  for (const auto& e : Sent(rig, 0x08, 0x29)) n += !e.request.empty() && e.request[0] == operation;
  return n;
}

class NextGenUpdate : public ::testing::Test {
 protected:
  const Bytes image = Build(BmcDescription());
  const std::string file = WriteImage("new.bin", image, true);
};

TEST_F(NextGenUpdate, KcsRequestsCarryAtMost127BytesAndNothingElse) {
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {{128, {127, 1}}, {127, {127}}, {254, {127, 127}}, {1, {1}}};
  std::mt19937 random(3);
  for (const Case& c : cases) {
    TestSupport::SimRig rig;
    Bytes bytes(c.size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    Module::QuorlHexFileParser_NS::QuorlHexFileParser parsed;
    parsed.InitFromBytes(Bytes(bytes), "image.bin", true);
    BMCConfigModule module(0, rig.transport(), rig.clock());
    QuorlBMCFWController controller(module, 0x20, QUORL_FW_BMC, rig.clock());
    FakeBlockDevices noDisk(fs::absolute("no-disk").string());
    EXPECT_EQ(CodeOf([&] { Module::Update::NextGenRoute(controller, noDisk).Update(parsed, true); }), 0) << c.size;
    std::vector<size_t> pieces;
    Bytes received;
    for (const auto& e : Sent(rig, 0x08, 0x2C)) {
      pieces.push_back(e.request.size());
      received.insert(received.end(), e.request.begin(), e.request.end());
    }
    EXPECT_EQ(pieces, c.pieces) << c.size;
    EXPECT_EQ(received, bytes) << c.size;
    EXPECT_TRUE(Holds(rig.flash(0x20), bytes)) << c.size;
    EXPECT_FALSE(rig.bmc().view(0x20).updateMode);
  }
}

// Over KCS (forced): each fault and each end of the status run, with the code, the flag, the
// flash and how often update mode was left.
TEST_F(NextGenUpdate, EveryFailureLeavesUpdateModeWithItsCode) {
  struct Case {
    const char* name;
    uint8_t finalStatus;
    std::vector<std::string> faults;
    uint32_t extra;
    uint16_t code;
    bool acCycle;
    bool flashed;
    size_t exits;  // exit update mode (28h) sent
    const char* message;
  };
  const Case cases[] = {
      {"done", 0x05, {}, 0, 0, false, true, 1, "BMC Firmware Update Successful \n"},
      {"power cycle", 0x83, {}, 0, 0, true, true, 1, "AC power cycle is required to finish BMC firmware update.\n"},
      {"forbidden", 0x80, {}, 0, 1358, false, false, 1, "BMC Firmware Update Is Forbidden By Policy.\n"},
      {"not compatible", 0x82, {}, 0, 1126, false, false, 1, "BMC Firmware Update Failed.\n"},
      {"any other end", 0x90, {}, 0, 1126, false, false, 1, "BMC Firmware Update Failed.\n"},
      {"never ends", 0x04, {}, 0, 1126, false, false, 1, "BMC Firmware Update Failed.\n"},
      {"update key unreadable", 0x05, {"nth 1 08 26 cc C1"}, 0, 2033, false, false, 0, ""},
      // The refusal may be a lost answer of a BMC that did enter: it is told to leave.
      {"update mode refused", 0x05, {"nth 1 08 27 cc CC"}, 0, 2034, false, false, 1, ""},
      {"update mode answer garbled", 0x05, {"nth 1 08 27 garble"}, 0, 2034, false, false, 1, ""},
      {"options refused", 0x05, {"nth 1 08 2B cc CC"}, kOptNoDownRevision, 2042, false, false, 1, ""},
      {"transfer start refused", 0x05, {"nth 1 08 29 cc D5"}, 0, 2036, false, false, 1, ""},
      {"a block refused", 0x05, {"nth 2 08 2C cc C9"}, 0, 2043, false, false, 1, ""},
      {"a block unanswered", 0x05, {"nth 2 08 2C noanswer", "nth 3 08 2C noanswer", "nth 4 08 2C noanswer"},
       0, 1026, false, false, 1, ""},
      {"transfer finish refused", 0x05, {"nth 2 08 29 cc D5"}, 0, 2037, false, false, 1, ""},
      {"status unreadable", 0x05, {"nth 4 08 29 cc D5"}, 0, 2041, false, false, 1, ""},
      // The BMC's mode says whether the exit took: one that was lost or not carried out is sent again.
      {"exit unanswered", 0x05, {"nth 1 08 28 noanswer"}, 0, 0, false, true, 2, "BMC Firmware Update Successful \n"},
      {"exit not carried out", 0x05, {"nth 1 08 28 stay"}, 0, 0, false, true, 2, "BMC Firmware Update Successful \n"},
      {"exit busy once", 0x05, {"nth 1 08 28 cc C0"}, 0, 0, false, true, 2, "BMC Firmware Update Successful \n"},
  };
  for (const Case& c : cases) {
    BmcSim::SimConfig config;
    config.finalStatus = c.finalStatus;
    TestSupport::SimRig rig(config);
    const Bytes before = rig.flash(0x20);
    for (const std::string& f : c.faults) rig.fault(f);
    QuorlHexFile f = Request(file, kOptOpCode | kOptPia | c.extra);
    const RouteRun run = RunUpdate(rig, f, PlatformFamily::kNextGeneration);
    EXPECT_EQ(run.code, c.code) << c.name << "\n" << run.messages;
    EXPECT_EQ(run.acCycle, c.acCycle) << c.name;
    EXPECT_TRUE(Holds(rig.flash(0x20), c.flashed ? image : before)) << c.name;
    EXPECT_FALSE(rig.bmc().view(0x20).updateMode) << c.name;
    EXPECT_EQ(Sent(rig, 0x08, 0x28).size(), c.exits) << c.name;
    EXPECT_NE(run.messages.find(c.message), std::string::npos) << c.name << "\n" << run.messages;
    EXPECT_EQ(Sent(rig, 0x08, 0x00).size(), 0u) << c.name << ": never the classic transfer mode";
    if (c.code == 0) {
      const auto options = Sent(rig, 0x08, 0x2B);
      ASSERT_EQ(options.size(), 1u) << c.name;
      EXPECT_EQ(options[0].request, (Bytes{0x00, 0x00})) << c.name;
      // The status is read once a second after the transfer's finish.
      const auto controls = Sent(rig, 0x08, 0x29);
      for (size_t i = 2; i < controls.size(); ++i) {
        EXPECT_EQ(controls[i].atMs - controls[i - 1].atMs, 1000u) << c.name;
      }
    }
  }
  // A BMC that never leaves update mode: the image is in, but the run fails with 2035.
  {
    TestSupport::SimRig stuck;
    for (int i = 1; i <= 2; ++i) stuck.fault("nth " + std::to_string(i) + " 08 28 stay");
    const RouteRun run = RunUpdate(stuck, Request(file, kOptOpCode | kOptPia), PlatformFamily::kNextGeneration);
    EXPECT_EQ(run.code, 2035) << run.messages;
    EXPECT_TRUE(Holds(stuck.flash(0x20), image));
    EXPECT_EQ(Sent(stuck, 0x08, 0x28).size(), 2u);
  }
  // No downgrade: both option bytes 01h.
  TestSupport::SimRig rig;
  ASSERT_EQ(RunUpdate(rig, Request(file, kOptOpCode | kOptNoDownRevision), PlatformFamily::kNextGeneration).code, 0);
  EXPECT_EQ(Sent(rig, 0x08, 0x2B).at(0).request, (Bytes{0x01, 0x01}));
}

TEST_F(NextGenUpdate, TheConfigurationIsRestoredBeforeTheHandshake) {
  struct Case {
    const char* name;
    uint32_t extra;
    const char* fault;
    unsigned restores, fullRestores;
    bool unable;
  };
  const Case cases[] = {
      {"nothing asked", 0, nullptr, 0, 0, false},
      {"restore", kOptRestore, nullptr, 1, 0, false},
      {"full restore", kOptFullRestore, nullptr, 0, 1, false},
      {"both: the full one", kOptRestore | kOptFullRestore, nullptr, 0, 1, false},
      {"refused", kOptRestore, "nth 1 30 02 cc CC", 0, 0, true},
  };
  for (const Case& c : cases) {
    TestSupport::SimRig rig;
    if (c.fault) rig.fault(c.fault);
    const RouteRun run = RunUpdate(rig, Request(file, kOptOpCode | c.extra), PlatformFamily::kNextGeneration);
    EXPECT_EQ(run.code, 0) << c.name << "\n" << run.messages;
    EXPECT_EQ(rig.bmc().view(0x20).restores, c.restores) << c.name;
    EXPECT_EQ(rig.bmc().view(0x20).fullRestores, c.fullRestores) << c.name;
    EXPECT_EQ(run.messages.find("Unable to load BMC default...\n") != std::string::npos, c.unable) << c.name;
    EXPECT_TRUE(Holds(rig.flash(0x20), image)) << c.name;
  }
}

// The USB disk route (transfer mode 0) against a folder of stand-in devices: the BMC's FAT disk
// (shown while attached), a FAT disk with another serial, and a device that cannot be read.
TEST_F(NextGenUpdate, TheImageAsOneFileOnTheBmcsDisk) {
  enum class Route { kDisk, kKcs };
  struct Case {
    const char* name;
    bool bmcDisk;         // the BMC's own disk is among the devices
    bool bmcHasDisk;      // the BMC was given a disk image to present
    bool mayMount;
    bool alreadyMounted;
    std::vector<std::string> faults;
    uint16_t code;
    Route route;
    const char* message;
    const char* log;
    size_t detaches;  // detach (operation 6) sent
  };
  const Case cases[] = {
      {"found and mounted", true, true, true, false, {}, 0, Route::kDisk, "Using USB Interface...\n", "found at", 1},
      {"already mounted", true, true, true, true, {}, 0, Route::kDisk, " Done       \n", "found at", 1},
      {"no disk with the serial", false, true, true, false, {}, 0, Route::kKcs,
       "Could not Initialize USB Interface...\n", "no disk with volume serial 23FC-F676 after 6 searches", 1},
      {"may not mount", true, true, false, false, {}, 0, Route::kKcs, "Could not Initialize USB Interface...\n",
       "mounting needs root", 1},
      {"nothing attaches", true, false, true, false, {}, 0, Route::kKcs, "Attach USB Device Timeout...\n", "", 1},
      {"attach refused", true, true, true, false, {"nth 2 08 29 cc D5"}, 0, Route::kKcs,
       "Attach USB Device Failed...\n", "", 0},
      {"file name refused", true, true, true, false, {"nth 4 08 29 cc CC"}, 0, Route::kKcs,
       "Could not Initialize USB Interface...\n", "did not take the file name", 1},
      {"detach refused", true, true, true, false, {"nth 5 08 29 cc D5"}, 2039, Route::kDisk, "", "", 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = fs::absolute("devices" + std::to_string(++n)).string();
    FakeBlockDevices devices(folder);
    const std::string bmcDisk = devices.path("sdb"), otherDisk = devices.path("sda");
    ASSERT_TRUE(TestSupport::MakeFatImage(otherDisk, "12345678", 4));
    fs::create_directory(devices.path("sdc"));  // opens, but cannot be read
    const std::string presented = c.bmcDisk ? bmcDisk : otherDisk;
    if (c.bmcDisk) {
      ASSERT_TRUE(TestSupport::MakeFatImage(bmcDisk, "23FCF676", 4));
    }
    BmcSim::SimConfig config;
    if (c.bmcHasDisk) config.usbDisk = presented;
    TestSupport::SimRig rig(config);
    devices.showWhen(fs::path(presented).filename().string(), [&rig] { return rig.bmc().view(0x20).usbAttached; });
    if (!c.mayMount) devices.refuseMounts();
    const std::string mountedOn = folder + ".mnt";
    if (c.alreadyMounted) {
      fs::create_directories(mountedOn);
      devices.mountedAt("sdb", mountedOn);
      ASSERT_TRUE(TestSupport::PutFatFile(bmcDisk, "bmc.bin", image));  // what the host's writes reach
    }
    for (const std::string& f : c.faults) rig.fault(f);
    DebugLogCapture log;
    QuorlHexFile f = Request(file, kOptOpCode);
    f.transferSize = 0xFFFF;
    const RouteRun run = RunUpdate(rig, f, PlatformFamily::kNextGeneration, true, &devices);

    EXPECT_EQ(run.code, c.code) << c.name << "\n" << run.messages;
    EXPECT_NE(run.messages.find(c.message), std::string::npos) << c.name << "\n" << run.messages;
    EXPECT_TRUE(log.has(c.log)) << c.name;
    EXPECT_EQ(Sent(rig, 0x08, 0x2C).empty(), c.route == Route::kDisk) << c.name;
    if (c.code == 0) {
      EXPECT_TRUE(Holds(rig.flash(0x20), image)) << c.name;
    }
    EXPECT_FALSE(rig.bmc().view(0x20).updateMode) << c.name;
    // Detached on every path once attached; nothing left mounted, no folder left behind.
    if (c.code == 0) {
      EXPECT_FALSE(rig.bmc().view(0x20).usbAttached) << c.name;
    }
    EXPECT_EQ(Controls(rig, 6), c.detaches) << c.name;
    EXPECT_FALSE(devices.anyMounted()) << c.name;
    for (const auto& [device, mountFolder] : devices.mounts()) {
      EXPECT_EQ(device, bmcDisk) << c.name;
      EXPECT_FALSE(fs::exists(mountFolder)) << c.name;
    }
    for (const std::string& id : devices.volumeIds()) EXPECT_EQ(id, "23FC-F676") << c.name;

    if (c.route == Route::kDisk) {
      // The file, read back from the disk with mtools, is the image; named to the BMC after
      // two seconds.
      EXPECT_EQ(TestSupport::FatFile(bmcDisk, "bmc.bin"), image) << c.name;
      const auto controls = Sent(rig, 0x08, 0x29);
      const auto named = std::find_if(controls.begin(), controls.end(),
                                      [](const auto& e) { return !e.request.empty() && e.request[0] == 4; });
      ASSERT_NE(named, controls.end()) << c.name;
      EXPECT_EQ(Bytes(named->request.begin() + 1, named->request.end()), kFileName) << c.name;
      ASSERT_FALSE(devices.listedAt().empty()) << c.name;
      EXPECT_EQ(named->atMs - devices.listedAt().back(), 2000u) << c.name;
      EXPECT_EQ(devices.mounts().size(), c.alreadyMounted ? 0u : 1u) << c.name;
      if (c.alreadyMounted) {
        std::ifstream in(mountedOn + "/bmc.bin", std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), image) << c.name;
      }
    }
    if (std::string(c.name) == "no disk with the serial") {
      const auto& at = devices.listedAt();
      ASSERT_EQ(at.size(), 6u);
      for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 1000u);
    }
    if (std::string(c.name) == "nothing attaches") {
      EXPECT_EQ(Controls(rig, 5), 2u) << "attach at counts 20 and 10";
      EXPECT_EQ(Controls(rig, 0), 20u + 4u) << "twenty status reads, then the status run";
    }
  }
}

}  // namespace
}  // namespace UpdateTest
