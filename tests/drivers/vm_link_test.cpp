// The VM serial protocol client: framing, escaping, answer matching, bridging and reconnecting,
// played against a scripted BMC on a fake stream and a clock that moves only when waited on.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <sstream>

#include "vm_codec.h"
#include "vm_link.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Imbapi::LinkRequest;
using Imbapi::LinkResponse;
using Imbapi::LinkResult;

Bytes Hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  for (std::string t; in >> t;) out.push_back(static_cast<uint8_t>(std::stoul(t, nullptr, 16)));
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An unescaped message frame: the bytes, their checksum and A0. Callers keep to bytes that need
// no escaping.
Bytes Msg(const std::string& text) {
  Bytes out = Hex(text);
  uint8_t sum = 0;
  for (uint8_t b : out) sum = static_cast<uint8_t>(sum + b);
  out.push_back(static_cast<uint8_t>(0x100 - sum));
  for (uint8_t b : out) {
    if (b == 0xA0 || b == 0xA1 || b == 0xAA) ADD_FAILURE() << "Msg(\"" << text << "\") needs escaping";
  }
  out.push_back(0xA0);
  return out;
}

class FakeClock : public Imbapi::LinkClock {
 public:
  uint64_t NowMs() override { return now; }
  uint64_t now = 1000;
};

// Plays the BMC: each request written is answered with the next scripted reply.
struct Reply {
  bool drop = false;  // close the connection instead of answering
  Bytes bytes;
};
Reply Drop() { return {true, {}}; }
Reply Send(Bytes b) { return {false, std::move(b)}; }

class FakeBmc : public Imbapi::ByteStream {
 public:
  explicit FakeBmc(FakeClock& clock) : m_clock(clock) {}

  bool Connect(int, std::string& why) override {
    if (failConnects > 0) {
      --failConnects;
      why = "connection refused";
      return false;
    }
    ++connects;
    m_closed = false;
    m_inbox.assign(greeting.begin(), greeting.end());
    return true;
  }
  bool Write(const uint8_t* bytes, size_t count, int) override {
    if (m_closed) return false;
    written.emplace_back(bytes, bytes + count);
    if (!replies.empty()) {
      Reply r = replies.front();
      replies.pop_front();
      if (r.drop) m_closed = true;
      m_inbox.insert(m_inbox.end(), r.bytes.begin(), r.bytes.end());
    }
    return true;
  }
  // Hands out at most three bytes at a time, so frames arrive in pieces.
  int Read(uint8_t* bytes, size_t capacity, int timeoutMs) override {
    if (!m_inbox.empty()) {
      size_t n = std::min({capacity, m_inbox.size(), size_t{3}});
      for (size_t i = 0; i < n; ++i) {
        bytes[i] = m_inbox.front();
        m_inbox.pop_front();
      }
      return static_cast<int>(n);
    }
    if (m_closed) return kClosed;
    m_clock.now += static_cast<uint64_t>(timeoutMs);
    return kTimedOut;
  }
  void Close() override {
    m_closed = true;
    m_inbox.clear();
  }

  Bytes greeting;
  std::deque<Reply> replies;
  int failConnects = 0;
  int connects = 0;
  std::vector<Bytes> written;

 private:
  FakeClock& m_clock;
  std::deque<uint8_t> m_inbox;
  bool m_closed = true;
};

TEST(VmCodec, EscapesSequenceDataAndChecksum) {
  struct Case {
    uint8_t seq, netFn, cmd;
    Bytes data;
    std::string wire;
  } cases[] = {
      {0x01, 0x06, 0x01, {}, "01 18 01 e6 a0"},           // Get Device ID as ipmi_sim sees it
      {0xA0, 0x06, 0x01, {}, "aa b0 18 01 47 a0"},        // sequence A0
      {0x02, 0x06, 0x02, {0xA1}, "02 18 02 aa b1 43 a0"},  // data A1
      {0x3C, 0x06, 0x02, {}, "3c 18 02 aa ba a0"},        // checksum AA
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Imbapi::Vm::EncodeRequest(c.seq, c.netFn, 0, c.cmd, c.data), Hex(c.wire)) << c.wire;
  }
}

TEST(VmCodec, CutsStreamIntoFrames) {
  struct Expect {
    bool control, valid;
    std::string bytes;
  };
  struct Case {
    std::string name, wire;
    std::vector<Expect> frames;
  } cases[] = {
      {"greeting", "ff 01 a1 00 a1", {{true, true, "ff 01"}, {true, true, "00"}}},
      {"escaped seq and data", "aa b0 1c 01 00 aa ba 01 98 a0",
       {{false, true, "a0 1c 01 00 aa 01 98"}}},
      {"escaped checksum", "42 1c 01 00 aa b1 a0", {{false, true, "42 1c 01 00 a1"}}},
      {"bad checksum", "00 1c 01 00 11 a0", {{false, false, "00 1c 01 00 11"}}},
      {"too short", "00 1c e4 a0", {{false, false, "00 1c e4"}}},
      {"escape cut by end", "00 1c 01 00 aa a0 01 a1",
       {{false, false, "00 1c 01 00"}, {true, true, "01"}}},
  };
  for (const Case& c : cases) {
    Imbapi::Vm::Decoder decoder;
    std::vector<Imbapi::Vm::Frame> frames;
    const Bytes wire = Hex(c.wire);
    // One byte at a time: frames must not depend on how the stream is cut.
    for (uint8_t b : wire) decoder.Feed(&b, 1, frames);
    ASSERT_EQ(frames.size(), c.frames.size()) << c.name;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].control, c.frames[i].control) << c.name;
      EXPECT_EQ(frames[i].valid, c.frames[i].valid) << c.name;
      EXPECT_EQ(frames[i].bytes, Hex(c.frames[i].bytes)) << c.name;
    }
  }
}

// Frames longer than the codec's 16-byte blocks, with escaped bytes at the blocks' edges: the
// wire follows the escaping rule byte by byte, and cutting it back gives the message however the
// stream arrives.
TEST(VmCodec, LongMessagesRoundTripInAnyPieces) {
  for (const size_t size : {15, 16, 17, 40, 255}) {
    for (const int at : {-1, 0, 12, 13, 15, 16, 28, 29, 254}) {
      if (at >= static_cast<int>(size)) continue;
      Bytes data(size);
      for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
      for (uint8_t& b : data) {
        if (b == 0xA0 || b == 0xA1 || b == 0xAA) b = 0x55;
      }
      // The request data starts on the wire after seq, netFn/LUN and command: data byte 13 is
      // the last of the first 16 wire bytes.
      const uint8_t escaped[] = {0xA0, 0xA1, 0xAA};
      if (at >= 0) data[static_cast<size_t>(at)] = escaped[at % 3];
      SCOPED_TRACE("size " + std::to_string(size) + ", escaped byte at " + std::to_string(at));
      Bytes raw(3 + size);
      raw[0] = 0x21;
      raw[1] = 0x30 << 2;
      raw[2] = 0x45;
      std::copy(data.begin(), data.end(), raw.begin() + 3);
      uint8_t sum = 0;
      for (uint8_t b : raw) sum = static_cast<uint8_t>(sum + b);
      raw.push_back(static_cast<uint8_t>(-sum));
      Bytes want;
      for (uint8_t b : raw) {
        if (b == 0xA0 || b == 0xA1 || b == 0xAA) {
          want.push_back(0xAA);
          want.push_back(static_cast<uint8_t>(b | 0x10));
        } else {
          want.push_back(b);
        }
      }
      want.push_back(0xA0);
      const Bytes wire = Imbapi::Vm::EncodeRequest(0x21, 0x30, 0, 0x45, data);
      ASSERT_EQ(wire, want);
      for (const size_t piece : {size_t{1}, size_t{7}, size_t{16}, size_t{17}, wire.size()}) {
        Imbapi::Vm::Decoder decoder;
        std::vector<Imbapi::Vm::Frame> frames;
        for (size_t pos = 0; pos < wire.size(); pos += piece) {
          decoder.Feed(wire.data() + pos, std::min(piece, wire.size() - pos), frames);
        }
        ASSERT_EQ(frames.size(), 1u) << "pieces of " << piece;
        EXPECT_TRUE(frames[0].valid) << "pieces of " << piece;
        EXPECT_EQ(frames[0].bytes, raw) << "pieces of " << piece;
      }
    }
  }
}

// A frame may hold 1024 bytes; a longer one is cut off and marked broken, and the next frame is
// read as usual, whether the bytes come at once or in pieces.
TEST(VmCodec, FrameOfMoreThan1024BytesIsBroken) {
  for (const size_t length : {size_t{1024}, size_t{1025}, size_t{1100}}) {
    Bytes raw(length, 0x11);
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < length; ++i) sum = static_cast<uint8_t>(sum + raw[i]);
    raw.back() = static_cast<uint8_t>(-sum);
    ASSERT_TRUE(raw.back() != 0xA0 && raw.back() != 0xA1 && raw.back() != 0xAA);
    const Bytes next = Msg("00 1c 01 00 44");
    const Bytes wire = Cat({raw, Hex("a0"), next});
    for (const size_t piece : {size_t{1}, size_t{100}, wire.size()}) {
      SCOPED_TRACE(std::to_string(length) + " bytes in pieces of " + std::to_string(piece));
      Imbapi::Vm::Decoder decoder;
      std::vector<Imbapi::Vm::Frame> frames;
      for (size_t pos = 0; pos < wire.size(); pos += piece) {
        decoder.Feed(wire.data() + pos, std::min(piece, wire.size() - pos), frames);
      }
      ASSERT_EQ(frames.size(), 2u);
      EXPECT_EQ(frames[0].valid, length <= 1024);
      EXPECT_EQ(frames[0].bytes, Bytes(raw.begin(), raw.begin() + std::min<size_t>(length, 1024)));
      EXPECT_TRUE(frames[1].valid);
      EXPECT_EQ(frames[1].bytes, Bytes(next.begin(), next.end() - 1));
    }
  }
}

struct LinkCase {
  std::string name;
  uint8_t rsSa;
  std::vector<Reply> replies;
  LinkResult result;
  uint8_t cc;
  std::string data;
  int connects;
  int writes;
};

LinkRequest GetDeviceId(uint8_t rsSa) {
  LinkRequest r;
  r.rsSa = rsSa;
  r.netFn = 0x06;
  r.cmd = 0x01;
  return r;
}

TEST(VmLink, ExchangesWithBmcAndBridgedControllers) {
  const Bytes sendOk = Msg("00 1c 34 00");
  const LinkCase cases[] = {
      {"answer", 0x20, {Send(Msg("00 1c 01 00 11 22"))}, LinkResult::Ok, 0x00, "11 22", 1, 1},
      {"control frames, stray answer, bad checksum, other command skipped", 0x20,
       {Send(Cat({Hex("01 a1"), Msg("05 1c 01 00"), Hex("00 1c 01 00 11 22 00 a0"),
                  Hex("08 01 a1"), Msg("00 1c 02 00 33"), Msg("00 1c 01 00 11 22")}))},
       LinkResult::Ok, 0x00, "11 22", 1, 1},
      {"escaped data and checksum in the answer", 0x20,
       {Send(Hex("00 1c 01 00 aa ba aa b0 99 a0"))}, LinkResult::Ok, 0x00, "aa a0", 1, 1},
      {"completion code passed on", 0x20, {Send(Msg("00 1c 01 c1"))}, LinkResult::Ok, 0xC1, "", 1,
       1},
      {"no answer", 0x20, {}, LinkResult::TimedOut, 0, "", 1, 1},
      {"dropped once: reconnect and resend", 0x20, {Drop(), Send(Msg("01 1c 01 00 43"))},
       LinkResult::Ok, 0x00, "43", 2, 2},
      {"dropped twice", 0x20, {Drop(), Drop()}, LinkResult::SendFailed, 0, "", 2, 2},
      {"bridged answer, bad IPMB checksums tolerated", 0xC0,
       {Send(Cat({Hex("01 a1"), sendOk})), Send(Msg("01 1c 31 00 01")),
        Send(Msg("02 1c 33 00 00 1c 00 c0 00 01 00 01 02 84"))},
       LinkResult::Ok, 0x00, "01 02", 1, 3},
      {"no such controller", 0xC0, {Send(Msg("00 1c 34 83"))}, LinkResult::Ok, 0x83, "", 1, 1},
      {"waits for attention, skips a stale answer", 0xC0,
       {Send(sendOk), Send(Cat({Msg("01 1c 31 00 00"), Hex("01 a1")})),
        Send(Msg("02 1c 31 00 01")), Send(Msg("03 1c 33 00 00 1c 00 c0 fc 01 00 05 00")),
        Send(Msg("04 1c 31 00 01")), Send(Msg("05 1c 33 00 00 1c 00 c0 00 01 00 07 00"))},
       LinkResult::Ok, 0x00, "07", 1, 6},
      {"flags never set: polls until the deadline", 0xC0,
       {Send(sendOk), Send(Msg("01 1c 31 00 00")), Send(Msg("02 1c 31 00 00"))},
       LinkResult::TimedOut, 0, "", 1, 4},
      {"stuck answer is cleared and reported", 0xC0,
       {Send(sendOk), Send(Msg("01 1c 31 00 01")), Send(Msg("02 1c 33 c8")),
        Send(Msg("03 1c 30 00"))},
       LinkResult::Ok, 0xC8, "", 1, 4},
  };
  for (const LinkCase& c : cases) {
    FakeClock clock;
    auto stream = std::make_unique<FakeBmc>(clock);
    FakeBmc* bmc = stream.get();
    bmc->greeting = Hex("ff 01 a1 00 a1");
    bmc->replies.assign(c.replies.begin(), c.replies.end());
    Imbapi::VmLink link(std::move(stream), clock);
    LinkResponse rsp;
    const uint64_t start = clock.now;
    EXPECT_EQ(link.Exchange(GetDeviceId(c.rsSa), rsp, 10000), c.result) << c.name;
    EXPECT_EQ(bmc->connects, c.connects) << c.name;
    EXPECT_EQ(static_cast<int>(bmc->written.size()), c.writes) << c.name;
    if (c.result == LinkResult::Ok) {
      EXPECT_EQ(rsp.completionCode, c.cc) << c.name;
      EXPECT_EQ(rsp.data, Hex(c.data)) << c.name;
    } else {
      EXPECT_FALSE(link.LastError().empty()) << c.name;
    }
    if (c.result == LinkResult::TimedOut) {
      EXPECT_GE(clock.now - start, 10000u) << c.name;
    }
  }
}

TEST(VmLink, BridgedRequestTravelsAsSendMessage) {
  FakeClock clock;
  auto stream = std::make_unique<FakeBmc>(clock);
  FakeBmc* bmc = stream.get();
  bmc->replies = {Send(Msg("00 1c 34 00")), Send(Msg("01 1c 31 00 01")), Send(Msg("02 1c 33 c8")),
                  Send(Msg("03 1c 30 00"))};
  Imbapi::VmLink link(std::move(stream), clock);
  LinkResponse rsp;
  ASSERT_EQ(link.Exchange(GetDeviceId(0xC0), rsp, 10000), LinkResult::Ok);
  ASSERT_EQ(bmc->written.size(), 4u);
  // Channel 0 without tracking, then the IPMB frame: C0h, netFn 06h, chk1, from 20h, seq 0, cmd.
  EXPECT_EQ(bmc->written[0], Hex("00 18 34 00 c0 18 28 20 00 01 df b4 a0"));
  EXPECT_EQ(bmc->written[1], Msg("01 18 31"));  // Get Message Flags
  EXPECT_EQ(bmc->written[2], Msg("02 18 33"));  // Get Message
  EXPECT_EQ(bmc->written[3], Msg("03 18 30 01"));  // Clear Message Flags: receive queue
}

// A BMC that never gives the awaited answer but never falls silent either: after the scripted
// answers it sends `flood` over and over. Every read and write costs a millisecond of the fake
// clock, as real I/O costs time. It gives up (closes, refuses to reconnect) after kGiveUpAfter
// reads, so a link that ignores its deadline fails the test instead of hanging it.
class HostilePeer : public Imbapi::ByteStream {
 public:
  static constexpr int kGiveUpAfter = 200000;

  explicit HostilePeer(FakeClock& clock) : m_clock(clock) {}

  bool Connect(int, std::string& why) override {
    if (reads >= kGiveUpAfter) {
      why = "peer gave up";
      return false;
    }
    m_closed = false;
    return true;
  }
  bool Write(const uint8_t* bytes, size_t count, int) override {
    lastWriteAt = m_clock.now;
    ++m_clock.now;
    if (m_closed) return false;
    const Bytes request(bytes, bytes + count);
    if (answer) {
      const Bytes reply = answer(request);
      m_inbox.insert(m_inbox.end(), reply.begin(), reply.end());
    }
    ++writes;
    return true;
  }
  int Read(uint8_t* bytes, size_t capacity, int) override {
    ++m_clock.now;
    if (m_closed || ++reads >= kGiveUpAfter) {
      m_closed = true;
      return kClosed;
    }
    if (m_inbox.empty()) m_inbox.insert(m_inbox.end(), flood.begin(), flood.end());
    const size_t n = std::min({capacity, m_inbox.size(), size_t{64}});
    for (size_t i = 0; i < n; ++i) {
      bytes[i] = m_inbox.front();
      m_inbox.pop_front();
    }
    return static_cast<int>(n);
  }
  void Close() override {
    m_closed = true;
    m_inbox.clear();
  }

  // Bytes to send back for each request written (none when empty).
  std::function<Bytes(const Bytes&)> answer;
  Bytes flood;
  int reads = 0;
  int writes = 0;
  uint64_t lastWriteAt = 0;

 private:
  FakeClock& m_clock;
  std::deque<uint8_t> m_inbox;
  bool m_closed = true;
};

// A request's bytes as sent, without escapes and end byte.
Bytes Unescaped(const Bytes& wire) {
  Bytes out;
  for (size_t i = 0; i + 1 < wire.size(); ++i) {
    out.push_back(wire[i] == 0xAA ? static_cast<uint8_t>(wire[++i] & ~0x10) : wire[i]);
  }
  return out;
}
uint8_t SeqOf(const Bytes& request) { return Unescaped(request).at(0); }
uint8_t CmdOf(const Bytes& request) { return Unescaped(request).at(2); }

// A response message to request (seq echoed), escaped as the sequence number may need it.
Bytes AnswerTo(const Bytes& request, const std::string& rest) {
  Bytes body = Cat({{SeqOf(request)}, Hex(rest)});
  uint8_t sum = 0;
  for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
  body.push_back(static_cast<uint8_t>(0x100 - sum));
  Bytes out;
  for (uint8_t b : body) {
    if (b == 0xA0 || b == 0xA1 || b == 0xAA) {
      out.push_back(0xAA);
      out.push_back(static_cast<uint8_t>(b | 0x10));
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0xA0);
  return out;
}

// Answers in the protocol so a bridged request gets as far as Get Message.
Bytes BridgingBmc(const Bytes& request, const std::string& flags, const std::string& message) {
  switch (CmdOf(request)) {
    case 0x34: return AnswerTo(request, "1c 34 00");
    case 0x31: return AnswerTo(request, "1c 31 00 " + flags);
    case 0x33: return AnswerTo(request, "1c 33 00 " + message);
    default: return {};
  }
}

TEST(VmLink, HostilePeerCannotHoldARequestPastItsDeadline) {
  constexpr int kTimeoutMs = 1000;
  Bytes overlong(2000, 0x11);
  overlong.push_back(0xA0);
  // The awaited answer to Get Device ID (seq 0), but inside a frame over the size limit.
  Bytes overlongAnswer = Cat({Bytes(1100, 0x11), Msg("00 1c 01 00 11 22")});
  struct Case {
    std::string name;
    uint8_t rsSa;
    std::function<Bytes(const Bytes&)> answer;
    Bytes flood;
  } cases[] = {
      {"flood of no-attention control frames", 0x20, nullptr, Hex("00 a1")},
      {"flood of attention control frames", 0x20, nullptr, Hex("01 a1")},
      {"answers with wrong sequence numbers", 0x20, nullptr, Msg("07 1c 01 00 11 22")},
      {"answers to another command", 0x20, nullptr, Msg("00 1c 02 00")},
      {"endless bytes without a frame end", 0x20, nullptr, Hex("11 22 33 aa 44")},
      {"frames over the size limit", 0x20, nullptr, overlong},
      {"the answer inside an overlong frame", 0x20, nullptr, overlongAnswer},
      {"bridged: attention flood while waiting", 0xC0,
       [](const Bytes& r) { return BridgingBmc(r, "00", ""); }, Hex("01 a1")},
      {"bridged: control flood while waiting", 0xC0,
       [](const Bytes& r) { return BridgingBmc(r, "00", ""); }, Hex("00 a1")},
      {"bridged: every Get Message answers another request", 0xC0,
       [](const Bytes& r) { return BridgingBmc(r, "01", "00 1c 00 c0 fc 01 00 05 00"); },
       Hex("00 a1")},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    auto stream = std::make_unique<HostilePeer>(clock);
    HostilePeer* peer = stream.get();
    peer->answer = c.answer;
    peer->flood = c.flood;
    Imbapi::VmLink link(std::move(stream), clock);
    LinkResponse rsp;
    const uint64_t start = clock.now;
    EXPECT_EQ(link.Exchange(GetDeviceId(c.rsSa), rsp, kTimeoutMs), LinkResult::TimedOut) << c.name;
    const uint64_t elapsed = clock.now - start;
    // Ends at the deadline by the link's clock, give or take the one read or write under way.
    EXPECT_GE(elapsed, static_cast<uint64_t>(kTimeoutMs)) << c.name;
    EXPECT_LE(elapsed, static_cast<uint64_t>(kTimeoutMs) + 1) << c.name;
    // No request is started once the time is up.
    EXPECT_LT(peer->lastWriteAt, start + kTimeoutMs) << c.name;
    EXPECT_LT(peer->reads, HostilePeer::kGiveUpAfter) << c.name;
    EXPECT_FALSE(link.LastError().empty()) << c.name;
  }
}

TEST(VmLink, ConnectFailureIsReportedWithReason) {
  FakeClock clock;
  auto stream = std::make_unique<FakeBmc>(clock);
  stream->failConnects = 1;
  Imbapi::VmLink link(std::move(stream), clock);
  LinkResponse rsp;
  EXPECT_EQ(link.Exchange(GetDeviceId(0x20), rsp, 10000), LinkResult::OpenFailed);
  EXPECT_NE(link.LastError().find("connection refused"), std::string::npos);
}

}  // namespace
