// The driver layer: where the library is looked for, what a send hands to it, and how its
// answers and failures come back as driver statuses.
#include "modules/bmc/imb_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "fake_imbapi.h"
#include "modules/bmc/transport_log.h"

namespace {

using namespace Module::BMCConfig;
using Bytes = std::vector<uint8_t>;

const std::string kFull = FAKE_IMB_FULL_DIR;
const std::string kWithoutSelect = FAKE_IMB_WITHOUT_SELECT_DIR;
const std::string kNowhere = "/nonexistent/bexmond-driver";

DriverSearch Search(std::optional<std::string> ownFolder, std::optional<std::string> dllDir) {
  DriverSearch s;
  s.programPath = [ownFolder]() -> std::optional<std::string> {
    if (!ownFolder) return std::nullopt;
    return *ownFolder + "/bexmond";
  };
  s.getEnv = [dllDir](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "sb_dll_dir") return dllDir;
    return std::nullopt;
  };
  return s;
}

class LogCapture {
 public:
  LogCapture() {
    m_previous = SetTransportLogHook([this](const std::string& l) { text += l + "\n"; });
  }
  ~LogCapture() { SetTransportLogHook(m_previous); }
  std::string text;

 private:
  TransportLogHook m_previous;
};

class ImbDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { fake.Reset(); }
  FakeImb fake{kFull + "/libimbapi.so"};
};

TEST_F(ImbDriverTest, LoadsFromOwnFolderThenSbDllDir) {
  struct Case {
    std::string name;
    std::optional<std::string> own, dllDir;
    uint32_t status;
    std::string loaded;
    std::vector<std::string> logged;
  } cases[] = {
      {"own folder first", kFull, kWithoutSelect, 0, kFull + "/libimbapi.so", {"using " + kFull}},
      {"sb_dll_dir when own folder has none", kNowhere, kFull, 0, kFull + "/libimbapi.so",
       {"cannot load " + kNowhere + "/libimbapi.so", "using " + kFull}},
      {"neither", kNowhere, kNowhere + "2", kDriverNotLoaded, "",
       {"cannot load " + kNowhere + "/libimbapi.so", "cannot load " + kNowhere + "2/libimbapi.so"}},
      {"sb_dll_dir not set", kNowhere, std::nullopt, kDriverNotLoaded, "", {"sb_dll_dir is not set"}},
      // A library found but incomplete ends the search: the next folder is not tried.
      {"missing entry point", kWithoutSelect, kFull, kDriverNotLoaded,
       kWithoutSelect + "/libimbapi.so", {"lacks an entry point"}},
      {"own path unknown", std::nullopt, kFull, kDriverNotLoaded, "", {"own path"}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    ImbDriver driver(Search(c.own, c.dllDir));
    EXPECT_EQ(driver.Initialize(), c.status) << c.name;
    EXPECT_EQ(driver.Initialized(), c.status == 0) << c.name;
    EXPECT_EQ(driver.LoadedPath(), c.loaded) << c.name;
    for (const std::string& part : c.logged) {
      EXPECT_NE(log.text.find(part), std::string::npos) << c.name << ": " << log.text;
    }
  }
}

TEST_F(ImbDriverTest, LibraryWithoutReachableBmcFailsInitAndIsRetried) {
  ImbDriver driver(Search(kFull, std::nullopt));
  fake.SetSelect(0, 0);
  {
    LogCapture log;
    EXPECT_EQ(driver.Initialize(), kDriverNotLoaded);
    EXPECT_NE(log.text.find("no IPMI link could be opened"), std::string::npos) << log.text;
  }
  EXPECT_FALSE(driver.Initialized());
  fake.SetSelect(0, 1);
  EXPECT_EQ(driver.Initialize(), 0u);
  EXPECT_TRUE(driver.Initialized());
  const int selectsAfterInit = static_cast<int>(fake.SelectLog().size());
  EXPECT_EQ(driver.Initialize(), 0u);  // already loaded: returns at once
  EXPECT_EQ(static_cast<int>(fake.SelectLog().size()), selectsAfterInit);
}

TEST_F(ImbDriverTest, HandsPackedRequestToLibrary) {
  ImbDriver driver(Search(kFull, std::nullopt));
  ASSERT_EQ(driver.Initialize(), 0u);
  const uint8_t data[] = {0x34, 0x12, 0xAB};
  IPMIRequest req;
  req.rsSa = 0xC0;
  req.command = 0x01;
  req.netFn = 0x08;
  req.lun = 0;
  req.dataLength = sizeof(data);
  req.data = data;
  fake.Answer(0x00);
  ImbResponseRecord record{};
  ASSERT_EQ(driver.SendRequest(&req, record.data(), 3), kDriverOk);
  const uint8_t* r = fake.LastRecord();
  EXPECT_EQ(Bytes(r, r + 5), Bytes({0x01, 0xC0, 0x00, 0x08, 0x00}));  // cmd, rsSa, bus, netFn, LUN
  const uint8_t* pointer = nullptr;
  std::memcpy(&pointer, r + 5, sizeof(pointer));
  EXPECT_EQ(pointer, data);
  int32_t length = 0;
  std::memcpy(&length, r + 13, sizeof(length));
  EXPECT_EQ(length, 3);
  EXPECT_EQ(fake.Data(), Bytes(data, data + 3));
  EXPECT_EQ(fake.LastTimeout(), 10000);
}

TEST_F(ImbDriverTest, AttemptsAndAnswersBecomeDriverStatus) {
  struct Answer {
    int result;
    uint8_t cc;
    Bytes data;
    int count;
  };
  auto ok = [](uint8_t cc, Bytes data) {
    const int n = static_cast<int>(data.size());
    return Answer{0, cc, std::move(data), n};
  };
  const Answer fail{7, 0, {}, 0};
  struct Case {
    std::string name;
    int attempts;
    std::vector<Answer> answers;
    uint32_t status;
    int calls;
    std::map<size_t, uint8_t> record;  // bytes of the response record that must be set
  } cases[] = {
      {"answer on third attempt", 3, {fail, fail, ok(0x00, {0x11, 0x22})}, kDriverOk, 3,
       {{0, 2}, {1, 0x00}, {2, 0x01}, {3, 0}, {4, 0x07}, {5, 0x20}, {6, 0}, {7, 0x11}, {8, 0x22}}},
      {"non-zero completion code is delivered", 1, {ok(0xC1, {})}, kDriverOk, 1,
       {{0, 0}, {1, 0xC1}, {2, 0x01}, {4, 0x07}, {5, 0x20}}},
      {"D6h", 3, {ok(0xD6, {0x01})}, kDriverCompletionD6, 1, {{0, 0}, {1, 0}, {7, 0}}},
      {"every attempt fails", 3, {fail, fail, fail, ok(0, {})}, kDriverAttemptsFailed, 3,
       {{1, 0}, {2, 0}}},
      {"no attempts", 0, {ok(0, {})}, kDriverAttemptsFailed, 0, {}},
      {"negative attempts", -2, {ok(0, {})}, kDriverAttemptsFailed, 0, {}},
      // A driver that claims more than the buffer it was given: only the buffer is copied, and
      // the count byte keeps the low 8 bits of what was copied.
      {"count beyond the buffer", 1, {{0, 0x00, Bytes(256, 0x5A), 300}}, kDriverOk, 1,
       {{0, 0}, {7, 0x5A}, {7 + 255, 0x5A}, {7 + 256, 0}}},
  };
  ImbDriver driver(Search(kFull, std::nullopt));
  ASSERT_EQ(driver.Initialize(), 0u);
  for (const Case& c : cases) {
    fake.Reset();
    for (const Answer& a : c.answers) {
      fake.Queue(a.result, a.cc, a.data.data(), static_cast<int>(a.data.size()), a.count);
    }
    IPMIRequest req;
    req.rsSa = 0x20;
    req.command = 0x01;
    req.netFn = 0x06;
    ImbResponseRecord record{};
    EXPECT_EQ(driver.SendRequest(&req, record.data(), c.attempts), c.status) << c.name;
    EXPECT_EQ(fake.Calls(), c.calls) << c.name;
    for (const auto& [offset, value] : c.record) {
      EXPECT_EQ(record[offset], value) << c.name << " offset " << offset;
    }
  }
}

TEST_F(ImbDriverTest, MissingRequestOrDriver) {
  ImbResponseRecord record{};
  IPMIRequest req;
  ImbDriver loaded(Search(kFull, std::nullopt));
  ASSERT_EQ(loaded.Initialize(), 0u);
  EXPECT_EQ(loaded.SendRequest(nullptr, record.data(), 3), kDriverNoRequest);
  ImbDriver unloaded(Search(kNowhere, std::nullopt));
  EXPECT_EQ(unloaded.SendRequest(&req, record.data(), 3), kDriverNotLoaded);
  EXPECT_FALSE(unloaded.SelectInterface(0));
  EXPECT_EQ(fake.Calls(), 0);
}

}  // namespace
