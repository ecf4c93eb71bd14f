// The VM link's own cost per exchange, without a socket: encoding a request of an update's
// size (128 bytes of a program block and its offset), cutting its answer out of the byte
// stream, and a whole exchange through the link against a peer in memory that answers at once.
// Over a real socket these come on top of the system calls and the BMC's own work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "vm_codec.h"
#include "vm_link.h"

namespace {

// Bytes with each of the three escaped values among them, as program data has.
std::vector<uint8_t> Payload(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x12345678;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(x >> 16);
  }
  if (n >= 3) {
    v[0] = 0xA0;
    v[1] = 0xA1;
    v[2] = 0xAA;
  }
  return v;
}

// An answer as the BMC sends it: seq, netFn/LUN, cmd, completion code 0, data, checksum,
// escaped and ended, in place of what wire held.
void AnswerWire(uint8_t seq, uint8_t netFn, uint8_t cmd, const std::vector<uint8_t>& data,
                std::vector<uint8_t>& wire) {
  uint8_t raw[4 + 256];
  raw[0] = seq;
  raw[1] = static_cast<uint8_t>((netFn | 1) << 2);
  raw[2] = cmd;
  raw[3] = 0;
  std::copy(data.begin(), data.end(), raw + 4);
  const size_t size = 4 + data.size();
  raw[size] = Imbapi::Vm::Checksum(raw, size);
  wire.clear();
  for (size_t i = 0; i <= size; ++i) {
    const uint8_t b = raw[i];
    if (b == Imbapi::Vm::kMessageEnd || b == Imbapi::Vm::kControlEnd || b == Imbapi::Vm::kEscape) {
      wire.push_back(Imbapi::Vm::kEscape);
      wire.push_back(static_cast<uint8_t>(b | 0x10));
    } else {
      wire.push_back(b);
    }
  }
  wire.push_back(Imbapi::Vm::kMessageEnd);
}

void BM_EncodeRequest130(benchmark::State& state) {
  const std::vector<uint8_t> data = Payload(130);
  uint8_t seq = 0;
  std::vector<uint8_t> wire;  // one buffer for every request, as the link keeps it
  for (auto _ : state) {
    Imbapi::Vm::EncodeRequest(seq++, 0x30, 0, 0x45, data.data(), data.size(), wire);
    benchmark::DoNotOptimize(wire.data());
  }
}
BENCHMARK(BM_EncodeRequest130);

void BM_DecodeAnswer130(benchmark::State& state) {
  std::vector<uint8_t> wire;
  AnswerWire(7, 0x30, 0x45, Payload(130), wire);
  Imbapi::Vm::Decoder decoder;
  std::vector<Imbapi::Vm::Frame> frames;
  for (auto _ : state) {
    frames.clear();
    decoder.Feed(wire.data(), wire.size(), frames);
    Imbapi::Vm::Response response;
    benchmark::DoNotOptimize(Imbapi::Vm::ParseResponse(frames[0], response));
  }
}
BENCHMARK(BM_DecodeAnswer130);

// Answers each request at once with an empty answer of the same seq and command, without an
// allocation of its own: the time is nearly all the link's.
class EchoPeer : public Imbapi::ByteStream {
 public:
  bool Connect(int, std::string&) override { return true; }
  bool Write(const uint8_t* bytes, size_t count, int) override {
    // seq, netFn/LUN and command, unescaped; netFn/LUN and command never need it here.
    uint8_t head[3];
    size_t at = 0;
    for (uint8_t& b : head) {
      b = bytes[at] == Imbapi::Vm::kEscape ? static_cast<uint8_t>(bytes[++at] & ~0x10) : bytes[at];
      ++at;
    }
    (void)count;
    AnswerWire(head[0], static_cast<uint8_t>(head[1] >> 2), head[2], m_data, m_answer);
    return true;
  }
  int Read(uint8_t* bytes, size_t capacity, int) override {
    const size_t n = std::min(capacity, m_answer.size());
    std::memcpy(bytes, m_answer.data(), n);
    m_answer.clear();
    return static_cast<int>(n);
  }
  void Close() override {}

 private:
  const std::vector<uint8_t> m_data;
  std::vector<uint8_t> m_answer;
};

void BM_LinkExchange130(benchmark::State& state) {
  Imbapi::VmLink link(std::make_unique<EchoPeer>());
  link.Open();
  Imbapi::LinkRequest request;
  request.netFn = 0x30;
  request.cmd = 0x45;
  request.data = Payload(130);
  request.data[0] = 0x00;  // keeps the peer's reading of the header simple
  Imbapi::LinkResponse response;
  for (auto _ : state) {
    if (link.Exchange(request, response, 10000) != Imbapi::LinkResult::Ok) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
}
BENCHMARK(BM_LinkExchange130);

}  // namespace

BENCHMARK_MAIN();
