#pragma once
// Where the interpreter's IPMI steps go: the in-band raw packet executor, or a script in tests.
#include <memory>
#include <string>
#include <vector>

#include "modules/bmc/raw_packet.h"

namespace Module::BMCConfig {

class IpmiExecutor {
 public:
  virtual ~IpmiExecutor() = default;
  // Raw packet text in; completion code in decimal, then data bytes in hexadecimal out. Throws
  // the transport's ResultStatus.
  virtual std::vector<std::string> execIPMICommand(const std::string& packet) = 0;
};

class RawPacketIpmiExecutor : public IpmiExecutor {
 public:
  explicit RawPacketIpmiExecutor(bool newerPlatform = false) : m_exec(newerPlatform) {}
  std::vector<std::string> execIPMICommand(const std::string& packet) override {
    return m_exec.execIPMICommand(packet);
  }

 private:
  RawPacketExecutor m_exec;
};

}  // namespace Module::BMCConfig
