#pragma once
// A connected byte stream to a BMC (TCP or Unix socket); a seam so tests can play the BMC.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Imbapi {

class ByteStream {
 public:
  static constexpr int kTimedOut = -1;
  static constexpr int kClosed = 0;

  virtual ~ByteStream() = default;
  // False with why set when no connection could be made within timeoutMs.
  virtual bool Connect(int timeoutMs, std::string& why) = 0;
  virtual bool Write(const uint8_t* bytes, size_t count, int timeoutMs) = 0;
  // Bytes read (> 0), kClosed when the peer went away or the stream failed, kTimedOut when
  // nothing arrived within timeoutMs.
  virtual int Read(uint8_t* bytes, size_t capacity, int timeoutMs) = 0;
  virtual void Close() = 0;
};

// endpoint: "HOST:PORT" or "unix:PATH". Returns nullptr (with why set) for a malformed endpoint.
std::unique_ptr<ByteStream> MakeSocketStream(const std::string& endpoint, std::string& why);

}  // namespace Imbapi
