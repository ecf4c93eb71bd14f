#pragma once
// What differs between the controller kinds a firmware update can drive: one row per kind, read
// by the small generic code of the update and its routes instead of switches spread through them.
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

// How the controller is found present before anything else is asked of it.
enum class Probe : uint8_t {
  kNone,        // the BMC: the run talks to it anyway
  kInventory,   // its versions read through Get Device ID at its address
  kLcpVersion,  // the BMC's LCP version query
};

// How an area gets into the flash.
enum class Writing : uint8_t {
  kRanged,      // programmed by segment and offset
  kStagedBoot,  // the boot area through the staged-area commands, after an erase; others ranged
};

// What the running firmware's platform is read from.
enum class PlatformSource : uint8_t {
  kPia,           // the PIA's platform group and id
  kBootPlatform,  // the Boot DIB's platform name (a controller without a PIA)
};

// Area bits of refusedAreas.
constexpr uint8_t kAreaOpCode = 0x1, kAreaPia = 0x2;

struct ControllerKindRow {
  QuorlFwController kind;
  const char* name;               // "BMC", "HSC": in the controller's messages
  uint8_t defaultAddress;         // IPMB address
  // A controller that does not answer at its address is tried here (0: none), and its secondary
  // copy is one of these two (0: the kind has none); an address of neither names the first.
  uint8_t alternateAddress;
  uint8_t secondaryAddresses[2];
  uint16_t secondaryRefusedCode;  // the secondary-controller option is refused with this (0: taken)
  Probe probe;
  uint16_t notPresentCode;        // the probe found nothing
  // Asked again once the image is known (nullptr: not asked); no answer is notPresentCode.
  const char* presenceQuery;
  uint8_t refusedAreas;           // areas the kind has not got (kArea... bits)
  uint16_t refusedAreasCode;
  bool hasAddInModule;            // the op code takes the add-in module's area along
  bool readsModeBeforeEnter;      // the ME is switched by its resets, whatever its mode
  const char* enterQuery;         // set to "ENTER" (the mode query), or the ME's reset
  const char* bootKeyEnterQuery;  // entered with this query when given the boot-code key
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
  // The DIB query: the DIB containers it reads back (0: the query is refused), and whether its
  // failed leave restores the BMC's configuration (the BMC's own only: a satellite controller
  // that stays in transfer mode must not cost the BMC its settings).
  unsigned queryDibs;
  bool queryLeaveRestores;
  Writing writing;
  uint8_t firstStagedSequence;    // the sequence number of a staged area's first block
  // Checked against its running firmware (read back in transfer mode) before anything else,
  // and held in transfer mode from there to the end of the writing.
  bool checksBeforeWriting;
  PlatformSource platform;
  bool usbInterface;              // its blocks may take the BMC's USB interface
  bool signedImages;              // takes a signed image whole, checked by itself
  bool nextGeneration;            // on the newest family, takes the whole image itself
};

// The row of a kind; any value outside 1 to 4 is taken as the BMC.
const ControllerKindRow& KindRow(QuorlFwController kind);
// The row of the kind that answers at address (its own, alternate or secondary address), or
// nullptr.
const ControllerKindRow* KindAt(uint8_t address);

}  // namespace Module::QuorlBMCFWController_NS
