/*
 * Turns a packet text into an IPMI request, sends it through the transport and hands back the
 * completion code and data of the response record. execIPMICommand formats Exchange's answer as
 * text. The text overload of Exchange tokenises into the reused m_bytes and passes the bytes on.
 * The byte overload builds the request and answers low addresses without sending. It initialises
 * the driver once and chooses the attempt count from the platform, the address and the retry
 * policy. It repeats netFn 08h requests while their answer is transient. Answers point into
 * m_record, so each exchange invalidates the one before.
 */
#include "modules/bmc/raw_packet.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>

#include "core/error_codes.h"
#include "core/hex_text.h"
#include "core/error_mgr.h"
#include "core/lock.h"
#include "modules/bmc/ipmi_transport.h"
#include "modules/bmc/retry_policy.h"
#include "platform/clock.h"

namespace Module::BMCConfig {
namespace {


constexpr size_t kHeaderTokens = RawPacketExecutor::kHeaderBytes;
// Addresses up to 1Fh are no IPMB controllers: such packets are answered without sending.
constexpr uint8_t kHighestNonIpmbAddress = 0x1F;
const char kNoControllerAnswer[] = "CC";

// The addresses that get a single attempt on a newer platform.
bool IsSatelliteController(uint8_t rsSa) { return rsSa == 0xC0 || rsSa == 0xC2 || rsSa == 0x22; }

}  // namespace

std::vector<std::string> RawPacketExecutor::execIPMICommand(const std::string& packet,
                                                            std::string* completionCode) {
  const Answer answer = Exchange(packet);
  // Such an address gets the single token "CC", and completionCode is left untouched.
  if (answer.noController) return {kNoControllerAnswer};
  std::vector<std::string> response;
  // One entry for the completion code plus one per data byte: code 0 with two data bytes gives
  // three entries, the first of them "0".
  response.reserve(answer.count + 1u);
  response.push_back(std::to_string(answer.completionCode));
  for (uint8_t i = 0; i < answer.count; ++i) response.push_back(Common::Text::LowerHex(answer.data[i]));
  if (completionCode) *completionCode = response.front();
  return response;
}

RawPacketExecutor::Answer RawPacketExecutor::Exchange(const std::string& packet) {
  // Tokens are cut at white space, as a stream reads words (no stream: this runs per packet).
  std::vector<uint8_t>& bytes = m_bytes;
  bytes.clear();
  // A token with its blank takes at least two characters, so size / 2 + 1 usually covers the
  // count: "20 06 00 01" has 11 characters and reserves 6.
  bytes.reserve(packet.size() / 2 + 1);
  bool readable = true;
  Common::Text::ForEachPiece(packet, ' ', [&](std::string_view token) {
    const auto byte = Common::Text::ParseNumber(token, 16);
    // A token that is unreadable or above FFh still pushes a byte (0 for an unreadable one), so
    // positions stay aligned, and readable records the failure.
    readable = readable && byte && *byte <= 0xFF;
    bytes.push_back(static_cast<uint8_t>(byte.value_or(0)));
  });
  // A token that is no byte would go out as some other byte: nothing is sent.
  if (!readable) Common::ThrowError(ErrorCode::kInvalidData, packet);
  return Exchange(bytes, packet);
}

RawPacketExecutor::Answer RawPacketExecutor::Exchange(const std::vector<uint8_t>& bytes,
                                                      const std::string& packet) {
  // Fewer than four bytes cannot fill rsSa, netFn, LUN and command. Exactly four makes a request
  // with no data and a null data pointer.
  if (bytes.size() < kHeaderTokens) Common::ThrowError(ErrorCode::kInvalidQuery, packet);

  IPMIRequest request;
  request.rsSa = bytes[0];
  request.netFn = bytes[1];
  request.lun = bytes[2];
  request.command = bytes[3];
  request.dataLength = static_cast<uint32_t>(bytes.size() - kHeaderTokens);
  // data points into bytes, so bytes must outlive the sends; with the text overload, bytes is
  // m_bytes.
  request.data = request.dataLength ? bytes.data() + kHeaderTokens : nullptr;

  Answer answer;
  if (request.rsSa <= kHighestNonIpmbAddress) {
    answer.noController = true;
    return answer;
  }

  // The lock named kIpmiExecLock is held for the rest of the exchange, covering driver
  // initialisation, the sends and the busy retries.
  Common::ScopedSymLock lock(kIpmiExecLock);
  IpmiTransport& transport = m_transport;
  std::vector<uint8_t>& record = m_record;
  try {
    // The record is zeroed to the driver's response size before every exchange. A failed
    // allocation becomes the module's out-of-memory error instead of escaping as bad_alloc.
    record.assign(ImbResponseLayout::kSize, 0);
  } catch (const std::bad_alloc&) {
    Common::ThrowError(ErrorCode::kOutOfMemory);
  }
  // Initialisation runs on the first exchange and again after Reset. A failure throws with the
  // flag still clear, so the next exchange tries again.
  if (!m_driverInitialized) {
    if (transport.Initialize() != 0) Common::ThrowError(ErrorCode::kDriverInit);
    m_driverInitialized = true;
  }

  // The last rule that applies wins: the count from SetRetryCount, then one attempt for a listed
  // address on a newer platform, then the policy's count when the request has its own policy. Exit
  // Firmware Transfer Mode (20h, 08h, 04h, no data) takes 9.
  int attempts = m_attempts;
  if (m_newerPlatform && IsSatelliteController(request.rsSa)) attempts = 1;
  if (RetryFor(request) != Retry::kStandard) attempts = Policy(RetryFor(request)).attemptsPerPass;
  uint32_t status = transport.SendRequest(&request, record.data(), attempts);
  // A count from SetRetryCount holds for this exchange only.
  m_attempts = kDefaultAttempts;
  if (RetriesTransient(request)) {
    const RetryPolicy& policy = Policy(RetryFor(request));
    // At most busyRetries more sends (5 in the current policies), each after busyPauseMs. They
    // continue only while the driver delivered an answer whose completion code is transient, so a
    // driver failure or any other code ends the loop.
    for (int again = 0; again < policy.busyRetries && status == kDriverOk &&
                        IsTransient(record[ImbResponseLayout::kCompletionCode]);
         ++again) {
      m_clock.SleepMs(policy.busyPauseMs);
      // Zeroed so that a fresh answer never carries bytes left from the busy one.
      std::fill(record.begin(), record.end(), uint8_t{0});
      status = transport.SendRequest(&request, record.data(), attempts);
    }
  }
  // Only a driver failure throws here. A transient code still present after the retries is
  // returned as the answer.
  if (status != kDriverOk) Common::ThrowError(ErrorCode::kBmcInterface);

  answer.completionCode = record[ImbResponseLayout::kCompletionCode];
  answer.count = record[ImbResponseLayout::kCount];
  // count and data come straight from the record and stay valid until the next exchange reassigns
  // m_record.
  answer.data = record.data() + ImbResponseLayout::kData;
  return answer;
}

}  // namespace Module::BMCConfig
