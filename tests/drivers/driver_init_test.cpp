// The real driver library when its link cannot be opened, reached as an inventory reaches it (a
// BMC query through the engine): the operator hears that the driver could not start, and the
// log says what was tried and why.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/failure_reason.h"
#include "core/result_status.h"
#include "core/system.h"
#include "modules/bmc/transport_log.h"
#include "modules/module_table.h"

namespace {

TEST(DriverInit, UnopenableDeviceFailsTheQueryWithReason) {
  setenv("sb_dll_dir", BEXMOND_BINARY_DIR, 1);
  setenv("BEXMOND_IPMI", "/nonexistent/ipmi0", 1);
  Module::RegisterModules(Module::ThisHost());
  std::string log;
  Module::BMCConfig::SetTransportLogHook([&](const std::string& l) { log += l + "\n"; });
  for (int attempt = 0; attempt < 2; ++attempt) {  // a failed load is tried again by the next query
    log.clear();
    try {
      XAnswerMap answer;
      SDK::System().Get("/BMC/INFO", answer);
      FAIL() << "no link: the query must throw";
    } catch (const ResultStatus& rs) {
      ASSERT_FALSE(rs.Get().empty());
      EXPECT_EQ(rs.getval(), 1274);
      EXPECT_EQ(rs.Get().front().message, "IPMI driver initialization failed.");
    }
    EXPECT_NE(log.find(std::string(BEXMOND_BINARY_DIR) + "/libimbapi.so loaded"), std::string::npos) << log;
    EXPECT_NE(log.find("cannot open /nonexistent/ipmi0: No such file or directory"), std::string::npos) << log;
    EXPECT_EQ(Common::FailureReason(), "cannot open /nonexistent/ipmi0: No such file or directory");
  }
  Module::BMCConfig::SetTransportLogHook({});
}

}  // namespace
