#include "vm_link.h"

#include <algorithm>

namespace Imbapi {
namespace {

constexpr uint8_t kBmcSlaveAddress = 0x20;
constexpr uint8_t kNetFnApp = 0x06;
constexpr uint8_t kCmdClearMessageFlags = 0x30;
constexpr uint8_t kCmdGetMessageFlags = 0x31;
constexpr uint8_t kCmdGetMessage = 0x33;
constexpr uint8_t kCmdSendMessage = 0x34;
constexpr uint8_t kFlagReceiveMessageAvailable = 0x01;
// Channel 0 with tracking bits 00: other tracking values crash some simulators.
constexpr uint8_t kChannelNoTracking = 0x00;
// Answer that a simulator gives for a bridged answer it cannot hand over.
constexpr uint8_t kCcLengthLimitExceeded = 0xC8;

// Get Message data of an IPMB answer: channel, netFn/LUN, chk1, rsSA, seq/LUN, cmd, completion
// code, data, chk2. The checksums are not checked: simulators get them wrong.
constexpr size_t kGetMessageMinBytes = 8;

}  // namespace

VmLink::VmLink(std::unique_ptr<ByteStream> stream, LinkClock& clock, size_t maxRequestData)
    : m_stream(std::move(stream)), m_clock(clock), m_maxRequestData(maxRequestData) {}

int VmLink::Remaining(uint64_t until) {
  const uint64_t now = m_clock.NowMs();
  return now >= until ? 0 : static_cast<int>(until - now);
}

bool VmLink::Open() {
  if (m_connected) return true;
  std::string why;
  const int timeoutMs = m_deadline ? Remaining(m_deadline) : 10000;
  if (!m_stream->Connect(timeoutMs, why)) {
    m_lastError = why;
    return false;
  }
  m_connected = true;
  m_decoder = Vm::Decoder();
  m_frames.clear();
  m_nextFrame = 0;
  m_attention = false;
  m_lastError.clear();
  return true;
}

void VmLink::Drop() {
  m_stream->Close();
  m_connected = false;
}

bool VmLink::Reopen() {
  if (!m_reconnectLeft) {
    m_lastError = "connection to the BMC dropped";
    return false;
  }
  m_reconnectLeft = false;
  return Open();
}

VmLink::Wait VmLink::NextFrame(uint64_t until, Vm::Frame& frame) {
  // The deadline is checked before every read and every frame handed out, not only when a read
  // times out: a peer that keeps sending (control frames, stale answers, a frame that never
  // ends) must not hold the wait open past it.
  while (m_nextFrame == m_frames.size()) {
    m_frames.clear();
    m_nextFrame = 0;
    const int remaining = Remaining(until);
    if (remaining == 0) return Wait::TimedOut;
    uint8_t buffer[512];
    const int n = m_stream->Read(buffer, sizeof(buffer), remaining);
    if (n == ByteStream::kTimedOut) continue;
    if (n <= 0) return Wait::Dropped;
    m_decoder.Feed(buffer, static_cast<size_t>(n), m_frames);
  }
  if (Remaining(until) == 0) return Wait::TimedOut;
  frame = std::move(m_frames[m_nextFrame++]);
  if (frame.control && !frame.bytes.empty()) {
    if (frame.bytes[0] == Vm::kControlAttention) m_attention = true;
    if (frame.bytes[0] == Vm::kControlNoAttention) m_attention = false;
  }
  return Wait::Frame;
}

LinkResult VmLink::ToBmcOnce(const LinkRequest& request, LinkResponse& response, bool& dropped) {
  dropped = false;
  // No request is started once the time is up: it could not be answered in time.
  if (Remaining(m_deadline) == 0) {
    m_lastError = "no answer from the BMC in time";
    return LinkResult::TimedOut;
  }
  const uint8_t seq = m_seq++;
  Vm::EncodeRequest(seq, request.netFn, request.lun, request.cmd, request.data.data(),
                    request.data.size(), m_wire);
  if (!m_stream->Write(m_wire.data(), m_wire.size(), Remaining(m_deadline))) {
    dropped = true;
    return LinkResult::SendFailed;
  }
  for (;;) {
    Vm::Frame frame;
    const Wait wait = NextFrame(m_deadline, frame);
    if (wait == Wait::TimedOut) {
      m_lastError = "no answer from the BMC in time";
      return LinkResult::TimedOut;
    }
    if (wait == Wait::Dropped) {
      dropped = true;
      return LinkResult::SendFailed;
    }
    // Control frames, broken frames and late answers to earlier requests are skipped.
    if (!Vm::ParseResponse(frame, m_parsed)) continue;
    if (m_parsed.seq != seq || m_parsed.cmd != request.cmd ||
        m_parsed.netFn != (request.netFn | 1)) {
      continue;
    }
    response.completionCode = m_parsed.completionCode;
    // The answer's buffer goes to the caller; the caller's old one is filled next time.
    response.data.swap(m_parsed.data);
    return LinkResult::Ok;
  }
}

LinkResult VmLink::ToBmc(const LinkRequest& request, LinkResponse& response) {
  if (request.data.size() > m_maxRequestData) {
    m_lastError = "request data too long for the BMC link";
    return LinkResult::Malformed;
  }
  for (;;) {
    if (!m_connected && !Open()) return LinkResult::OpenFailed;
    bool dropped = false;
    const LinkResult result = ToBmcOnce(request, response, dropped);
    if (!dropped) return result;
    Drop();
    if (!Reopen()) return LinkResult::SendFailed;
  }
}

bool VmLink::WaitForAttention(uint64_t until) {
  while (!m_attention) {
    Vm::Frame frame;
    const Wait wait = NextFrame(until, frame);
    if (wait == Wait::TimedOut) return true;
    if (wait == Wait::Dropped) {
      Drop();
      return Reopen();
    }
    // A message frame here answers nothing in flight: drop it.
  }
  return true;
}

LinkResult VmLink::Bridged(const LinkRequest& request, LinkResponse& response) {
  const uint8_t ipmbSeq = static_cast<uint8_t>(m_ipmbSeq++ & 0x3F);
  LinkRequest send;
  send.netFn = kNetFnApp;
  send.cmd = kCmdSendMessage;
  send.data = {kChannelNoTracking, request.rsSa,
               static_cast<uint8_t>((request.netFn << 2) | (request.lun & 3))};
  send.data.push_back(Vm::Checksum(send.data.data() + 1, 2));
  const size_t frameStart = send.data.size();
  send.data.push_back(kBmcSlaveAddress);
  send.data.push_back(static_cast<uint8_t>(ipmbSeq << 2));
  send.data.push_back(request.cmd);
  send.data.insert(send.data.end(), request.data.begin(), request.data.end());
  send.data.push_back(Vm::Checksum(send.data.data() + frameStart, send.data.size() - frameStart));

  LinkResponse sent;
  LinkResult result = ToBmc(send, sent);
  if (result != LinkResult::Ok) return result;
  if (sent.completionCode != 0) {
    // No such controller, bus busy and the like: the caller sees it as the request's answer.
    response.completionCode = sent.completionCode;
    response.data.clear();
    return LinkResult::Ok;
  }

  // One bridged request in flight at a time: answers of several come out of order.
  const uint8_t answerNetFn = static_cast<uint8_t>(request.netFn | 1);
  for (;;) {
    LinkRequest flagsRequest;
    flagsRequest.netFn = kNetFnApp;
    flagsRequest.cmd = kCmdGetMessageFlags;
    m_attention = false;
    LinkResponse flags;
    result = ToBmc(flagsRequest, flags);
    if (result != LinkResult::Ok) return result;
    if (flags.completionCode == 0 && !flags.data.empty() &&
        (flags.data[0] & kFlagReceiveMessageAvailable)) {
      LinkRequest getRequest;
      getRequest.netFn = kNetFnApp;
      getRequest.cmd = kCmdGetMessage;
      LinkResponse got;
      result = ToBmc(getRequest, got);
      if (result != LinkResult::Ok) return result;
      if (got.completionCode == kCcLengthLimitExceeded) {
        // The answer is stuck in the queue; empty the queue so later requests are not blocked.
        LinkRequest clear;
        clear.netFn = kNetFnApp;
        clear.cmd = kCmdClearMessageFlags;
        clear.data = {kFlagReceiveMessageAvailable};
        LinkResponse ignored;
        result = ToBmc(clear, ignored);
        if (result != LinkResult::Ok) return result;
        response.completionCode = kCcLengthLimitExceeded;
        response.data.clear();
        return LinkResult::Ok;
      }
      const std::vector<uint8_t>& d = got.data;
      if (got.completionCode == 0 && d.size() >= kGetMessageMinBytes && d[3] == request.rsSa &&
          (d[4] >> 2) == ipmbSeq && d[5] == request.cmd && (d[1] >> 2) == answerNetFn) {
        response.completionCode = d[6];
        response.data.assign(d.begin() + 7, d.end() - 1);
        return LinkResult::Ok;
      }
      continue;  // an answer to an earlier request, or the queue emptied meanwhile
    }
    if (Remaining(m_deadline) == 0) {
      m_lastError = "no answer from controller in time";
      return LinkResult::TimedOut;
    }
    const uint64_t now = m_clock.NowMs();
    const uint64_t until = std::min(m_deadline, now + kFlagPollIntervalMs);
    if (!WaitForAttention(until)) return LinkResult::SendFailed;
  }
}

LinkResult VmLink::Exchange(const LinkRequest& request, LinkResponse& response, int timeoutMs) {
  m_deadline = m_clock.NowMs() + static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
  m_reconnectLeft = true;
  const LinkResult result = request.rsSa == kBmcSlaveAddress ? ToBmc(request, response)
                                                             : Bridged(request, response);
  m_deadline = 0;
  return result;
}

}  // namespace Imbapi
