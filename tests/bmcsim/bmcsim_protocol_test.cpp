// The VM serial protocol as a client sees it on the socket: greeting, escaping, checksums,
// one client at a time, reconnect, and standard IPMI bridging to the satellite controllers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ipmi_sim.h"
#include "sim_bmc.h"
#include "sim_options.h"
#include "vm_codec.h"
#include "vm_server.h"

using namespace BmcSim;
using Bytes = std::vector<uint8_t>;

namespace {

// A minimal client of the VM link, written from the protocol notes, independent of the
// simulator's own codec.
class VmClient {
 public:
  explicit VmClient(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  explicit VmClient(const std::string& unixPath) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    unixPath.copy(a.sun_path, sizeof a.sun_path - 1);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~VmClient() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool connected() const { return m_connected; }

  // Sends what the socket takes without waiting; returns how much that was.
  size_t sendSome(const Bytes& b) {
    const ssize_t n = ::send(m_fd, b.data(), b.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  void close() {
    ::close(m_fd);
    m_fd = -1;
  }

  void sendRaw(const Bytes& b) { ASSERT_EQ(::send(m_fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size())); }

  void sendMessage(uint8_t seq, uint8_t netFn, uint8_t cmd, const Bytes& data, bool corruptChecksum = false) {
    Bytes body{seq, static_cast<uint8_t>(netFn << 2), cmd};
    body.insert(body.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
    body.push_back(static_cast<uint8_t>(-sum + (corruptChecksum ? 1 : 0)));
    Bytes wire;
    for (uint8_t b : body) {
      if (b == 0xA0 || b == 0xA1 || b == 0xAA) {
        wire.push_back(0xAA);
        wire.push_back(static_cast<uint8_t>(b | 0x10));
      } else {
        wire.push_back(b);
      }
    }
    wire.push_back(0xA0);
    sendRaw(wire);
  }

  // Next frame (control frames too); false on end of stream or after 5 s without data.
  bool nextFrame(bool& control, Bytes& frame) {
    frame.clear();
    bool esc = false;
    for (;;) {
      if (m_pos == m_buf.size()) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return false;
        uint8_t tmp[512];
        ssize_t n = ::recv(m_fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        m_buf.assign(tmp, tmp + n);
        m_pos = 0;
      }
      uint8_t c = m_buf[m_pos++];
      if (c == 0xA0 || c == 0xA1) {
        control = c == 0xA1;
        return true;
      }
      if (c == 0xAA) {
        esc = true;
        continue;
      }
      frame.push_back(esc ? static_cast<uint8_t>(c & ~0x10) : c);
      esc = false;
    }
  }

  // Skips control frames (recording them) until a message arrives; checks its checksum.
  Bytes response() {
    bool control = false;
    Bytes f;
    while (nextFrame(control, f)) {
      if (control) {
        controls.push_back(f);
        continue;
      }
      uint8_t sum = 0;
      for (uint8_t b : f) sum = static_cast<uint8_t>(sum + b);
      EXPECT_EQ(sum, 0) << "response checksum";
      f.pop_back();
      return f;
    }
    return {};
  }

  // seq, netFn/LUN, cmd, cc, data
  Bytes request(uint8_t seq, uint8_t netFn, uint8_t cmd, const Bytes& data = {}) {
    sendMessage(seq, netFn, cmd, data);
    return response();
  }

  bool closedByPeer() {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    char c;
    return ::recv(m_fd, &c, 1, 0) == 0;
  }

  std::vector<Bytes> controls;

 private:
  int m_fd = -1;
  bool m_connected = false;
  Bytes m_buf;
  size_t m_pos = 0;
};

class Protocol : public ::testing::Test {
 protected:
  void SetUp() override {
    bmc.addController(0x20, Bytes(0x10000, 0xFF));
    bmc.addController(0xC0, Bytes(0x10000, 0xFF));
    std::string error;
    ASSERT_TRUE(server.listenTcp(0, error)) << error;
    server.start();
  }
  void TearDown() override {
    server.stop();
    server.join();
  }
  SimBmc bmc;
  VmServer server{bmc};
};

TEST(VmCodec, EscapesSpecialBytesAndDecodesAcrossReads) {
  struct Case {
    Bytes body;
    Bytes wire;
  } cases[] = {
      {{0x01, 0x18, 0x01}, {0x01, 0x18, 0x01, 0xA0}},
      {{0xA0, 0xA1, 0xAA, 0x10}, {0xAA, 0xB0, 0xAA, 0xB1, 0xAA, 0xBA, 0x10, 0xA0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vmEncode(c.body, kVmMsgEnd), c.wire);
    VmDecoder d;
    std::vector<VmFrame> frames;
    for (uint8_t b : c.wire) {  // one byte per read: escapes split across reads
      std::vector<VmFrame> got = d.feed(&b, 1);
      frames.insert(frames.end(), got.begin(), got.end());
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].control);
    EXPECT_EQ(frames[0].bytes, c.body);
  }
  EXPECT_EQ(ipmiChecksum(Bytes{0x01, 0x18, 0x01}), 0xE6);  // Get Device ID as ipmi_sim sees it
  VmDecoder d;
  Bytes huge(300, 0x11);
  huge.push_back(0xA0);
  EXPECT_TRUE(d.feed(huge.data(), huge.size()).empty());
  EXPECT_EQ(d.overlongFrames(), 1u);
}

TEST_F(Protocol, GreetsAnswersAndDropsBadFrames) {
  VmClient c(server.port());
  ASSERT_TRUE(c.connected());
  c.sendMessage(0x07, 0x06, 0x01, {}, /*corruptChecksum=*/true);  // dropped silently
  Bytes r = c.request(0xA0, 0x06, 0x01);                              // seq needs escaping
  ASSERT_GE(r.size(), 5u);
  EXPECT_EQ(r[0], 0xA0);
  EXPECT_EQ(r[1], 0x07 << 2);
  EXPECT_EQ(r[2], 0x01);
  EXPECT_EQ(r[3], 0x00);
  EXPECT_EQ(r[4], 0x21);
  EXPECT_EQ(c.controls, (std::vector<Bytes>{{0xFF, 0x01}, {0x00}}));
  EXPECT_EQ(server.droppedFrames(), 1u);
  EXPECT_EQ(c.request(1, 0x06, 0x99), (Bytes{1, 0x07 << 2, 0x99, 0xC1}));
  EXPECT_EQ(c.request(2, 0x06, 0x01, {0x00}), (Bytes{2, 0x07 << 2, 0x01, 0xC7}));
  EXPECT_EQ(bmc.transcript().entries().size(), 3u);  // the dropped frame is no exchange
  EXPECT_EQ(bmc.transcript().size(), 3u);
  const std::vector<TranscriptEntry> last = bmc.transcript().entries(2);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].number, 3u);
  EXPECT_EQ(last[0].request, Bytes{0x00});
}

// A long run's transcript: every entry's bytes come back as they were, whatever their size,
// also when they no longer fit where the ones before them were kept.
TEST(TranscriptStore, ManyAndLargeEntriesKeepTheirBytes) {
  Transcript t;
  std::vector<Bytes> requests;
  for (uint32_t i = 0; i < 3000; ++i) {
    const size_t size = i == 1500 ? 300000 : i % 200;  // one larger than any block of the store
    Bytes rq(size);
    for (size_t j = 0; j < size; ++j) rq[j] = static_cast<uint8_t>(i * 7 + j);
    ExchangeHead head;
    head.number = i + 1;
    head.addr = 0x20;
    head.netFn = 0x08;
    head.cmd = 0x01;
    head.answered = i % 3 != 0;
    head.cc = static_cast<uint8_t>(i);
    const Bytes data{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    t.add(head, rq, data, i == 2999 ? "corrupt 0" : "");
    requests.push_back(std::move(rq));
  }
  const std::vector<TranscriptEntry> all = t.entries();
  ASSERT_EQ(all.size(), 3000u);
  for (uint32_t i = 0; i < 3000; ++i) {
    ASSERT_EQ(all[i].number, i + 1);
    ASSERT_EQ(all[i].request, requests[i]) << i;
    ASSERT_EQ(all[i].answered, i % 3 != 0) << i;
    const Bytes response = all[i].answered ? Bytes{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                                   static_cast<uint8_t>(i)}
                                           : Bytes{};
    ASSERT_EQ(all[i].response, response) << i;
  }
  EXPECT_EQ(all[2999].fault, "corrupt 0");
  EXPECT_EQ(all[2998].fault, "");
  EXPECT_EQ(t.entries(2999).size(), 1u);
}

TEST_F(Protocol, OneClientAtATimeAndReconnect) {
  {
    VmClient first(server.port());
    ASSERT_EQ(first.request(1, 0x06, 0x01).at(3), 0x00);
    VmClient second(server.port());
    ASSERT_TRUE(second.connected());
    EXPECT_TRUE(second.closedByPeer());
    EXPECT_EQ(first.request(2, 0x06, 0x01).at(3), 0x00);
  }
  VmClient again(server.port());
  EXPECT_EQ(again.request(3, 0x06, 0x01).at(3), 0x00);
  EXPECT_EQ(again.controls, (std::vector<Bytes>{{0xFF, 0x01}, {0x00}}));
}

TEST(ProtocolUnix, ServesOnUnixSocket) {
  SimBmc bmc;
  bmc.addController(0x20, Bytes(0x10000, 0xFF));
  std::string path = "/tmp/bmcsim_test_" + std::to_string(::getpid()) + ".sock";
  {
    VmServer server(bmc);
    std::string error;
    ASSERT_TRUE(server.listenUnix(path, error)) << error;
    server.start();
    VmClient c(path);
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.request(9, 0x06, 0x01).at(4), 0x21);
    EXPECT_EQ(c.controls, (std::vector<Bytes>{{0xFF, 0x01}, {0x00}}));
    server.stop();
    server.join();
  }
  EXPECT_FALSE(std::filesystem::exists(path));  // removed when the server goes
}

// A client that sends and never reads fills the server's socket: stop() must still end it.
TEST(ProtocolUnix, StopsWhileAClientReadsNothing) {
  SimBmc bmc;
  bmc.addController(0x20, Bytes(0x10000, 0xFF));
  const std::string path = "/tmp/bmcsim_test_" + std::to_string(::getpid()) + "_noread.sock";
  VmServer server(bmc);
  std::string error;
  ASSERT_TRUE(server.listenUnix(path, error)) << error;
  server.start();
  VmClient c(path);
  ASSERT_TRUE(c.connected());
  // Far more answers than a socket holds: each small answer is one buffer of its own.
  Bytes batch;
  for (int i = 0; i < 20000; ++i) batch.insert(batch.end(), {0x01, 0x18, 0x01, 0xE6, 0xA0});
  ASSERT_GT(c.sendSome(batch), 0u);
  ASSERT_FALSE(c.response().empty());  // the server is answering
  std::future<void> stopped = std::async(std::launch::async, [&server] {
    server.stop();
    server.join();
  });
  const bool ended = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the server is still blocked writing to a client that reads nothing";
  if (!ended) c.close();  // frees the server so the test ends
  stopped.get();
}

// Send Message to C0h, attention, Get Message Flags, Get Message with both IPMB checksums.
TEST_F(Protocol, BridgesToSatelliteController) {
  VmClient c(server.port());
  Bytes r = c.request(1, 0x06, 0x34, {0x00, 0xC0, 0x18, 0x28, 0x20, 0x14, 0x01, 0xCB});
  EXPECT_EQ(r, (Bytes{1, 0x07 << 2, 0x34, 0x00}));
  r = c.request(2, 0x06, 0x31);
  EXPECT_EQ(r, (Bytes{2, 0x07 << 2, 0x31, 0x00, 0x01}));
  EXPECT_EQ(c.controls.back(), Bytes{0x01});  // attention after the Send Message answer
  r = c.request(3, 0x06, 0x33);
  ASSERT_GE(r.size(), 4u + 9u);
  ASSERT_EQ(r[3], 0x00);
  Bytes m(r.begin() + 4, r.end());
  EXPECT_EQ(m[0], 0x00);                    // channel
  EXPECT_EQ(m[1], 0x1C);                    // netFn 07h, rqLUN 0
  EXPECT_EQ(static_cast<uint8_t>(0x20 + m[1] + m[2]), 0);  // chk1 covers rqSA 20h
  EXPECT_EQ(m[3], 0xC0);                    // responder
  EXPECT_EQ(m[4], 0x14);                    // rqSeq 5 echoed
  EXPECT_EQ(m[5], 0x01);                    // cmd
  EXPECT_EQ(m[6], 0x00);                    // completion code
  EXPECT_EQ(m[7], 0x01);                    // the HSC's device id
  uint8_t sum = 0;
  for (size_t i = 3; i < m.size(); ++i) sum = static_cast<uint8_t>(sum + m[i]);
  EXPECT_EQ(sum, 0) << "chk2";
  EXPECT_EQ(c.request(4, 0x06, 0x31).at(4), 0x00);
  EXPECT_EQ(c.controls.back(), Bytes{0x00});  // no attention once Get Message emptied the queue
  EXPECT_EQ(c.request(5, 0x06, 0x33).at(3), 0x80);  // queue empty
  // No controller at 2Ch: refused at once.
  EXPECT_EQ(c.request(6, 0x06, 0x34, {0x00, 0x2C, 0x18, 0xBC, 0x20, 0x14, 0x01, 0xCB}).at(3), 0x83);
  EXPECT_EQ(c.request(7, 0x06, 0x34, {0x01, 0xC0, 0x18, 0x28, 0x20, 0x14, 0x01, 0xCB}).at(3), 0xCC);
}

// One bridging sequence that both peers answer alike: the simulator and ipmi_sim (when
// installed). ipmi_sim's bridged checksums are known to be wrong, so they are checked only here.
void bridgingSequence(VmClient& c, bool strictChecksums) {
  EXPECT_EQ(c.request(1, 0x06, 0x33).at(3), 0x80);        // nothing queued
  EXPECT_EQ(c.request(2, 0x06, 0x31), (Bytes{2, 0x1C, 0x31, 0x00, 0x00}));
  EXPECT_EQ(c.request(3, 0x06, 0x34, {0x00, 0x2C, 0x18, 0xBC, 0x20, 0x14, 0x01, 0xCB}).at(3), 0x83);
  EXPECT_EQ(c.request(4, 0x06, 0x99), (Bytes{4, 0x1C, 0x99, 0xC1}));
  EXPECT_EQ(c.request(5, 0x06, 0x34, {0x00, 0xC0, 0x18, 0x28, 0x20, 0x14, 0x01, 0xCB}), (Bytes{5, 0x1C, 0x34, 0x00}));
  EXPECT_EQ(c.request(6, 0x06, 0x31).at(4) & 0x01, 0x01);
  Bytes r = c.request(7, 0x06, 0x33);
  ASSERT_GE(r.size(), 4u + 9u);
  EXPECT_EQ(r[3], 0x00);
  Bytes m(r.begin() + 4, r.end());
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 2), (Bytes{0x00, 0x1C}));
  EXPECT_EQ(Bytes(m.begin() + 3, m.begin() + 8), (Bytes{0xC0, 0x14, 0x01, 0x00, 0x01}));
  if (strictChecksums) {
    EXPECT_EQ(static_cast<uint8_t>(0x20 + m[1] + m[2]), 0);
    uint8_t sum = 0;
    for (size_t i = 3; i < m.size(); ++i) sum = static_cast<uint8_t>(sum + m[i]);
    EXPECT_EQ(sum, 0);
  }
  EXPECT_EQ(c.request(8, 0x06, 0x31).at(4) & 0x01, 0x00);
  ASSERT_GE(c.controls.size(), 2u);
  EXPECT_EQ(Bytes(c.controls[0]), (Bytes{0xFF, 0x01}));
  EXPECT_EQ(Bytes(c.controls[1]), (Bytes{0x00}));
}

TEST_F(Protocol, BridgingSequenceAsBothPeersAnswerIt) {
  VmClient c(server.port());
  bridgingSequence(c, true);
}

TEST(ProtocolPeers, IpmiSimAnswersTheSameBridgingSequence) {
  BEXMOND_REQUIRE_IPMI_SIM(program);
  std::ofstream("bmc.emu") << "mc_setbmc 0x20\n"
                              "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02\n"
                              "mc_enable 0x20\n"
                              "mc_add 0xc0 1 no-device-sdrs 0x01 1 2 0x01 0x1291 0x0c0\n"
                              "mc_enable 0xc0\n";
  IpmiSim sim;
  std::string why;
  ASSERT_TRUE(sim.Start(program, (std::filesystem::current_path() / "bmc.emu").string(), why)) << why;
  VmClient c(static_cast<uint16_t>(sim.Port()));
  ASSERT_TRUE(c.connected());
  bridgingSequence(c, false);
}

TEST(ProcessOptions, CommandLine) {
  const char* good[] = {"bmcsim", "--unix", "/tmp/s", "--fault", "at 1 drop", "--kcs-buffer", "64",
                        "--final-status", "83", "20=a.bin", "c2=blank"};
  SimOptions o = parseOptions(static_cast<int>(std::size(good)), good);
  EXPECT_EQ(o.unixPath, "/tmp/s");
  EXPECT_EQ(o.faultRules, std::vector<std::string>{"at 1 drop"});
  EXPECT_EQ(o.config.kcsBuffer, 64);
  EXPECT_EQ(o.config.finalStatus, 0x83);
  ASSERT_EQ(o.controllers.size(), 2u);
  EXPECT_EQ(o.controllers[1], (std::pair<uint8_t, std::string>{0xC2, "blank"}));
  std::vector<std::vector<const char*>> bad = {
      {"bmcsim", "--port"}, {"bmcsim", "--port", "70000"}, {"bmcsim", "21=a.bin"},
      {"bmcsim", "--bogus"}, {"bmcsim", "--kcs-buffer", "0"}, {"bmcsim", "zz=a.bin"}};
  for (const auto& b : bad) EXPECT_THROW(parseOptions(static_cast<int>(b.size()), b.data()), std::invalid_argument) << b.back();
}

// The program: started on a free port, it prints where it listens, serves, drops the
// connection when told to, takes the client back, keeps its transcript and state, and ends
// cleanly on SIGTERM.
TEST(Process, RunsStandaloneWithFaultsTranscriptAndState) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("bmcsim_proc_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string image = (dir / "bmc.bin").string(), transcript = (dir / "t.txt").string();
  std::ofstream(image, std::ios::binary) << std::string(100, '\x5A');
  std::string exe = std::string(BEXMOND_BINARY_DIR) + "/tools/bmcsim/bmcsim";
  std::vector<std::string> args = {exe, "--port", "0", "--transcript", transcript, "--state", (dir / "state").string(),
                                   "--fault", "at 2 drop", "20=" + image};
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::FILE* f = ::fdopen(out[0], "r");
  char line[128] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, f)) << "no banner from " << exe;
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(line, "bmcsim: listening on 127.0.0.1:%u", &port), 1) << line;
  {
    VmClient c(static_cast<uint16_t>(port));
    EXPECT_EQ(c.request(1, 0x06, 0x01).at(3), 0x00);
    c.sendMessage(2, 0x06, 0x01, {});
    EXPECT_TRUE(c.closedByPeer());
  }
  VmClient again(static_cast<uint16_t>(port));
  EXPECT_EQ(again.request(3, 0x08, 0x00, {'K', 'V', 'R', 'T', 'N'}).at(3), 0x00);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::fclose(f);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::ifstream t(transcript);
  std::vector<std::string> lines;
  for (std::string l; std::getline(t, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "2 addr=20 netfn=06 cmd=01 req=[] rsp=none fault=drop");
  EXPECT_EQ(fs::file_size(dir / "state" / "20.flash"), 0x10000u);
  std::ifstream st(dir / "state" / "20.state");
  std::string mode;
  std::getline(st, mode);
  EXPECT_EQ(mode, "transfer=1 update=0 panel=00 segment=0000");
  fs::remove_all(dir);
}

}  // namespace
