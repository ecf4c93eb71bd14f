#pragma once
// A scripted transport for template tests: controllers answer Get Device ID and the transfer
// mode commands from a small model; every packet sent is recorded.
#include <cctype>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/error_mgr.h"
#include "modules/bmc/ipmi_executor.h"

namespace BmcTest {

struct FakeController {
  std::string deviceId = "21";
  bool transfer = false;
  int staysInTransferFor = 0;  // exits answered 0 that leave the mode unchanged
  int completionCode = 0;      // Get Device ID completion code (decimal)
  // Response positions 4 to 15: op minor, IPMI version, support, manufacturer (3), product (2),
  // boot major, boot minor, PIA revision, PIA instance. Position 3 carries op major 1.
  std::vector<std::string> versionBytes{"15", "2", "bf", "57", "1", "0", "1", "0",
                                        "1", "f", "2", "7"};
};

class FakeBmc : public Module::BMCConfig::IpmiExecutor {
 public:
  FakeBmc() { controllers["20"]; }

  std::vector<std::string> execIPMICommand(const std::string& packet) override {
    sent.push_back(packet);
    if (override) return override(packet);
    std::istringstream in(packet);
    std::vector<std::string> t;
    for (std::string s; in >> s;) t.push_back(s);
    auto it = controllers.find(Upper(t[0]));
    if (it == controllers.end()) Common::ThrowError(1026);
    FakeController& c = it->second;
    const std::string fn = Upper(t[1] + " " + t[3]);
    if (fn == "06 01") {
      if (c.completionCode) return {std::to_string(c.completionCode)};
      std::vector<std::string> r{"0", c.deviceId, "1", c.transfer ? "81" : "1"};
      r.insert(r.end(), c.versionBytes.begin(), c.versionBytes.end());
      return r;
    }
    if (fn == "08 00") {
      c.transfer = true;
      return {"0"};
    }
    if (fn == "08 04" || fn == "06 02") {
      if (c.staysInTransferFor > 0) --c.staysInTransferFor;
      else c.transfer = false;
      return {"0"};
    }
    if (fn == "30 DF") {
      c.transfer = true;
      return {"0"};
    }
    return {"193"};
  }

  std::map<std::string, FakeController> controllers;
  std::vector<std::string> sent;
  std::function<std::vector<std::string>(const std::string&)> override;

 private:
  static std::string Upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  }
};

}  // namespace BmcTest
