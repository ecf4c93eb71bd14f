#pragma once
// The interpreter's in-band packet executor: a raw packet text ("20 06 00 01": rsSa, netFn, LUN,
// command, data, in hexadecimal) goes out through the driver; the answer comes back as the
// completion code in decimal followed by each data byte in lower-case hexadecimal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Platform {
class Clock;
}

namespace Module::BMCConfig {

class IpmiTransport;

class RawPacketExecutor {
 public:
  static constexpr int kDefaultAttempts = 3;
  // rsSa, netFn, LUN, command.
  static constexpr size_t kHeaderBytes = 4;

  // transport: where the packets go; clock: the pauses between tries of a busy answer.
  // newerPlatform: the platform is none of the three oldest families, whose satellite
  // controllers get a single attempt.
  RawPacketExecutor(IpmiTransport& transport, Platform::Clock& clock, bool newerPlatform = false)
      : m_transport(transport), m_clock(clock), m_newerPlatform(newerPlatform) {}

  // Throws 1274 when the driver cannot be loaded, 1026 when no answer arrives or the answer is
  // D6h, 1001 for a packet text with fewer than four tokens. completionCode, when given,
  // receives the decimal completion code of a delivered answer.
  std::vector<std::string> execIPMICommand(const std::string& packet,
                                           std::string* completionCode = nullptr);

  // The same exchange answered in bytes. Valid until the next exchange.
  struct Answer {
    bool noController = false;  // the address is no IPMB controller's: answered "CC", unsent
    uint8_t completionCode = 0;
    const uint8_t* data = nullptr;
    uint8_t count = 0;
  };
  Answer Exchange(const std::string& packet);
  // The same for a packet already read into bytes; packet is its text, read only to name a
  // packet shorter than its header.
  Answer Exchange(const std::vector<uint8_t>& bytes, const std::string& packet);

  // As freshly built: the driver is asked to initialise again before the next exchange.
  void Reset() {
    m_driverInitialized = false;
    m_attempts = kDefaultAttempts;
  }

  void SetRetryCount(int attempts) { m_attempts = attempts; }
  int getRetryCount() const { return m_attempts; }
  bool DriverInitialized() const { return m_driverInitialized; }

 private:
  IpmiTransport& m_transport;
  Platform::Clock& m_clock;
  bool m_newerPlatform;
  bool m_driverInitialized = false;
  int m_attempts = kDefaultAttempts;
  std::vector<uint8_t> m_bytes;   // the request, reused
  std::vector<uint8_t> m_record;  // the driver's response record, reused
};

}  // namespace Module::BMCConfig
