// A fault at every exchange: each update route runs once against the virtual BMC in-process and
// its exchanges are counted; then it runs again once for every exchange and every kind of fault,
// with that fault at that exchange. Every run must end as an update is allowed to end: a failure
// with a code of the error table and a non-zero exit status, never one that reads as success;
// the controller back in operational mode (or its configuration restored when it could not
// leave transfer mode); no byte outside the chosen areas changed; and a run that reports success
// left the chosen areas equal to the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../update/fake_block_devices.h"
#include "core/error_table.h"
#include "modules/module_table.h"
#include "shell/error_report.h"
#include "update_fixture.h"

namespace UpdateTest {
namespace {

using namespace QuorlHexFile_NS;
using Module::BMCConfig::PlatformFamily;

// The faults of the plan language, one per kind the campaign applies at each exchange.
const char* const kFaults[] = {"noanswer", "cc C0", "cc D6", "cc FF", "cc CC",
                               "garble",   "drop",  "stay",  "corrupt"};

struct Area {
  size_t from, to;
};

// One update route: the controller it writes, how its flash starts, the image, the request, and
// the bytes the request may change.
struct Route {
  std::string name;
  uint8_t address;
  std::vector<uint8_t> flash;  // the controller's flash before the run
  std::vector<uint8_t> image;
  bool binaryFile;
  uint32_t options;
  QuorlFwController kind;
  std::vector<Area> chosen;  // the areas the run writes (or, verifying, compares)
  bool writes;
  PlatformFamily family = PlatformFamily::kClassic;
  bool usb = false;   // the BMC offers its USB interface
  bool disk = false;  // the BMC presents its USB disk
  bool whole = false; // the image goes over whole, and the BMC checks its signature
};

// Small images keep the exchange count, and so the campaign, small: every area spans a few
// blocks, the op code two segments' boundary is not crossed, the whole flash is 8 KiB.
std::string SmallBmc(int opMinor, int piaInstance, int seed) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "size bytes=0x2000\n"
                "fill at=0x100 bytes=0x300 seed=%d\nfill at=0x500 bytes=0xB00 seed=%d\n"
                "fill at=0x1100 bytes=0x300 seed=%d\nfill at=0x1500 bytes=0xB00 seed=%d\n"
                "boot at=0x0 platform=QPLAT-S1 acronym=BMC primary=0x20 start=0x0 end=0x3FF "
                "major=0x01 minor=0x15\n"
                "opcode at=0x400 start=0x400 end=0xFFF major=0x01 minor=0x%02X build=1\n"
                "pia at=0x1000 variant=2 revision=0x02 instance=0x%02X start=0x1000 end=0x13FF "
                "platformid=0x0051 group=0x0001\n"
                "efs at=0x1400 acronym=QVB primary=0x20 start=0x1400 end=0x1FFF major=0x02 minor=0x04\n",
                seed, seed + 1, seed + 2, seed + 3, opMinor, piaInstance);
  return text;
}

std::string SmallController(const char* acronym, int primary, int secondary, int minor, bool opCode,
                            int seed) {
  char text[768];
  std::snprintf(text, sizeof text,
                "size bytes=0x1000\nfill at=0x100 bytes=0x700 seed=%d\n"
                "boot at=0x0 acronym=%s primary=0x%02X secondary=0x%02X start=0x0 end=0x7FF "
                "major=0x02 minor=0x%02X res3=0x0c,0x2a\n",
                seed, acronym, primary, secondary, minor);
  std::string d = text;
  if (opCode) {
    std::snprintf(text, sizeof text,
                  "fill at=0x900 bytes=0x700 seed=%d\n"
                  "opcode at=0x800 start=0x800 end=0xFFF major=0x02 minor=0x%02X\n",
                  seed + 1, minor);
    d += text;
  }
  return d;
}

std::vector<Route> Routes() {
  const std::vector<uint8_t> bmcOld = Build(SmallBmc(0x15, 0x07, 3)), bmcNew = Build(SmallBmc(0x16, 0x08, 7));
  std::vector<Route> routes;
  routes.push_back({"BMC hex", 0x20, bmcOld, bmcNew, false, kOptOpCode | kOptPia | kOptUpdateOnly, QUORL_FW_BMC,
                    {{0x400, 0x1000}, {0x1000, 0x1400}}, true});
  routes.push_back({"BMC binary", 0x20, bmcOld, bmcNew, true,
                    kOptBootBlock | kOptOpCode | kOptPia | kOptUpdateAndVerify | kOptBinary, QUORL_FW_BMC,
                    {{0x0, 0x400}, {0x400, 0x1000}, {0x1000, 0x1400}}, true});
  routes.push_back({"BMC verify-only", 0x20, bmcNew, bmcNew, false, kOptOpCode | kOptPia | kOptVerifyOnly,
                    QUORL_FW_BMC, {{0x400, 0x1000}, {0x1000, 0x1400}}, false});
  routes.push_back({"HSC", 0xC0, Build(SmallController("VSC", 0xC0, 0xC2, 0x01, false, 3)),
                    Build(SmallController("VSC", 0xC0, 0xC2, 0x02, false, 7)), false,
                    kOptBootBlock | kOptUpdateOnly, QUORL_FW_HSC, {{0x0, 0x800}}, true});
  routes.push_back({"LCP", 0x22, Build(SmallController("LCP", 0x22, 0, 0x01, true, 3)),
                    Build(SmallController("LCP", 0x22, 0, 0x02, true, 7)), false,
                    kOptBootBlock | kOptOpCode | kOptUpdateOnly, QUORL_FW_LCP, {{0x0, 0x800}, {0x800, 0x1000}},
                    true});
  routes.push_back({"ME staged areas", 0x2C, Build(SmallController("ME", 0x2C, 0, 0x01, false, 3)),
                    Build(SmallController("ME", 0x2C, 0, 0x02, false, 7)), false,
                    kOptBootBlock | kOptUpdateOnly, QUORL_FW_ME, {{0x0, 0x800}}, true});
  // The fast routes. A signed image and the newest family's image go to the BMC whole.
  const std::vector<uint8_t> signedNew = Build(
      "size bytes=0x2000\nfill at=0x100 bytes=0x1F00 seed=11\n"
      "signed version=1 bootmajor=1 bootminor=0x16 opmajor=1 opminor=0x17\n");
  routes.push_back({"BMC signed image", 0x20, bmcOld, signedNew, true, kOptOpCode | kOptUpdateOnly | kOptBinary,
                    QUORL_FW_BMC, {{0x0, 0x2000}}, true, PlatformFamily::kClassic, false, false, true});
  routes.push_back({"next gen over KCS", 0x20, bmcOld, bmcNew, true, kOptOpCode | kOptPia | kOptUpdateOnly | kOptBinary,
                    QUORL_FW_BMC, {{0x0, 0x2000}}, true, PlatformFamily::kNextGeneration, false, false, true});
  routes.push_back({"next gen, USB disk", 0x20, bmcOld, bmcNew, true, kOptOpCode | kOptPia | kOptUpdateOnly | kOptBinary,
                    QUORL_FW_BMC, {{0x0, 0x2000}}, true, PlatformFamily::kNextGeneration, false, true, true});
  routes.push_back({"BMC over USB", 0x20, bmcOld, bmcNew, false, kOptOpCode | kOptPia | kOptUpdateAndVerify,
                    QUORL_FW_BMC, {{0x400, 0x1000}, {0x1000, 0x1400}}, true, PlatformFamily::kClassic, true});
  return routes;
}

struct Outcome {
  uint16_t code = 0;
  size_t exchanges = 0;
  std::vector<uint8_t> flash;
  bool transfer = false;
  unsigned restores = 0;
  uint8_t frontPanel = 0;
  bool updateMode = false;  // the newest family's update mode
};

Outcome RunRoute(const Route& r, const std::string& fault) {
  // Every run of the disk route gets a fresh FAT disk among stand-in devices.
  std::unique_ptr<FakeBlockDevices> devices;
  BmcSim::SimConfig config;
  if (r.whole) config.signedImage = r.image;
  if (r.disk) {
    std::filesystem::remove_all("devices");
    devices = std::make_unique<FakeBlockDevices>(std::filesystem::absolute("devices").string());
    if (!TestSupport::MakeFatImage(devices->path("sdb"), "23FCF676", 4)) {
      ADD_FAILURE() << "mkfs.vfat could not make the BMC's disk";
      Outcome failed;
      failed.code = 9999;
      return failed;
    }
    config.usbDisk = devices->path("sdb");
  }
  TestSupport::SimRig rig(config, r.address == 0x20 ? r.flash : Build("size bytes=0x2000"));
  rig.transport().setUsbAvailable(r.usb);
  if (r.address != 0x20) rig.add(r.address, r.flash);
  if (!fault.empty()) rig.fault(fault);
  const std::string file = WriteImage(r.binaryFile ? "campaign.bin" : "campaign.hex", r.image, r.binaryFile);
  QuorlHexFile f;
  f.fileName = file;
  f.controller = r.kind;
  f.ipmbAddress = r.address;
  f.options = r.options | kOptPrimary;
  f.transferSize = r.usb || r.disk ? 0xFFFF : 128;  // 128 keeps to KCS
  Module::BMCConfig::BMCConfigModule module(0, &rig.transport());
  Outcome o;
  o.code = CodeOf([&] {
    Module::Update::BMCUpdate update(module, r.family);
    update.Update(f);
  });
  o.exchanges = rig.exchanges();
  const BmcSim::ControllerView v = rig.bmc().view(r.address);
  o.flash = v.flash;
  o.transfer = v.transfer;
  o.restores = rig.bmc().view(0x20).restores;
  o.frontPanel = rig.bmc().view(0x20).frontPanel;
  o.updateMode = rig.bmc().view(0x20).updateMode;
  return o;
}

// The violations of one run, as text (empty: it held).
std::string Violations(const Route& r, const Outcome& o) {
  std::string v;
  auto inChosen = [&](size_t i) {
    return std::any_of(r.chosen.begin(), r.chosen.end(), [&](const Area& a) { return i >= a.from && i < a.to; });
  };
  if (o.code != 0) {
    if (ExitStatusForError(CodeOfEngineFailure(o.code)) == 0) v += " failure with exit status 0;";
    if (!ErrorManager::EngineRow(o.code) && !ErrorManager::ShellRow(o.code)) {
      v += " code " + std::to_string(o.code) + " not in the table;";
    }
  }
  if (o.transfer && o.restores == 0) v += " left in transfer mode without a restore;";
  if (o.updateMode) v += " left in update mode;";
  if (o.code == 0 && o.frontPanel != 0) v += " success, but the front panel is left locked;";
  if (o.flash.size() < r.image.size()) return v + " flash shrank;";
  for (size_t i = 0; i < r.image.size(); ++i) {
    const bool expectedNew = r.writes && inChosen(i);
    if (!inChosen(i) && o.flash[i] != r.flash[i]) {
      char at[64];
      std::snprintf(at, sizeof at, " byte %zXh outside the chosen areas changed;", i);
      return v + at;
    }
    if (o.code == 0 && expectedNew && o.flash[i] != r.image[i]) {
      char at[64];
      std::snprintf(at, sizeof at, " success, but byte %zXh is not the image's;", i);
      return v + at;
    }
  }
  return v;
}

TEST(FaultCampaign, EveryRouteHoldsAFaultAtEveryExchange) {
  Module::RegisterModules();  // the next-generation route
  std::string table = "route                 exchanges   runs   held  violations\n";
  size_t totalViolations = 0;
  for (const Route& r : Routes()) {
    const Outcome clean = RunRoute(r, "");
    ASSERT_EQ(clean.code, 0) << r.name << ": the route must succeed without a fault";
    ASSERT_TRUE(Violations(r, clean).empty()) << r.name << ":" << Violations(r, clean);
    size_t runs = 0, held = 0;
    for (size_t k = 1; k <= clean.exchanges; ++k) {
      for (const char* fault : kFaults) {
        const std::string rule = "at " + std::to_string(k) + " " + fault;
        const Outcome o = RunRoute(r, rule);
        ++runs;
        const std::string v = Violations(r, o);
        if (v.empty()) {
          ++held;
        } else {
          ++totalViolations;
          ADD_FAILURE() << r.name << ", exchange " << k << ", " << fault << " (code " << o.code << "):" << v;
        }
      }
    }
    char line[160];
    std::snprintf(line, sizeof line, "%-20s %10zu %6zu %6zu %11zu\n", r.name.c_str(), clean.exchanges, runs,
                  held, runs - held);
    table += line;
  }
  std::printf("%s", table.c_str());
  EXPECT_EQ(totalViolations, 0u);
}

}  // namespace
}  // namespace UpdateTest
