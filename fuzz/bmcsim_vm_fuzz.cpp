// libFuzzer target: arbitrary bytes as what a client sends to the virtual BMC. Input: one byte
// that sets how many bytes each read hands over, then the client's bytes. The BMC's decoder must
// cut the same frames however the stream is split; every request it accepts is run by the
// simulated BMC and controllers behind it, and every answer must travel back intact through the
// driver library's decoder.
#include <algorithm>

#include "../drivers/vm_codec.h"
#include "../tools/bmcsim/sim_bmc.h"
#include "../tools/bmcsim/vm_codec.h"
#include "fuzz_check.h"
#include "platform/clock.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<BmcSim::VmFrame> Decode(const uint8_t* data, size_t size, size_t piece) {
  BmcSim::VmDecoder decoder;
  std::vector<BmcSim::VmFrame> frames;
  for (size_t pos = 0; pos < size; pos += piece) {
    std::vector<BmcSim::VmFrame> got = decoder.feed(data + pos, std::min(piece, size - pos));
    frames.insert(frames.end(), got.begin(), got.end());
  }
  return frames;
}

// The answer as the driver library reads it back.
void CheckAnswerTravels(const Bytes& body) {
  const Bytes wire = BmcSim::vmEncodeMessage(body);
  Imbapi::Vm::Decoder decoder;
  std::vector<Imbapi::Vm::Frame> frames;
  decoder.Feed(wire.data(), wire.size(), frames);
  FUZZ_CHECK(frames.size() == 1);
  Imbapi::Vm::Response response;
  FUZZ_CHECK(Imbapi::Vm::ParseResponse(frames[0], response));
  FUZZ_CHECK(response.seq == body[0] && response.cmd == body[2] && response.completionCode == body[3]);
  FUZZ_CHECK(response.data == Bytes(body.begin() + 4, body.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0];
  ++data;
  --size;
  const std::vector<BmcSim::VmFrame> whole = Decode(data, size, size ? size : 1);
  const std::vector<BmcSim::VmFrame> pieces = Decode(data, size, piece);
  FUZZ_CHECK(whole.size() == pieces.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    FUZZ_CHECK(whole[i].control == pieces[i].control && whole[i].bytes == pieces[i].bytes);
    FUZZ_CHECK(!whole[i].bytes.empty() && whole[i].bytes.size() <= BmcSim::kVmMaxMessage);
  }

  // Small flash keeps each run cheap; the command set is the same at any size.
  Platform::FakeClock clock;
  BmcSim::SimBmc bmc(BmcSim::SimConfig{}, &clock);
  for (uint8_t addr : {0x20, 0xC0, 0xC2, 0x22, 0x2C}) bmc.addController(addr, Bytes(0x1000, 0xFF));
  for (const BmcSim::VmFrame& frame : whole) {
    Bytes request;
    if (!BmcSim::vmRequestOf(frame, request)) continue;
    const BmcSim::SimBmc::Outcome outcome = bmc.onVmMessage(request);
    FUZZ_CHECK(!(outcome.attention && outcome.noAttention));
    if (!outcome.answered) continue;
    FUZZ_CHECK(outcome.body.size() >= 4 && outcome.body[0] == request[0]);
    CheckAnswerTravels(outcome.body);
    if (outcome.drop) break;
  }
  return 0;
}
