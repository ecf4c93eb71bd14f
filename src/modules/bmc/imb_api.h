#pragma once
// The binary contract between the program and the IPMI driver library it loads at run time
// (libimbapi.so). Plain C layout only: the library is built without any of the program's code.
#include <cstdint>

namespace Module::BMCConfig {

#pragma pack(push, 1)
// The request as the library receives it; packed so its 17 bytes match any build of the library.
struct ImbRequest {
  uint8_t cmdType;  // IPMI command
  uint8_t rsSa;
  uint8_t busType;  // always 0
  uint8_t netFn;
  uint8_t rsLun;
  uint8_t* data;
  int32_t dataLength;
};
#pragma pack(pop)
static_assert(sizeof(ImbRequest) == 17, "ImbRequest must stay byte-packed");

// Response data buffer the caller hands to SendTimedImbpRequest; the library never writes more.
constexpr int kImbResponseDataMax = 256;
// Time-out the program passes with every request.
constexpr int kImbTimeoutMs = 10000;

// Result 0: a response arrived; its data count and completion code were written through the
// pointers. Any other result: no response.
using SendTimedImbpRequestFn = int (*)(ImbRequest* request, int timeoutMs, uint8_t* responseData,
                                       int* responseDataLength, uint8_t* completionCode);
// Asynchronous messages from the BMC; required of the library but never called by the program.
using GetAsyncImbpMessageFn = int (*)(uint8_t* message, uint32_t* messageLength, uint32_t timeoutMs,
                                      uint32_t* sequence, uint32_t channel);
// 0 KCS, 1 USB; non-zero when the interface is now in use.
using SelectInterfaceFn = int (*)(int interfaceNumber);
// Optional: why the library's last failure happened, for the debug log (may be absent).
using ImbapiLastErrorFn = const char* (*)();

}  // namespace Module::BMCConfig
