// A fault at every exchange: each update route runs once against the virtual BMC in-process and
// its exchanges are counted; then it runs again once for every exchange and every kind of fault,
// with that fault at that exchange. The BMC hex route, run as the program runs it (update lock,
// signals held), also meets at every exchange a request to end (SIGTERM, SIGHUP, SIGPIPE), a
// second client's inventory, and SIGKILL followed by the recovery the README gives. Every run must end as an update is allowed to end: a failure
// with a code of the error table and a non-zero exit status, never one that reads as success;
// the controller back in operational mode (or its configuration restored when it could not
// leave transfer mode); no byte outside the chosen areas changed; and a run that reports success
// left the chosen areas equal to the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../update/fake_block_devices.h"
#include "core/error_codes.h"
#include "core/error_table.h"
#include "core/system.h"
#include "modules/module_table.h"
#include "platform/block_devices.h"
#include "screen_file.h"
#include "shell/controller_inventory.h"
#include "shell/error_report.h"
#include "shell/interface_layer.h"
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
  Module::BMCConfig::BMCConfigModule module(0, rig.transport(), rig.clock());
  Outcome o;
  o.code = CodeOf([&] {
    Module::Update::BMCUpdate update(module, r.family, rig.clock(), devices ? *devices : rig.disks());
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

// One test per route, so that CTest spreads the routes over the machine's CPUs (the LCP route
// alone is about half of all runs).
class FaultCampaignRoutes : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultCampaignRoutes, HoldAFaultAtEveryExchange) {
  const Route r = Routes().at(GetParam());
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
        ADD_FAILURE() << r.name << ", exchange " << k << ", " << fault << " (code " << o.code << "):" << v;
      }
    }
  }
  std::printf("route                 exchanges   runs   held  violations\n%-20s %10zu %6zu %6zu %11zu\n",
              r.name.c_str(), clean.exchanges, runs, held, runs - held);
  EXPECT_EQ(held, runs);
}

INSTANTIATE_TEST_SUITE_P(Each, FaultCampaignRoutes, ::testing::Range<size_t>(0, Routes().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = Routes().at(info.param).name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The BMC inventory's reads, in this process: how it ended and what it read.
struct InventoryRun {
  BEXMOND::InventoryOutcome outcome{BEXMOND::InventoryOutcome::Kind::kReturn, -1};
  XAnswerMap answers;
};

InventoryRun Inventory() {
  InventoryRun run;
  InterfaceLayer layer;
  run.outcome = BEXMOND::ReadControllerInventory(*BEXMOND::FindControllerInventory("system_bmc_inventory"), layer,
                                                 nullptr, run.answers);
  return run;
}

// The version nodes an inventory reads for the areas of the BMC hex route, in its area order.
const char* const kVersionPaths[] = {"/BMC/INFO/VERSION", "/BMC/INFO/PIA_AREA_VERSION"};

std::string FirstValue(const XAnswerMap& answers, const char* path) {
  auto it = answers.find(path);
  return it == answers.end() || it->second.values.empty() ? std::string() : it->second.values.front();
}

// A successful inventory never shows a version its area does not hold: the image's version only
// when the area holds the image's bytes.
std::string FalseVersions(const Route& r, const InventoryRun& inventory, const std::vector<uint8_t>& flash,
                          const std::vector<std::string>& imageVersions) {
  if (inventory.outcome.kind != BEXMOND::InventoryOutcome::Kind::kExit) return {};
  std::string v;
  for (size_t i = 0; i < r.chosen.size() && i < imageVersions.size(); ++i) {
    const Area& a = r.chosen[i];
    const bool holdsImage = flash.size() >= a.to && std::equal(r.image.begin() + a.from, r.image.begin() + a.to,
                                                               flash.begin() + a.from);
    if (FirstValue(inventory.answers, kVersionPaths[i]) == imageVersions[i] && !holdsImage) {
      v += std::string(" the inventory shows the image's ") + kVersionPaths[i] + " over a half-written area;";
    }
  }
  return v;
}

// The hex route as the program runs it: through the system's update (lock, signals held), with
// atExchange called after each exchange.
Outcome RunAsTheProgram(const Route& r, const std::function<void(size_t)>& atExchange, BmcSim::SimConfig config = {}) {
  TestSupport::SimRig rig(config, r.flash);
  rig.transport().setAfterExchange(atExchange);
  QuorlHexFile f;
  f.fileName = WriteImage("campaign.hex", r.image);
  f.controller = r.kind;
  f.ipmbAddress = r.address;
  f.options = r.options | kOptPrimary;
  f.transferSize = 128;
  Outcome o;
  o.code = CodeOf([&] { SDK::System(Module::BmcUpdateRunner(rig.seams())).Update(f); });
  rig.transport().setAfterExchange({});
  o.exchanges = rig.exchanges();
  const BmcSim::ControllerView v = rig.bmc().view(r.address);
  o.flash = v.flash;
  o.transfer = v.transfer;
  o.restores = v.restores;
  o.frontPanel = v.frontPanel;
  return o;
}

// What a run held to beyond the fault rules: the update went on to its end.
std::string NotCompleted(const Route& r, const Outcome& o) {
  std::string v;
  if (o.transfer) v += " left in transfer mode;";
  if (o.frontPanel != 0) v += " front panel left locked;";
  for (const Area& a : r.chosen) {
    if (!std::equal(r.image.begin() + a.from, r.image.begin() + a.to, o.flash.begin() + a.from)) {
      return v + " a chosen area is not the image's;";
    }
  }
  return v;
}

TEST(FaultCampaign, TheHexRouteHoldsSignalsASecondClientAndAKill) {
  BuildErrorTables();
  const Route r = Routes().front();
  ASSERT_EQ(r.name, "BMC hex");
  std::vector<std::string> imageVersions;
  {
    TestSupport::SimRig holdsImage({}, r.image);
    const InventoryRun read = Inventory();
    for (const char* path : kVersionPaths) imageVersions.push_back(FirstValue(read.answers, path));
  }
  const Outcome clean = RunAsTheProgram(r, {});
  ASSERT_EQ(clean.code, 0);
  ASSERT_TRUE(Violations(r, clean).empty()) << Violations(r, clean);

  std::string table = "route, kind            exchanges   runs   held  violations\n";
  size_t totalViolations = 0;
  auto tally = [&](const std::string& kind, size_t runs, size_t held) {
    char line[160];
    std::snprintf(line, sizeof line, "%-22s %9zu %6zu %6zu %11zu\n", (r.name + ", " + kind).c_str(), clean.exchanges,
                  runs, held, runs - held);
    table += line;
    totalViolations += runs - held;
  };

  // A request to end at each exchange: held, the update runs to its end, and says it was asked.
  for (const int signal : {SIGTERM, SIGHUP, SIGPIPE}) {
    size_t held = 0;
    for (size_t k = 1; k <= clean.exchanges; ++k) {
      const Outcome o = RunAsTheProgram(r, [&](size_t n) {
        if (n == k) ::raise(signal);
      });
      std::string v = Violations(r, o) + NotCompleted(r, o);
      if (o.code != ErrorCode::kEndedBySignal) v += " ended with " + std::to_string(o.code) + ", not 2047;";
      if (v.empty()) {
        ++held;
      } else {
        ADD_FAILURE() << r.name << ", " << strsignal(signal) << " at exchange " << k << ":" << v;
      }
    }
    tally(strsignal(signal), clean.exchanges, held);
  }

  // A second client's inventory at each exchange: it never takes the controller from the update.
  {
    size_t held = 0;
    for (size_t k = 1; k <= clean.exchanges; ++k) {
      bool inside = false;
      InventoryRun neighbour;
      const Outcome o = RunAsTheProgram(r, [&](size_t n) {
        if (n != k || inside) return;
        inside = true;
        neighbour = Inventory();
      });
      std::string v = Violations(r, o) + NotCompleted(r, o) + FalseVersions(r, neighbour, o.flash, imageVersions);
      if (o.code != 0) v += " the update failed with " + std::to_string(o.code) + ";";
      if (neighbour.outcome.kind == BEXMOND::InventoryOutcome::Kind::kReturn) v += " the inventory did not run;";
      if (v.empty()) {
        ++held;
      } else {
        ADD_FAILURE() << r.name << ", inventory at exchange " << k << ":" << v;
      }
    }
    tally("inventory", clean.exchanges, held);
  }

  // SIGKILL at each exchange, in a child process whose virtual BMC keeps its state in a folder;
  // then the recovery: the inventory, here, against the BMC as the child left it.
  {
    size_t held = 0;
    BmcSim::SimConfig kept;
    kept.stateDir = std::filesystem::absolute("killed").string();
    for (size_t k = 1; k <= clean.exchanges; ++k) {
      std::filesystem::remove_all(kept.stateDir);
      std::filesystem::create_directories(kept.stateDir);
      std::fflush(nullptr);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        RunAsTheProgram(
            r, [&](size_t n) {
              if (n == k) ::raise(SIGKILL);
            },
            kept);
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      std::string v;
      if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) v += " the child was not killed;";
      TestSupport::SimRig after(kept, r.flash);
      const InventoryRun recovery = Inventory();
      Outcome o;
      o.code = ErrorCode::kUpdateFailed;  // killed: whatever it wrote is judged as a failed run's
      const BmcSim::ControllerView view = after.bmc().view(0x20);
      o.flash = view.flash;
      o.transfer = view.transfer;
      o.frontPanel = view.frontPanel;
      v += Violations(r, o) + FalseVersions(r, recovery, o.flash, imageVersions);
      if (recovery.outcome.kind != BEXMOND::InventoryOutcome::Kind::kExit) v += " the recovery inventory failed;";
      if (view.transfer) v += " still in transfer mode after the recovery;";
      if (view.frontPanel != 0) v += " the front panel is locked after the recovery;";
      if (v.empty()) {
        ++held;
      } else {
        ADD_FAILURE() << r.name << ", SIGKILL at exchange " << k << ":" << v;
      }
    }
    tally("SIGKILL", clean.exchanges, held);
  }
  std::printf("%s", table.c_str());
  EXPECT_EQ(totalViolations, 0u);
}

}  // namespace
}  // namespace UpdateTest
