#pragma once
// Client of the VM serial protocol over a byte stream: the BMC answers its own commands, and
// other IPMB controllers are reached through Send Message / Get Message Flags / Get Message.
#include <memory>
#include <vector>

#include "byte_stream.h"
#include "ipmi_link.h"
#include "vm_codec.h"

namespace Imbapi {

class VmLink : public Link {
 public:
  // How long a bridged request waits for the attention frame before polling the flags again.
  static constexpr int kFlagPollIntervalMs = 20;

  // The largest request data a BMC on this protocol accepts on its system interface, and on
  // the endpoint that stands for its USB interface (a 32 KiB program block and its offset).
  static constexpr size_t kKcsRequestData = 255;
  static constexpr size_t kUsbRequestData = 2 + 32768;

  explicit VmLink(std::unique_ptr<ByteStream> stream, LinkClock& clock = SteadyLinkClock(),
                  size_t maxRequestData = kKcsRequestData);

  bool Open() override;
  LinkResult Exchange(const LinkRequest& request, LinkResponse& response, int timeoutMs) override;

 private:
  enum class Wait { Frame, TimedOut, Dropped };

  LinkResult Bridged(const LinkRequest& request, LinkResponse& response);
  // One request to the BMC itself, reconnecting when the connection dropped and this exchange
  // still may.
  LinkResult ToBmc(const LinkRequest& request, LinkResponse& response);
  LinkResult ToBmcOnce(const LinkRequest& request, LinkResponse& response, bool& dropped);
  Wait NextFrame(uint64_t until, Vm::Frame& frame);
  // Waits until the BMC raises attention or until `until`; false when the connection dropped
  // and may not be made again.
  bool WaitForAttention(uint64_t until);
  bool Reopen();
  void Drop();
  int Remaining(uint64_t until);

  std::unique_ptr<ByteStream> m_stream;
  LinkClock& m_clock;
  size_t m_maxRequestData;
  bool m_connected = false;
  Vm::Decoder m_decoder;
  // Frames cut from the stream, handed out from m_nextFrame on; the buffers here are kept from
  // exchange to exchange so that one costs no allocation of its own.
  std::vector<Vm::Frame> m_frames;
  size_t m_nextFrame = 0;
  std::vector<uint8_t> m_wire;
  Vm::Response m_parsed;
  uint8_t m_seq = 0;
  uint8_t m_ipmbSeq = 0;
  bool m_attention = false;
  // Per exchange: the deadline and whether the one reconnect was already spent.
  uint64_t m_deadline = 0;
  bool m_reconnectLeft = true;
};

}  // namespace Imbapi
