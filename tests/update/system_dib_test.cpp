// Controller DIB queries against the virtual BMC in-process: which DIBs each controller kind
// publishes, what is refused before transfer mode, the read-back guided by an image file, and
// how transfer mode is left (or kept) afterwards.
#include "modules/bmc/update/system_dib.h"

#include <gtest/gtest.h>

#include <sstream>

#include <map>
#include <string>
#include <vector>

#include "core/system.h"
#include "modules/image/platform_update_module.h"
#include "modules/module_table.h"
#include "update_fixture.h"

namespace UpdateTest {
namespace {

using Module::Update::SystemDIB;

// An HSC flash: a Boot DIB that names the HSC, and an op code behind it that an INFO query of
// the HSC must not publish.
const char kHscDescription[] =
    "size bytes=0x10000\n"
    "boot at=0x0 version=1 platform=QHSC-2 acronym=VSC primary=0xC0 secondary=0xC2 start=0x0 "
    "end=0x3FFF major=0x03 minor=0x1A date=05/06/2024 time=07:08:09\n"
    "opcode at=0x4000 version=1 start=0x4000 end=0xFFFF run=0x4100 major=0x03 minor=0x1A build=12\n";

// An LCP flash: Boot and op code, which its INFO query publishes, and a PIA, which it does not.
const char kLcpDescription[] =
    "size bytes=0x10000\n"
    "boot at=0x0 version=1 acronym=LCP primary=0x22 start=0x0 end=0x1FFF major=0x01 minor=0x04\n"
    "opcode at=0x2000 version=1 start=0x2000 end=0xDFFF run=0x2100 major=0x01 minor=0x04 build=3\n"
    "pia at=0xE000 variant=1 revision=0x01 instance=0x02 start=0xE000 end=0xEFFF\n";

// Each node's values, to compare two answers.
std::map<std::string, std::vector<std::string>> Texts(const XAnswerMap& answer) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [path, node] : answer) out[path] = node.values;
  return out;
}

class SystemDibTest : public UpdateFixture {
 protected:
  // As the front end asks: a single Get, or a Get with parameters when there are any.
  uint16_t Get(const std::string& query, XParamMap params = {}) {
    answer.clear();
    return CodeOf([&] {
      SDK::System system;
      if (params.empty()) {
        system.Get(query, answer);
      } else {
        system.Get(XQueryMap{{query, params}}, answer);
      }
    });
  }
  std::string Value(const std::string& path) const {
    const auto it = answer.find(path);
    return it == answer.end() || it->second.values.empty() ? "<none>" : it->second.values.front();
  }
  std::vector<std::string> Children(const std::string& path) const {
    const auto it = answer.find(path);
    return it == answer.end() ? std::vector<std::string>{} : it->second.values;
  }
  // Requests of netFn/cmd ("08 02") sent to any controller.
  size_t CountAny(const std::string& netFnCmd) const {
    size_t n = 0;
    for (const std::string& p : rig.sent()) n += p.substr(3, 2) + " " + p.substr(9, 2) == netFnCmd;
    return n;
  }

  XAnswerMap answer;
};

TEST_F(SystemDibTest, TheHscPublishesItsBootDibOnlyReadFromItsOwnFlash) {
  rig.add(0xC0, Build(kHscDescription));
  ASSERT_EQ(Get("/BMC/CONTROLLER[C0]/INFO"), 0);
  const std::string info = "/BMC/CONTROLLER[C0]/INFO";
  EXPECT_EQ(Children(info), std::vector<std::string>{info + "/BOOT_DIB"});
  EXPECT_EQ(Value(info + "/BOOT_DIB/ACRONYM"), "VSC");
  EXPECT_EQ(Value(info + "/BOOT_DIB/PRIMARY_ADDR"), "0xc0");
  EXPECT_EQ(Value(info + "/BOOT_DIB/SECONDARY_ADDR"), "0xc2");
  EXPECT_EQ(Value(info + "/BOOT_DIB/PLATFORM_NAME"), "QHSC-2");
  EXPECT_EQ(Value(info + "/BOOT_DIB/MAJOR_VERSION"), "0x0003");
  EXPECT_EQ(Value(info + "/BOOT_DIB/MINOR_VERSION"), "0x001A");
  EXPECT_EQ(Value(info + "/BOOT_DIB/DATE"), "05/06/2024");
  EXPECT_EQ(Value(info + "/BOOT_DIB/BOOT_END"), "0x00003FFF");
  // Read from the HSC, not the BMC, and the HSC left operational.
  size_t hscReads = 0;
  for (const std::string& p : rig.sent()) {
    EXPECT_NE(p.rfind("20 08 00 02", 0), 0u) << "the BMC's flash was read";
    hscReads += p.rfind("C0 08 00 02", 0) == 0;
  }
  EXPECT_GT(hscReads, 0u);
  EXPECT_FALSE(rig.inTransferMode(0xC0));
}

TEST_F(SystemDibTest, EachKindPublishesTheDibsItHolds) {
  struct Case {
    uint8_t address;
    const char* query;
    std::string description;
    std::vector<std::string> dibs;
  };
  const Case cases[] = {
      {0xC2, "/BMC/CONTROLLER[C2]/INFO", kHscDescription, {"BOOT_DIB"}},
      {0x22, "/BMC/CONTROLLER[22]/INFO", kLcpDescription, {"BOOT_DIB", "OPCODE_DIB"}},
      // Compared as written: "c0" is not the HSC's text, so it is read as a BMC would be.
      {0xC0, "/BMC/CONTROLLER[c0]/INFO", BmcDescription(),
       {"BOOT_DIB", "PIA_DIB", "OPCODE_DIB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    TestSupport::SimRig fresh;
    fresh.add(c.address, Build(c.description));
    XAnswerMap out;
    ASSERT_EQ(CodeOf([&] { SDK::System().Get(c.query, out); }), 0);
    std::vector<std::string> expected;
    for (const std::string& dib : c.dibs) expected.push_back(std::string(c.query) + "/" + dib);
    EXPECT_EQ(out.at(c.query).values, expected);
    EXPECT_FALSE(fresh.inTransferMode(c.address));
    for (const std::string& p : fresh.sent()) {
      EXPECT_NE(p.substr(0, 11), "22 08 00 05") << "no segments at the LCP";
    }
  }
}

TEST_F(SystemDibTest, RefusalsComeBeforeTransferMode) {
  struct Case {
    const char* query;
    bool module;  // the add-in module answers at 28h
    uint16_t code;
    bool nothingSent;
  };
  const Case cases[] = {
      {"/BMC/CONTROLLER[22]/INFO/PIA_DIB", false, 1181, false},
      {"/BMC/CONTROLLER[22]/INFO/QVB3_DIB", false, 1181, false},
      {"/BMC/CONTROLLER[C2]/INFO/OPCODE_DIB", false, 1181, false},
      {"/BMC/CONTROLLER[C0]/INFO/PIA_DIB/VERSION", false, 1181, false},
      {"/BMC/CONTROLLER[20]/INFO/QVB3_DIB", false, 1131, false},
      {"/BMC/CONTROLLER[2C]/INFO", true, 1001, true},
      {"/BMC/CONTROLLER[2C]/INFO/BOOT_DIB", true, 1001, true},
      // Not an address: nothing is guessed.
      {"/BMC/CONTROLLER[32G]/INFO", true, 1001, true},
      {"/BMC/CONTROLLER[120]/INFO", true, 1001, true},
      {"/BMC/CONTROLLER[]/INFO", true, 1001, true},
      {"/BMC/CONTROLLER[20]/INFO/FIRMWARE", true, 1001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    TestSupport::SimRig fresh;
    fresh.add(0x22);
    fresh.add(0xC2);
    fresh.add(0xC0);
    if (c.module) fresh.add(0x28);
    XAnswerMap out;
    EXPECT_EQ(CodeOf([&] { SDK::System().Get(c.query, out); }), c.code);
    if (c.nothingSent) {
      EXPECT_EQ(fresh.exchanges(), 0u);
    }
    for (const std::string& p : fresh.sent()) {
      EXPECT_NE(p.substr(3, 8), "08 00 00") << "entered transfer mode: " << p;
    }
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(SystemDibTest, WithoutTheAddInModuleTheBmcPublishesTheOtherThree) {
  ASSERT_EQ(Get("/BMC/CONTROLLER[20]/INFO"), 0);
  const std::string info = "/BMC/CONTROLLER[20]/INFO";
  EXPECT_EQ(Children(info), (std::vector<std::string>{info + "/BOOT_DIB", info + "/PIA_DIB",
                                                      info + "/OPCODE_DIB"}));
  EXPECT_EQ(Value(info + "/PIA_DIB/BIOS_ID_STRING"), "QBIOS.86B.0042");
  EXPECT_EQ(Value(info + "/OPCODE_DIB/MINOR_VERSION"), "0x0015");
  EXPECT_FALSE(rig.inTransferMode(0x20));
}

// With the module, the fourth is there as well, and a field can be asked alone.
TEST_F(SystemDibTest, WithTheAddInModuleAFourthFieldCanBeAskedAlone) {
  rig.add(0x28);
  const std::string info = "/BMC/CONTROLLER[20]/INFO";
  ASSERT_EQ(Get(info + "/QVB3_DIB/CONTENT_VERSION"), 0);
  EXPECT_EQ(answer.size(), 1u);
  EXPECT_EQ(Value(info + "/QVB3_DIB/CONTENT_VERSION"), "QVB3-2.4");
}

// The controller's nodes are the file inventory's nodes for the same image, leaf for leaf.
TEST_F(SystemDibTest, NodesEqualTheFileInventorysForTheSameImage) {
  rig.add(0x28);
  const std::string file = WriteImage("same.bin", rig.flash(0x20), true);
  XAnswerMap inventory;
  ASSERT_EQ(CodeOf([&] { SDK::System().Get("/FILE/BIN/\"" + file + "\"", inventory); }), 0);
  ASSERT_EQ(Get("/BMC/CONTROLLER[20]/INFO"), 0);

  const std::string fileNode = "/FILE/BIN/\"" + file + "\"";
  const std::string info = "/BMC/CONTROLLER[20]/INFO";
  size_t compared = 0;
  for (const char* dib : {"BOOT_DIB", "PIA_DIB", "OPCODE_DIB", "QVB3_DIB"}) {
    SCOPED_TRACE(dib);
    const std::vector<std::string> fromFile = inventory.at(fileNode + "/" + dib).values;
    const std::vector<std::string> fromFlash = Children(info + "/" + dib);
    ASSERT_EQ(fromFlash.size(), fromFile.size());
    for (size_t i = 0; i < fromFile.size(); ++i) {
      const std::string leaf = fromFile[i].substr(fileNode.size());
      ASSERT_EQ(fromFlash[i], info + leaf);
      EXPECT_EQ(Value(fromFlash[i]), inventory.at(fromFile[i]).values.at(0)) << leaf;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 18u + 28u + 14u + 15u);  // every leaf of the four containers
}

// The file says where the DIBs are: only those few bytes are read. Where it is wrong, the whole
// flash is searched and the controller's own DIBs are still found.
TEST_F(SystemDibTest, AnImageFileGuidesTheReadBack) {
  const std::string info = "/BMC/CONTROLLER[20]/INFO";
  const std::string right = WriteImage("right.hex", rig.flash(0x20));
  ASSERT_EQ(Get(info, {{"FNAME", right}}), 0);
  const uint32_t dibStarts[] = {0x0, 0x4000, 0xE000};
  size_t reads = 0;
  for (const std::string& p : rig.sent()) {
    if (p.rfind("20 08 00 02", 0) != 0) continue;
    ++reads;
    const uint32_t offset = std::stoul(p.substr(15, 2), nullptr, 16) << 8 | std::stoul(p.substr(12, 2), nullptr, 16);
    bool inADib = false;
    for (uint32_t s : dibStarts) inADib |= offset >= s && offset < s + 112;
    EXPECT_TRUE(inADib) << p;
  }
  EXPECT_GT(reads, 0u);
  EXPECT_LE(reads, 3u * 7u);  // three DIBs of at most 112 bytes, 16 bytes a read
  EXPECT_EQ(Value(info + "/OPCODE_DIB/OPCODE_RUN"), "0x00004100");
  const XAnswerMap guided = answer;

  // A file that puts the op code elsewhere (and a binary one, through ISBINFILE).
  std::string moved = BmcDescription();
  moved.replace(moved.find("start=0x4000 end=0xDFFF"), 12, "start=0x5000");
  const std::string wrong = WriteImage("wrong.bin", Build(moved), true);
  const size_t before = rig.exchanges();
  ASSERT_EQ(Get(info, {{"FNAME", wrong}, {"ISBINFILE", "TRUE"}}), 0);
  size_t fullReads = 0;
  for (const std::string& p : rig.sent(before + 1)) fullReads += p.rfind("20 08 00 02", 0) == 0;
  EXPECT_GE(fullReads, 0x10000u / 16u) << "the whole first segment";
  EXPECT_EQ(Texts(answer), Texts(guided)) << "the same DIBs, from where the controller has them";

  // A file that cannot be loaded is refused before transfer mode.
  const size_t beforeMissing = rig.exchanges();
  EXPECT_EQ(Get(info, {{"FNAME", "missing.hex"}}), 1136);
  for (const std::string& p : rig.sent(beforeMissing + 1)) EXPECT_NE(p.substr(3, 8), "08 00 00");
}

// An update run's version lines ask for the HSC's DIBs guided by the image the run loaded: that
// load is used, the file is not read again (here it no longer holds an image at all).
TEST_F(SystemDibTest, TheImageAnUpdateRunLoadedGuidesTheReadBack) {
  rig.add(0xC0, Build(kHscDescription));
  const std::string info = "/BMC/CONTROLLER[C0]/INFO";
  const std::string file = WriteImage("hsc.bin", Build(kHscDescription), true);
  const XParamMap params{{"FNAME", file}, {"ISBINFILE", "TRUE"}};
  auto loaded = std::make_shared<Module::QuorlHexFileParser_NS::QuorlHexFileParser>();
  loaded->Init(file, true);
  std::ofstream(file, std::ios::trunc) << "not an image";
  {
    const Module::PlatformUpdate::PlatformUpdateModule::UsingLoaded held(loaded.get());
    ASSERT_EQ(Get(info, params), 0);
  }
  EXPECT_EQ(Value(info + "/BOOT_DIB/ACRONYM"), "VSC");
  size_t reads = 0;
  for (const std::string& p : rig.sent()) reads += p.rfind("C0 08 00 02", 0) == 0;
  EXPECT_GT(reads, 0u);
  EXPECT_LE(reads, 6u) << "the Boot DIB alone, where the loaded image puts it";
  EXPECT_FALSE(rig.inTransferMode(0xC0));
  // Read again, the file is refused.
  EXPECT_EQ(Get(info, params), 1136);
}

TEST_F(SystemDibTest, AControllerAlreadyInTransferModeIsLeftInIt) {
  rig.bmc().setTransferMode(0x20, true);
  ASSERT_EQ(Get("/BMC/CONTROLLER[20]/INFO/BOOT_DIB"), 0);
  EXPECT_EQ(Value("/BMC/CONTROLLER[20]/INFO/BOOT_DIB/ACRONYM"), "BMC");
  EXPECT_TRUE(rig.inTransferMode(0x20));
  EXPECT_EQ(CountAny("08 04"), 0u);
}

TEST_F(SystemDibTest, TransferModeFailures) {
  struct Case {
    const char* name;
    const char* fault;
    uint16_t code;
    unsigned restores;
    bool leftInTransfer;
  };
  const Case cases[] = {
      // The exit, sent twice, is answered but the mode stays: the configuration is restored,
      // then 1124.
      {"exit does not take", "nth 1 08 04 stay\nnth 2 08 04 stay", 1124, 1, true},
      {"enter refused", "nth 1 08 00 cc C1", 1123, 0, false},
      // The read-back fails half-way: transfer mode is still left before the failure is told.
      {"flash unreadable", "nth 1 08 02 cc CA", 1125, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSupport::SimRig fresh;
    std::istringstream rules(c.fault);
    for (std::string rule; std::getline(rules, rule);) fresh.fault(rule);
    Module::BMCConfig::BMCConfigModule module(0, fresh.transport(), fresh.clock());
    SystemDIB dib(module, fresh.clock());
    XAnswerMap out;
    EXPECT_EQ(CodeOf([&] { dib.ProcessXQuery("/BMC/CONTROLLER[20]/INFO/BOOT_DIB", out); }), c.code);
    EXPECT_EQ(fresh.bmc().view(0x20).restores, c.restores);
    EXPECT_EQ(fresh.inTransferMode(0x20), c.leftInTransfer);
    EXPECT_TRUE(out.empty());
    if (c.restores) {
      // The restore follows the failed exit.
      const std::vector<std::string> sent = fresh.sent();
      size_t exit = sent.size(), restore = 0;
      for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].rfind("20 08 00 04", 0) == 0 && exit == sent.size()) exit = i;
        if (sent[i].rfind("20 30 00 02", 0) == 0) restore = i;
      }
      EXPECT_LT(exit, restore);
    }
  }
}

}  // namespace
}  // namespace UpdateTest
