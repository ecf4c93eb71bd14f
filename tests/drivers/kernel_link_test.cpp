// The Linux IPMI device link: request addressing and answer matching against a stand-in kernel.
#include <gtest/gtest.h>
#include <linux/ipmi.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <set>

#include "kernel_link.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Imbapi::LinkRequest;
using Imbapi::LinkResponse;
using Imbapi::LinkResult;

// Tests Imbapi::KernelLink against FakeKernel, a DeviceOps that records each send ioctl in `sent`
// and hands out queued answers on receive. Each answer's message id is derived from the last
// request sent. FakeKernel and the link share a FakeClock. Only FakeKernel moves that clock: Poll
// jumps it by a whole wait when nothing is ready, and each flood message adds one millisecond.
// This lets time-outs be checked exactly without waiting. Each case builds the clock, the kernel
// with its existing paths and queue, and then the link. It calls Exchange and inspects what was
// sent.
class FakeClock : public Imbapi::LinkClock {
 public:
  uint64_t NowMs() override { return now; }
  uint64_t now = 0;
};

// An answer queued in the device; msgidDelta is added to the id of the last request sent.
struct Queued {
  int recvType = IPMI_RESPONSE_RECV_TYPE;
  // A delta of 0 answers the latest request; -1 gives the id of the request before it.
  long msgidDelta = 0;
  Bytes data;  // completion code first
  // A truncated answer still copies its bytes, then makes the receive fail with EMSGSIZE.
  bool truncated = false;
};

// Holds what the link put into one send ioctl.
struct Sent {
  int addrType = 0;
  short channel = 0;
  unsigned char slave = 0;
  unsigned char lun = 0;
  unsigned char netFn = 0, cmd = 0;
  Bytes data;
  long msgid = 0;
  bool timed = false;  // sent with IPMICTL_SEND_COMMAND_SETTIME
  // Stays -1, with retryMs 0 and timed false, for sends made without the settime variant.
  int retries = -1;
  unsigned retryMs = 0;
};

class FakeKernel : public Imbapi::DeviceOps {
 public:
  explicit FakeKernel(FakeClock& clock) : m_clock(clock) {}

  bool Exists(const std::string& path) override { return existing.count(path) != 0; }
  // Every attempt is recorded before any failure, so tests can see which path was tried. A
  // successful open always returns descriptor 7.
  int Open(const std::string& path) override {
    opened.push_back(path);
    if (openErrno) {
      errno = openErrno;
      return -1;
    }
    return 7;
  }
  int Ioctl(int, unsigned long request, void* arg) override {
    if (request == IPMICTL_SEND_COMMAND || request == IPMICTL_SEND_COMMAND_SETTIME) {
      Sent s;
      ipmi_req* req = static_cast<ipmi_req*>(arg);
      // The settime request wraps a plain ipmi_req, so req is redirected to the embedded one and
      // the retry fields are captured.
      if (request == IPMICTL_SEND_COMMAND_SETTIME) {
        auto* timed = static_cast<ipmi_req_settime*>(arg);
        req = &timed->req;
        s.timed = true;
        s.retries = timed->retries;
        s.retryMs = timed->retry_time_ms;
      }
      // The address type decides which struct the lun comes from. A system-interface address has
      // no slave, so slave stays 0.
      auto* addr = reinterpret_cast<ipmi_addr*>(req->addr);
      s.addrType = addr->addr_type;
      s.channel = addr->channel;
      s.lun = addr->addr_type == IPMI_IPMB_ADDR_TYPE
                  ? reinterpret_cast<ipmi_ipmb_addr*>(req->addr)->lun
                  : reinterpret_cast<ipmi_system_interface_addr*>(req->addr)->lun;
      if (addr->addr_type == IPMI_IPMB_ADDR_TYPE) {
        s.slave = reinterpret_cast<ipmi_ipmb_addr*>(req->addr)->slave_addr;
      }
      s.netFn = req->msg.netfn;
      s.cmd = req->msg.cmd;
      s.data.assign(req->msg.data, req->msg.data + req->msg.data_len);
      s.msgid = req->msgid;
      sent.push_back(s);
      return 0;
    }
    if (request == IPMICTL_RECEIVE_MSG_TRUNC) {
      if (queue.empty() && flood) {
        // After 100000 messages, that is 100000 ms of fake time, the flood stops. The receive then
        // returns EAGAIN and the link can finish.
        ++m_clock.now;  // each message handed over costs a millisecond
        queue.push_back(*flood);
        // A link that ignores its deadline fails the test rather than hanging it.
        if (++flooded == 100000) flood.reset();
      }
      if (queue.empty()) {
        errno = EAGAIN;
        return -1;
      }
      auto* recv = static_cast<ipmi_recv*>(arg);
      const Queued q = queue.front();
      queue.pop_front();
      recv->recv_type = q.recvType;
      // Requires at least one request to have been sent, because the id is derived from the last
      // one.
      recv->msgid = sent.back().msgid + q.msgidDelta;
      // At most the buffer the link offered is filled, and data_len is rewritten to the count
      // copied.
      const size_t n = std::min<size_t>(q.data.size(), recv->msg.data_len);
      if (n > 0) std::memcpy(recv->msg.data, q.data.data(), n);
      recv->msg.data_len = static_cast<unsigned short>(n);
      if (q.truncated) {
        errno = EMSGSIZE;
        return -1;
      }
      return 0;
    }
    errno = ENOTTY;
    return -1;
  }
  // Ready while answers are queued; otherwise the whole wait passes at once.
  int Poll(pollfd* fds, nfds_t, int timeoutMs) override {
    if (!queue.empty() || flood) {
      fds[0].revents = POLLIN;
      return 1;
    }
    // With an empty queue a 10000 ms poll moves the clock by exactly 10000, which the time-out
    // cases check.
    m_clock.now += static_cast<uint64_t>(timeoutMs);
    return 0;
  }
  void Close(int) override { ++closes; }

  std::set<std::string> existing;
  int openErrno = 0;
  std::vector<std::string> opened;
  std::vector<Sent> sent;
  std::deque<Queued> queue;
  // Handed over without end once the queue is empty.
  std::optional<Queued> flood;
  int flooded = 0;
  int closes = 0;

 private:
  FakeClock& m_clock;
};

// Address 20h goes to the system interface on the BMC channel. Every other rsSa goes as IPMB on
// channel 0 with slave equal to rsSa, and lun 0 is used in both cases. The answer {00h, 51h}
// splits into completion code 0 and data {51h}.
TEST(KernelLink, AddressesBmcAndIpmbControllers) {
  struct Case {
    uint8_t rsSa;
    int addrType;
    short channel;
    unsigned char slave;
  } cases[] = {
      {0x20, IPMI_SYSTEM_INTERFACE_ADDR_TYPE, IPMI_BMC_CHANNEL, 0},
      {0xC0, IPMI_IPMB_ADDR_TYPE, 0, 0xC0},
      {0x2C, IPMI_IPMB_ADDR_TYPE, 0, 0x2C},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    FakeKernel kernel(clock);
    kernel.existing = {"/dev/ipmi0"};
    kernel.queue = {{IPMI_RESPONSE_RECV_TYPE, 0, {0x00, 0x51}, false}};
    // An empty path makes the link choose among its default device paths, and only /dev/ipmi0
    // exists here.
    Imbapi::KernelLink link("", kernel, clock);
    LinkRequest req;
    req.rsSa = c.rsSa;
    req.netFn = 0x08;
    req.cmd = 0x05;
    req.data = {0x34, 0x12};
    LinkResponse rsp;
    ASSERT_EQ(link.Exchange(req, rsp, 10000), LinkResult::Ok);
    ASSERT_EQ(kernel.sent.size(), 1u);
    const Sent& s = kernel.sent[0];
    EXPECT_EQ(s.addrType, c.addrType);
    EXPECT_EQ(s.channel, c.channel);
    EXPECT_EQ(s.slave, c.slave);
    EXPECT_EQ(s.lun, 0);
    EXPECT_EQ(s.netFn, 0x08);
    EXPECT_EQ(s.cmd, 0x05);
    EXPECT_EQ(s.data, Bytes({0x34, 0x12}));
    EXPECT_EQ(rsp.completionCode, 0x00);
    EXPECT_EQ(rsp.data, Bytes({0x51}));
  }
}

TEST(KernelLink, MatchesAnswersByMessageId) {
  struct Case {
    std::string name;
    std::deque<Queued> queue;
    LinkResult result;
    uint8_t cc;
    Bytes data;
  } cases[] = {
      {"answer", {{IPMI_RESPONSE_RECV_TYPE, 0, {0xC1}, false}}, LinkResult::Ok, 0xC1, {}},
      {"late answer to an earlier request, then ours",
       {{IPMI_RESPONSE_RECV_TYPE, -1, {0x00, 0x99}, false},
        {IPMI_RESPONSE_RECV_TYPE, 0, {0x00, 0x01, 0x02}, false}},
       LinkResult::Ok, 0x00, {0x01, 0x02}},
      {"event skipped",
       {{IPMI_ASYNC_EVENT_RECV_TYPE, 0, {0x00, 0x99}, false},
        {IPMI_RESPONSE_RECV_TYPE, 0, {0x00, 0x03}, false}},
       LinkResult::Ok, 0x00, {0x03}},
      {"only a stray answer: time-out", {{IPMI_RESPONSE_RECV_TYPE, 5, {0x00}, false}},
       LinkResult::TimedOut, 0, {}},
      {"no answer: time-out", {}, LinkResult::TimedOut, 0, {}},
      {"truncated answer", {{IPMI_RESPONSE_RECV_TYPE, 0, {0x00, 0x01}, true}},
       LinkResult::Truncated, 0, {}},
      {"truncated stray answer skipped",
       {{IPMI_RESPONSE_RECV_TYPE, 3, {0x00, 0x01}, true},
        {IPMI_RESPONSE_RECV_TYPE, 0, {0x00, 0x04}, false}},
       LinkResult::Ok, 0x00, {0x04}},
      {"answer without completion code", {{IPMI_RESPONSE_RECV_TYPE, 0, {}, false}},
       LinkResult::Malformed, 0, {}},
  };
  // Each case first completes one exchange, so its queue is matched against the second request. A
  // delta of -1 therefore means an answer to the first request, which must be skipped.
  for (const Case& c : cases) {
    FakeClock clock;
    FakeKernel kernel(clock);
    kernel.existing = {"/dev/ipmi0"};
    Imbapi::KernelLink link("", kernel, clock);
    LinkResponse rsp;
    LinkRequest req;
    req.netFn = 0x06;
    req.cmd = 0x01;
    // A first exchange so message ids have moved on.
    kernel.queue = {{IPMI_RESPONSE_RECV_TYPE, 0, {0x00}, false}};
    ASSERT_EQ(link.Exchange(req, rsp, 10000), LinkResult::Ok) << c.name;
    kernel.queue = c.queue;
    const uint64_t start = clock.now;
    EXPECT_EQ(link.Exchange(req, rsp, 10000), c.result) << c.name;
    // Ids must differ between requests, otherwise a late answer to an earlier request would match.
    EXPECT_NE(kernel.sent[0].msgid, kernel.sent[1].msgid) << c.name;
    if (c.result == LinkResult::Ok) {
      EXPECT_EQ(rsp.completionCode, c.cc) << c.name;
      EXPECT_EQ(rsp.data, c.data) << c.name;
    } else {
      EXPECT_FALSE(link.LastError().empty()) << c.name;
    }
    if (c.result == LinkResult::TimedOut) {
      // Queued strays cost no fake time, so the poll waits alone must add up to the 10000 ms
      // deadline.
      EXPECT_EQ(clock.now - start, 10000u) << c.name;
    }
  }
}

// The kernel retries a bridged request by itself, a try ending at the first one-second tick
// after its retry time: it is told few enough tries that it gives up, with its C3h answer,
// before the link's deadline, and the link sends nothing more of its own. Requests to the BMC
// itself go as they are.
TEST(KernelLink, BridgedRequestsLetTheKernelGiveUpBeforeTheDeadline) {
  // The retry counts follow from the deadline. At 2500 ms, 1 retry gives (1+1)*1000 = 2000, which
  // is below 2500. At 2000 ms, 1 retry would reach 2000 and not be below it, so 0 retries are
  // used. Deadlines under a second keep 0 retries and shorten the retry time to 700 ms or 1 ms.
  struct Case {
    uint8_t rsSa;
    int timeoutMs;
    bool timed;
    int retries;
    unsigned retryMs;
  } cases[] = {
      {0x20, 10000, false, -1, 0},
      {0xC0, 10000, true, 1, 1000},
      {0x28, 10000, true, 1, 1000},
      {0x22, 2500, true, 1, 1000},
      {0x22, 2000, true, 0, 1000},
      {0x28, 1200, true, 0, 700},
      {0x28, 100, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int{c.rsSa} << std::dec << " in " << c.timeoutMs << " ms");
    FakeClock clock;
    FakeKernel kernel(clock);
    kernel.existing = {"/dev/ipmi0"};
    // A C3h answer is queued, and the link must return it as its result with a single send.
    kernel.queue = {{IPMI_RESPONSE_RECV_TYPE, 0, {0xC3}, false}};
    Imbapi::KernelLink link("", kernel, clock);
    LinkRequest req;
    req.rsSa = c.rsSa;
    req.netFn = 0x06;
    req.cmd = 0x01;
    LinkResponse rsp;
    ASSERT_EQ(link.Exchange(req, rsp, c.timeoutMs), LinkResult::Ok);
    EXPECT_EQ(rsp.completionCode, 0xC3);
    ASSERT_EQ(kernel.sent.size(), 1u);
    const Sent& s = kernel.sent[0];
    EXPECT_EQ(s.timed, c.timed);
    EXPECT_EQ(s.retries, c.retries);
    EXPECT_EQ(s.retryMs, c.retryMs);
    // The arithmetic holds for deadlines of a second or more. For 10000 ms, (1+1)*1000 = 2000 <
    // 10000.
    if (s.timed && c.timeoutMs >= 1000) {
      // Every try within a tick of a second, all of them inside the deadline.
      EXPECT_LE(s.retryMs, 1000u);
      EXPECT_LT((s.retries + 1) * 1000, c.timeoutMs);
    }
  }
}

// Events and answers to other requests that never stop coming must not hold a request past its
// deadline.
TEST(KernelLink, EndlessStrayMessagesEndAtTheDeadline) {
  // These are an endless event, endless answers to an id seven past the request, and the same
  // answers truncated. None of them ever matches.
  const Queued floods[] = {
      {IPMI_ASYNC_EVENT_RECV_TYPE, 0, {0x00, 0x99}, false},
      {IPMI_RESPONSE_RECV_TYPE, 7, {0x00, 0x99}, false},
      {IPMI_RESPONSE_RECV_TYPE, 7, {0x00, 0x99}, true},
  };
  for (const Queued& flood : floods) {
    FakeClock clock;
    FakeKernel kernel(clock);
    kernel.existing = {"/dev/ipmi0"};
    kernel.flood = flood;
    Imbapi::KernelLink link("", kernel, clock);
    LinkRequest req;
    req.netFn = 0x06;
    req.cmd = 0x01;
    LinkResponse rsp;
    EXPECT_EQ(link.Exchange(req, rsp, 1000), LinkResult::TimedOut) << flood.recvType;
    // Each message costs 1 ms and poll never waits, so the link must check its deadline between
    // messages to stop exactly at 1000.
    EXPECT_EQ(clock.now, 1000u) << flood.recvType;
  }
}

// Default paths are probed with Exists and only the first existing one is opened. A given path is
// opened directly without Exists. When no device exists nothing is opened, and the error mentions
// ipmi_devintf.
TEST(KernelLink, OpensFirstExistingDeviceOrSaysWhyNot) {
  struct Case {
    std::string name;
    std::string path;
    std::set<std::string> existing;
    int openErrno;
    bool ok;
    std::string opened;
    std::string reasonPart;
  } cases[] = {
      {"first default", "", {"/dev/ipmi0", "/dev/ipmi/0"}, 0, true, "/dev/ipmi0", ""},
      {"devfs name", "", {"/dev/ipmidev/0"}, 0, true, "/dev/ipmidev/0", ""},
      {"given path", "/tmp/bmc0", {"/dev/ipmi0"}, 0, true, "/tmp/bmc0", ""},
      {"no device", "", {}, 0, false, "", "ipmi_devintf"},
      {"not root", "", {"/dev/ipmi0"}, EACCES, false, "/dev/ipmi0", "run as root"},
      {"given path missing", "/tmp/none", {}, ENOENT, false, "/tmp/none", "/tmp/none"},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    FakeKernel kernel(clock);
    kernel.existing = c.existing;
    kernel.openErrno = c.openErrno;
    Imbapi::KernelLink link(c.path, kernel, clock);
    EXPECT_EQ(link.Open(), c.ok) << c.name;
    // At most one open attempt is allowed per case.
    EXPECT_EQ(kernel.opened, c.opened.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.opened})
        << c.name;
    if (!c.ok) {
      EXPECT_NE(link.LastError().find(c.reasonPart), std::string::npos)
          << c.name << ": " << link.LastError();
      LinkResponse rsp;
      // After a failed Open, an exchange reports OpenFailed rather than sending.
      EXPECT_EQ(link.Exchange(LinkRequest{}, rsp, 10000), LinkResult::OpenFailed) << c.name;
    }
  }
}

}  // namespace
