#pragma once
// What differs between the controller kinds a firmware controller can drive: one row per kind,
// read by the small code of the firmware controller instead of switches spread through it.
#include <cstdint>

#include "core/quorl_hex_file.h"

namespace Module::QuorlBMCFWController_NS {

using QuorlHexFile_NS::QuorlFwController;

enum class BufferSource : uint8_t {
  kKcsBufferQuery,   // the BMC's KCS buffer size
  kIpmbBufferQuery,  // the BMC's IPMB buffer size: the controller sits behind the bus
  kFixed,            // no query: the fixed size below
};

enum class ChecksumWidth : uint8_t { kBytes, kWords };

struct ControllerKindRow {
  QuorlFwController kind;
  const char* name;               // "BMC", "HSC": in the controller's messages
  uint8_t defaultAddress;         // IPMB address
  bool readsModeBeforeEnter;      // the ME is switched by its resets, whatever its mode
  const char* enterQuery;         // set to "ENTER" (the mode query), or the ME's reset
  const char* exitQuery;          // set to "EXIT", or the ME's cold reset
  bool enterByReset;              // enter and exit are resets taking any value
  const char* exitFailedMessage;  // shown when the mode stays in transfer after the exit
  bool hasSegments;               // takes the set-program-segment command
  ChecksumWidth checksum;         // range checksum over bytes or 16-bit words
  BufferSource buffer;
  uint16_t fixedBuffer;           // bytes per command when no query gives it, or the query gives 0
  uint16_t bufferInTransfer;      // bytes per command once in transfer mode (0: unchanged)
  uint16_t readBackPiece;         // boot and op-code areas verified by read-back in pieces of
                                  // this many bytes (0: by range checksums)
  bool leaveAgainAfterRestore;    // a failed leave gets a second exit once the configuration
                                  // is restored (the HSC, which nothing else takes out)
};

// The row of a kind; any value outside 1 to 4 is taken as the BMC.
const ControllerKindRow& KindRow(QuorlFwController kind);

}  // namespace Module::QuorlBMCFWController_NS
