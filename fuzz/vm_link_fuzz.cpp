// libFuzzer target: arbitrary bytes as what a BMC sends to the driver library's VM link.
// Input: one byte of settings (bit 0: the first request goes to a bridged controller; bit 1: the
// peer closes instead of falling silent once its bytes are spent; bits 4-7: how many bytes each
// read hands over), then the peer's bytes. Checks that the decoder cuts the same frames however
// the stream is split, and that no request outlives its deadline whatever the peer sends.
#include <algorithm>

#include "fuzz_check.h"
#include "../drivers/vm_codec.h"
#include "../drivers/vm_link.h"

namespace {

using Imbapi::Vm::Decoder;
using Imbapi::Vm::Frame;

constexpr int kTimeoutMs = 1000;
// What a read or write costs: short inputs can then outlast a time-out.
constexpr uint64_t kIoMs = 10;
// Longest a request may take by the link's clock: its time-out and the one read or write under
// way when it ran out.
constexpr uint64_t kLongestExchangeMs = kTimeoutMs + kIoMs;

class FuzzClock : public Imbapi::LinkClock {
 public:
  uint64_t NowMs() override { return now; }
  uint64_t now = 0;
};

// Every read or write costs kIoMs; a read with nothing left waits out its time-out, or finds the
// connection closed.
class FuzzPeer : public Imbapi::ByteStream {
 public:
  FuzzPeer(FuzzClock& clock, const uint8_t* data, size_t size, size_t piece, bool closeAtEnd)
      : m_clock(clock), m_data(data), m_size(size), m_piece(piece), m_closeAtEnd(closeAtEnd) {}

  bool Connect(int, std::string&) override {
    m_open = true;
    return true;
  }
  bool Write(const uint8_t*, size_t, int) override {
    m_clock.now += kIoMs;
    return m_open;
  }
  int Read(uint8_t* bytes, size_t capacity, int timeoutMs) override {
    if (m_open && m_pos == m_size && !m_closeAtEnd) {
      m_clock.now += static_cast<uint64_t>(std::max(timeoutMs, 0));
      return kTimedOut;
    }
    m_clock.now += kIoMs;
    if (!m_open || m_pos == m_size) return kClosed;
    const size_t n = std::min({capacity, m_piece, m_size - m_pos});
    std::copy(m_data + m_pos, m_data + m_pos + n, bytes);
    m_pos += n;
    return static_cast<int>(n);
  }
  void Close() override { m_open = false; }

 private:
  FuzzClock& m_clock;
  const uint8_t* m_data;
  size_t m_size;
  size_t m_piece;
  bool m_closeAtEnd;
  size_t m_pos = 0;
  bool m_open = false;
};

std::vector<Frame> Decode(const uint8_t* data, size_t size, size_t piece) {
  Decoder decoder;
  std::vector<Frame> frames;
  for (size_t pos = 0; pos < size; pos += piece) {
    decoder.Feed(data + pos, std::min(piece, size - pos), frames);
  }
  return frames;
}

void CheckFraming(const uint8_t* data, size_t size, size_t piece) {
  const std::vector<Frame> whole = Decode(data, size, size ? size : 1);
  const std::vector<Frame> pieces = Decode(data, size, piece);
  FUZZ_CHECK(whole.size() == pieces.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    FUZZ_CHECK(whole[i].control == pieces[i].control);
    FUZZ_CHECK(whole[i].valid == pieces[i].valid);
    FUZZ_CHECK(whole[i].bytes == pieces[i].bytes);
    Imbapi::Vm::Response response;
    if (Imbapi::Vm::ParseResponse(whole[i], response)) {
      FUZZ_CHECK(whole[i].valid && !whole[i].control);
      FUZZ_CHECK(response.data.size() + 5 == whole[i].bytes.size());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t settings = data[0];
  const size_t piece = 1 + (settings >> 4) * 17;
  ++data;
  --size;
  CheckFraming(data, size, piece);

  FuzzClock clock;
  Imbapi::VmLink link(std::make_unique<FuzzPeer>(clock, data, size, piece, settings & 2), clock);
  // A request, then one to the BMC that meets whatever the first left behind.
  const uint8_t targets[] = {static_cast<uint8_t>(settings & 1 ? 0xC0 : 0x20), 0x20};
  for (uint8_t rsSa : targets) {
    Imbapi::LinkRequest request;
    request.rsSa = rsSa;
    request.netFn = 0x06;
    request.cmd = 0x01;
    Imbapi::LinkResponse response;
    const uint64_t start = clock.now;
    const Imbapi::LinkResult result = link.Exchange(request, response, kTimeoutMs);
    FUZZ_CHECK(clock.now - start <= kLongestExchangeMs);
    if (result == Imbapi::LinkResult::Ok) FUZZ_CHECK(response.data.size() < 1024);
  }
  return 0;
}
