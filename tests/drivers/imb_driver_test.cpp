// The driver layer: where the library is looked for, what a send hands to it, and how its
// answers and failures come back as driver statuses.
#include "modules/bmc/imb_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "core/failure_reason.h"
#include "fake_imbapi.h"
#include "modules/bmc/transport_log.h"
#include "platform/clock.h"

namespace {

using namespace Module::BMCConfig;
using Bytes = std::vector<uint8_t>;

// kFull has every entry point, kWithoutSelect lacks SelectInterface, and kNowhere does not exist.
const std::string kFull = FAKE_IMB_FULL_DIR;
const std::string kWithoutSelect = FAKE_IMB_WITHOUT_SELECT_DIR;
const std::string kNowhere = "/nonexistent/bexmond-driver";

// The program path is ownFolder plus "/bexmond", so the driver's own folder is ownFolder; nullopt
// models an unreadable own path. Only sb_dll_dir is answered from the environment.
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

// Collects transport log lines while in scope and puts back the previous hook on destruction,
// which SetTransportLogHook returns when a new one is set.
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
  // Opens the full library so every test can script it and read it back.
  FakeImb fake{kFull + "/libimbapi.so"};
};

TEST_F(ImbDriverTest, LoadsFromOwnFolderThenSbDllDirThenThePrivateFolder) {
  // An installed layout: the program in <root>/sbin, its library in <root>/lib/bexmond.
  const std::filesystem::path root = std::filesystem::current_path() / "installed";
  // The private folder is joined to sbin and lexically normalised so the expected path compares
  // equal to what the driver reports.
  const std::filesystem::path privateFolder = (root / "sbin" / ImbDriver::kPrivateFolder).lexically_normal();
  std::filesystem::create_directories(privateFolder);
  // sbin is created on its own because the normalised private folder need not lie inside it.
  std::filesystem::create_directories(root / "sbin");
  // A link to the full library, so a load through the private folder reaches the same scripted
  // state.
  std::filesystem::create_symlink(kFull + "/libimbapi.so", privateFolder / "libimbapi.so");
  const std::string installedProgram = (root / "sbin").string();
  const std::string nowherePrivate =
      (std::filesystem::path(kNowhere) / ImbDriver::kPrivateFolder).lexically_normal().string() + "/";
  struct Case {
    std::string name;
    std::optional<std::string> own, dllDir;
    uint32_t status;
    std::string loaded;
    std::vector<std::string> logged;
    std::string reason;  // the one line the operator is shown
  } cases[] = {
      {"own folder first", kFull, kWithoutSelect, 0, kFull + "/libimbapi.so", {"using " + kFull}, ""},
      {"sb_dll_dir when own folder has none", kNowhere, kFull, 0, kFull + "/libimbapi.so",
       {"cannot load " + kNowhere + "/libimbapi.so", "using " + kFull}, ""},
      {"private folder of an installed program", installedProgram, std::nullopt, 0,
       (privateFolder / "libimbapi.so").string(), {"sb_dll_dir is not set"}, ""},
      {"sb_dll_dir before the private folder", installedProgram, kWithoutSelect, kDriverNotLoaded,
       kWithoutSelect + "/libimbapi.so", {"lacks an entry point"},
       kWithoutSelect + "/libimbapi.so is not the IPMI driver library (an entry point is missing)"},
      {"none", kNowhere, kNowhere + "2", kDriverNotLoaded, "",
       {"cannot load " + kNowhere + "/libimbapi.so", "cannot load " + kNowhere + "2/libimbapi.so"},
       "libimbapi.so not found in " + kNowhere + "/, " + kNowhere + "2/, " + nowherePrivate},
      {"sb_dll_dir not set", kNowhere, std::nullopt, kDriverNotLoaded, "", {"sb_dll_dir is not set"},
       "libimbapi.so not found in " + kNowhere + "/, " + nowherePrivate + " (sb_dll_dir is not set)"},
      // A library found but incomplete ends the search: the next folder is not tried.
      {"missing entry point", kWithoutSelect, kFull, kDriverNotLoaded,
       kWithoutSelect + "/libimbapi.so", {"lacks an entry point"},
       kWithoutSelect + "/libimbapi.so is not the IPMI driver library (an entry point is missing)"},
      {"own path unknown", std::nullopt, kFull, kDriverNotLoaded, "", {"own path"},
       "the program's own path cannot be read, so libimbapi.so cannot be looked for"},
  };
  for (const Case& c : cases) {
    // A new capture and a cleared reason for each case, so nothing from the previous case is
    // matched.
    LogCapture log;
    Common::ClearFailureReason();
    ImbDriver driver(Search(c.own, c.dllDir));
    EXPECT_EQ(driver.Initialize(), c.status) << c.name;
    EXPECT_EQ(Common::FailureReason(), c.reason) << c.name;
    // Initialized() holds exactly when Initialize returned 0.
    EXPECT_EQ(driver.Initialized(), c.status == 0) << c.name;
    EXPECT_EQ(driver.LoadedPath(), c.loaded) << c.name;
    // Each logged part need only appear somewhere in the log.
    for (const std::string& part : c.logged) {
      EXPECT_NE(log.text.find(part), std::string::npos) << c.name << ": " << log.text;
    }
  }
}

TEST_F(ImbDriverTest, LibraryWithoutReachableBmcFailsInitAndIsRetried) {
  ImbDriver driver(Search(kFull, std::nullopt));
  // With KCS failing to select, no link opens and the load is not kept.
  fake.SetSelect(0, 0);
  {
    LogCapture log;
    EXPECT_EQ(driver.Initialize(), kDriverNotLoaded);
    EXPECT_NE(log.text.find("no IPMI link could be opened"), std::string::npos) << log.text;
  }
  EXPECT_FALSE(driver.Initialized());
  fake.SetSelect(0, 1);
  // The next Initialize tries again and now succeeds.
  EXPECT_EQ(driver.Initialize(), 0u);
  EXPECT_TRUE(driver.Initialized());
  const int selectsAfterInit = static_cast<int>(fake.SelectLog().size());
  // Once loaded, Initialize selects no interface again, so the select log does not grow.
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
  // The record is packed: five header bytes, the data pointer at offset 5, then a 32-bit length at
  // offset 13, 17 bytes in all.
  EXPECT_EQ(Bytes(r, r + 5), Bytes({0x01, 0xC0, 0x00, 0x08, 0x00}));  // cmd, rsSa, bus, netFn, LUN
  const uint8_t* pointer = nullptr;
  std::memcpy(&pointer, r + 5, sizeof(pointer));
  // The library gets the caller's own buffer address.
  EXPECT_EQ(pointer, data);
  int32_t length = 0;
  std::memcpy(&length, r + 13, sizeof(length));
  EXPECT_EQ(length, 3);
  EXPECT_EQ(fake.Data(), Bytes(data, data + 3));
  // A normal request gets a 10000 ms timeout.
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
  // Result 7 is any failed library call.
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
      // Each answer's count is queued apart from its data, so a case can report more than it
      // sends.
      fake.Queue(a.result, a.cc, a.data.data(), static_cast<int>(a.data.size()), a.count);
    }
    IPMIRequest req;
    req.rsSa = 0x20;
    req.command = 0x01;
    req.netFn = 0x06;
    ImbResponseRecord record{};
    EXPECT_EQ(driver.SendRequest(&req, record.data(), c.attempts), c.status) << c.name;
    EXPECT_EQ(fake.Calls(), c.calls) << c.name;
    // Only the listed offsets are checked; other bytes may hold anything.
    for (const auto& [offset, value] : c.record) {
      EXPECT_EQ(record[offset], value) << c.name << " offset " << offset;
    }
  }
}

// A Get Device ID to a controller a board may lack (add-in module 28h, LCP 22h) goes with one
// short try; when nothing is there, the outcome is kept and the same probe later in the run
// sends nothing. A present controller, any other request and any other address go as always.
TEST_F(ImbDriverTest, OptionalControllersAreProbedOnceWithAShortTry) {
  struct Case {
    std::string name;
    uint8_t rsSa;
    uint8_t netFn, command;
    bool answered;  // else the driver gets no answer
    uint8_t cc;
    uint32_t status;     // of both probes
    int calls;           // driver calls for both
    int timeoutMs;       // of the first call
  } cases[] = {
      {"add-in module silent", 0x28, 0x06, 0x01, false, 0, kDriverAttemptsFailed, 1, 1500},
      {"add-in module time-out code", 0x28, 0x06, 0x01, true, 0xC3, kDriverOk, 1, 1500},
      {"LCP NAK", 0x22, 0x06, 0x01, true, 0x83, kDriverOk, 1, 1500},
      {"add-in module present", 0x28, 0x06, 0x01, true, 0x00, kDriverOk, 2, 1500},
      {"add-in module, another command", 0x28, 0x06, 0x02, false, 0, kDriverAttemptsFailed, 6, 10000},
      {"HSC silent", 0xC0, 0x06, 0x01, false, 0, kDriverAttemptsFailed, 6, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh driver for each case, so an outcome kept in one case does not reach the next.
    ImbDriver driver(Search(kFull, std::nullopt));
    ASSERT_EQ(driver.Initialize(), 0u);
    fake.Reset();
    // Six queued answers cover two sends of three attempts each.
    for (int i = 0; i < 6; ++i) {
      if (c.answered) {
        fake.Answer(c.cc);
      } else {
        fake.Fail();
      }
    }
    IPMIRequest req;
    req.rsSa = c.rsSa;
    req.netFn = c.netFn;
    req.command = c.command;
    ImbResponseRecord first{}, second{};
    EXPECT_EQ(driver.SendRequest(&req, first.data(), 3), c.status);
    EXPECT_EQ(fake.LastTimeout(), c.timeoutMs);
    EXPECT_EQ(driver.SendRequest(&req, second.data(), 3), c.status);
    EXPECT_EQ(fake.Calls(), c.calls);
    // A replayed probe gives the same record as the first one sent.
    EXPECT_EQ(first, second);
    if (c.status == kDriverOk) {
      EXPECT_EQ(second[ImbResponseLayout::kCompletionCode], c.cc);
    }
  }
}

// A clock on which every reading is ten seconds after the one before: each attempt that gets no
// answer has waited the driver's full response time.
class TenSecondsPerReading : public Platform::Clock {
 public:
  void SleepMs(uint32_t ms) override { m_now += ms; }
  // Each reading is 10000 ms after the previous one, so any wait measured between two readings is
  // 10000 ms.
  uint64_t TickMs() override { return m_now += 10000; }

 private:
  uint64_t m_now = 0;
};

TEST_F(ImbDriverTest, EachRequestSentAgainIsLoggedWithTheTimeWaited) {
  ImbDriver driver(Search(kFull, std::nullopt));
  ASSERT_EQ(driver.Initialize(), 0u);
  TenSecondsPerReading tenSeconds;
  // Within this scope the driver's time readings come from tenSeconds, which gives the 10000 ms in
  // the log.
  Platform::ScopedClock clock(tenSeconds);
  IPMIRequest req;
  req.rsSa = 0xC0;
  req.command = 0x01;
  req.netFn = 0x06;
  ImbResponseRecord record{};
  const uint8_t none[1] = {};
  // Two failed calls and then an answer: two resend lines, for attempts 2 and 3 of 3.
  fake.Queue(7, 0, none, 0, 0);
  fake.Queue(7, 0, none, 0, 0);
  fake.Queue(0, 0, none, 0, 0);
  LogCapture log;
  ASSERT_EQ(driver.SendRequest(&req, record.data(), 3), kDriverOk);
  EXPECT_EQ(log.text,
            "IPMI request to C0h netFn 06h cmd 01h sent again (attempt 2 of 3) after 10000 ms without an answer\n"
            "IPMI request to C0h netFn 06h cmd 01h sent again (attempt 3 of 3) after 10000 ms without an answer\n");
  // The last attempt's failure is the failure's own line, not a resend.
  fake.Reset();
  log.text.clear();
  // A single attempt has no resend, only the final failure line.
  EXPECT_EQ(driver.SendRequest(&req, record.data(), 1), kDriverAttemptsFailed);
  EXPECT_EQ(log.text.find("sent again"), std::string::npos) << log.text;
  EXPECT_NE(log.text.find("failed after 1 attempt(s)"), std::string::npos) << log.text;
}

TEST_F(ImbDriverTest, MissingRequestOrDriver) {
  ImbResponseRecord record{};
  IPMIRequest req;
  ImbDriver loaded(Search(kFull, std::nullopt));
  ASSERT_EQ(loaded.Initialize(), 0u);
  // A null request is refused with its own status, even by a loaded driver.
  EXPECT_EQ(loaded.SendRequest(nullptr, record.data(), 3), kDriverNoRequest);
  ImbDriver unloaded(Search(kNowhere, std::nullopt));
  // A driver that was never loaded refuses both sends and interface selection, and the library
  // sees no call.
  EXPECT_EQ(unloaded.SendRequest(&req, record.data(), 3), kDriverNotLoaded);
  EXPECT_FALSE(unloaded.SelectInterface(0));
  EXPECT_EQ(fake.Calls(), 0);
}

}  // namespace
