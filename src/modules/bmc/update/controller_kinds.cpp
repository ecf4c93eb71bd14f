/*
 * One constant row per controller kind: BMC, HSC, LCP and ME. KindRow finds a row by kind, and
 * falls back to the BMC row for a kind it does not know. KindAt finds a row by any nonzero address
 * it lists. Both do a linear scan over the four rows, and the rows live for the whole program, so
 * the references and pointers they return stay valid.
 */
#include "modules/bmc/update/controller_kinds.h"

#include "core/error_codes.h"
#include "modules/image/dib_leaf_tree.h"

namespace Module::QuorlBMCFWController_NS {
namespace {

using QuorlHexFile_NS::QUORL_FW_BMC;
using QuorlHexFile_NS::QUORL_FW_HSC;
using QuorlHexFile_NS::QUORL_FW_LCP;
using QuorlHexFile_NS::QUORL_FW_ME;

// The exit message shared by the BMC, LCP and ME rows; the HSC row has its own.
constexpr const char* kBmcExitFailed = "Error BMC Firmware is not transitioning to Operation Mode.\n";

// The BMC row must stay first, because KindRow returns kKinds[0] for an unknown kind. The HSC is
// the only row with an alternate address and secondary addresses, byte checksums, the IPMB buffer
// query, checks before writing and a Boot-DIB platform. The ME enters and leaves by resets, stages
// its boot area starting at sequence 0, and sends 22 bytes per command in transfer mode. The LCP
// has no segments and verifies by 16-byte read-back.
constexpr ControllerKindRow kKinds[] = {
    {.kind = QUORL_FW_BMC, .name = "BMC", .defaultAddress = 0x20, .alternateAddress = 0,
     .secondaryAddresses = {0, 0}, .secondaryRefusedCode = ErrorCode::kInvalidQuery,
     .probe = Probe::kNone, .notPresentCode = 0, .presenceQuery = nullptr,
     .refusedAreas = 0, .refusedAreasCode = 0, .hasAddInModule = true, .readsModeBeforeEnter = true,
     .enterQuery = "/BMC/FIRMWARE/XFERMODE", .bootKeyEnterQuery = nullptr,
     .exitQuery = "/BMC/FIRMWARE/XFERMODE", .enterByReset = false, .exitFailedMessage = kBmcExitFailed,
     .hasSegments = true, .checksum = ChecksumWidth::kWords, .buffer = BufferSource::kKcsBufferQuery,
     .fixedBuffer = 16, .bufferInTransfer = 0, .readBackPiece = 0, .leaveAgainAfterRestore = false,
     .queryDibs = kAllDibs, .queryLeaveRestores = true,
     .writing = Writing::kRanged, .firstStagedSequence = 1,
     .checksBeforeWriting = false, .platform = PlatformSource::kPia,
     .usbInterface = true, .signedImages = true, .nextGeneration = true},
    {.kind = QUORL_FW_HSC, .name = "HSC", .defaultAddress = 0xC0, .alternateAddress = 0xC2,
     .secondaryAddresses = {0xC1, 0xC2}, .secondaryRefusedCode = 0, .probe = Probe::kInventory,
     .notPresentCode = ErrorCode::kHscNotPresent, .presenceQuery = "/BMC/INFO/HSCVERSION",
     .refusedAreas = kAreaOpCode | kAreaPia, .refusedAreasCode = ErrorCode::kHscHasNoPiaOrOpCode,
     .hasAddInModule = false, .readsModeBeforeEnter = true, .enterQuery = "/HSC/FIRMWARE/XFERMODE",
     .bootKeyEnterQuery = nullptr, .exitQuery = "/HSC/FIRMWARE/XFERMODE", .enterByReset = false,
     .exitFailedMessage = "Error HSC Firmware is not transitioning to Operation Mode.\n",
     .hasSegments = true, .checksum = ChecksumWidth::kBytes, .buffer = BufferSource::kIpmbBufferQuery,
     .fixedBuffer = 16, .bufferInTransfer = 0, .readBackPiece = 0, .leaveAgainAfterRestore = true,
     .queryDibs = kBootDib, .queryLeaveRestores = false,
     .writing = Writing::kRanged, .firstStagedSequence = 1,
     .checksBeforeWriting = true, .platform = PlatformSource::kBootPlatform,
     .usbInterface = false, .signedImages = false, .nextGeneration = false},
    {.kind = QUORL_FW_LCP, .name = "LCP", .defaultAddress = 0x22, .alternateAddress = 0,
     .secondaryAddresses = {0, 0}, .secondaryRefusedCode = 0, .probe = Probe::kLcpVersion,
     .notPresentCode = ErrorCode::kLcpNotPresent,
     .presenceQuery = nullptr, .refusedAreas = kAreaPia, .refusedAreasCode = ErrorCode::kLcpHasNoPia,
     .hasAddInModule = false, .readsModeBeforeEnter = true, .enterQuery = "/BMC/FIRMWARE/XFERMODE",
     .bootKeyEnterQuery = "/LCP_BOOTCODE/FIRMWARE/XFERMODE", .exitQuery = "/LCP_BOOTCODE/FIRMWARE/XFERMODE",
     .enterByReset = false, .exitFailedMessage = kBmcExitFailed, .hasSegments = false,
     .checksum = ChecksumWidth::kWords, .buffer = BufferSource::kFixed, .fixedBuffer = 16,
     .bufferInTransfer = 0, .readBackPiece = 16, .leaveAgainAfterRestore = false,
     .queryDibs = kBootDib | kOpCodeDib, .queryLeaveRestores = false,
     .writing = Writing::kRanged, .firstStagedSequence = 1,
     .checksBeforeWriting = false, .platform = PlatformSource::kPia,
     .usbInterface = false, .signedImages = false, .nextGeneration = false},
    {.kind = QUORL_FW_ME, .name = "ME", .defaultAddress = 0x2C, .alternateAddress = 0,
     .secondaryAddresses = {0, 0}, .secondaryRefusedCode = 0, .probe = Probe::kInventory,
     .notPresentCode = ErrorCode::kMeNotPresent,
     .presenceQuery = nullptr, .refusedAreas = 0, .refusedAreasCode = 0, .hasAddInModule = false,
     .readsModeBeforeEnter = false, .enterQuery = "/BMC/FIRMWARE/RESETME", .bootKeyEnterQuery = nullptr,
     .exitQuery = "/BMC/FIRMWARE/COLDRESETME", .enterByReset = true, .exitFailedMessage = kBmcExitFailed,
     .hasSegments = true, .checksum = ChecksumWidth::kWords, .buffer = BufferSource::kFixed,
     .fixedBuffer = 16, .bufferInTransfer = 22, .readBackPiece = 0, .leaveAgainAfterRestore = false,
     .queryDibs = 0, .queryLeaveRestores = false,
     .writing = Writing::kStagedBoot, .firstStagedSequence = 0,
     .checksBeforeWriting = false, .platform = PlatformSource::kPia,
     .usbInterface = false, .signedImages = false, .nextGeneration = false},
};

}  // namespace

const ControllerKindRow& KindRow(QuorlFwController kind) {
  for (const ControllerKindRow& row : kKinds) {
    if (row.kind == kind) return row;
  }
  // Any kind not in the table, such as one beyond the four rows, gets the BMC row.
  return kKinds[0];
}

const ControllerKindRow* KindAt(uint8_t address) {
  for (const ControllerKindRow& row : kKinds) {
    // Each row's four addresses are compared. 0xC1 finds the HSC through its first secondary; 0xC2
    // is both the HSC's alternate and second secondary and finds the same row.
    const uint8_t addresses[] = {row.defaultAddress, row.alternateAddress, row.secondaryAddresses[0],
                                 row.secondaryAddresses[1]};
    for (uint8_t a : addresses) {
      // Zero marks an unused slot and is skipped, so address 0 never matches and yields nullptr.
      if (a != 0 && a == address) return &row;
    }
  }
  // An address listed in no row, such as 0x24, gives nullptr.
  return nullptr;
}

}  // namespace Module::QuorlBMCFWController_NS
