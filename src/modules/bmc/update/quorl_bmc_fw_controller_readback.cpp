// Reading a controller's flash back into an image model labelled "System.bin": the whole flash,
// segment after segment until the wanted DIBs are found, or only the DIBs where an image says
// its areas start.
#include <algorithm>
#include <iterator>
#include <span>

#include "core/error_codes.h"
#include "core/error_mgr.h"
#include "modules/bmc/update/quorl_bmc_fw_controller.h"

namespace Module::QuorlBMCFWController_NS {
namespace {

using Module::QuorlHexFileParser_NS::FlashPiece;

constexpr uint32_t kSegmentSize = 0x10000;
// The size of each DIB (Boot, OpCode, PIA, QVB/EFS), the PIA's the largest of its variants.
constexpr uint32_t kDibSizes[] = {92, 76, 100, 112};
// A read-back that does not know the flash size stops after this many segments.
constexpr uint32_t kMostSegments = 256;

}  // namespace

bool QuorlBMCFWController::loadSystemImage(std::vector<uint8_t>&& bytes) {
  auto model = std::make_unique<QuorlHexFileParser>();
  model->InitFromBytes(std::move(bytes), "System.bin", true);
  const bool loaded = model->isHexFileLoaded();
  m_system = std::move(model);
  return loaded;
}

bool QuorlBMCFWController::loadSystemPieces(std::span<const FlashPiece> pieces, uint64_t extent) {
  auto model = std::make_unique<QuorlHexFileParser>();
  model->InitFromFlashPieces(pieces, extent, "System.bin");
  const bool loaded = model->isHexFileLoaded();
  m_system = std::move(model);
  return loaded;
}

bool QuorlBMCFWController::upLoadFromSystem() {
  std::vector<uint8_t> flash;
  if (m_flashExtent != 0) {
    if (!readFlash(0, static_cast<uint32_t>(m_flashExtent), flash)) {
      markFailure(FailureMark::kReadError);
      return false;
    }
  } else {
    for (uint32_t segment = 0; segment < kMostSegments; ++segment) {
      std::vector<uint8_t> part;
      if (!readFlash(segment * kSegmentSize, kSegmentSize, part)) break;  // the flash ends here
      flash.insert(flash.end(), part.begin(), part.end());
    }
    if (flash.empty()) {
      markFailure(FailureMark::kReadError);
      return false;
    }
  }
  // Read is read: a controller whose flash holds no DIB (blank, or cut off by an earlier update)
  // gives a model without areas, which leaves the checks against it nothing to compare.
  loadSystemImage(std::move(flash));
  return true;
}

namespace {

bool Holds(const QuorlHexFileParser& model, bool boot, bool opCode, bool pia, bool qvb) {
  return model.isHexFileLoaded() && (!boot || model.isBootAreaPresent()) &&
         (!opCode || model.isOpCodeAreaPresent()) && (!pia || model.isPiaAreaPresent()) &&
         (!qvb || model.isQvbAreaPresent());
}

}  // namespace

bool QuorlBMCFWController::upLoadDibFromSystem(bool boot, bool opCode, bool pia, bool qvb) {
  // Segment after segment until every asked DIB is found or the flash ends.
  std::vector<uint8_t> flash;
  const uint32_t segments =
      m_flashExtent != 0 ? static_cast<uint32_t>((m_flashExtent + kSegmentSize - 1) / kSegmentSize)
                         : kMostSegments;
  for (uint32_t segment = 0; segment < segments; ++segment) {
    std::vector<uint8_t> part;
    if (!readFlash(segment * kSegmentSize, kSegmentSize, part)) break;
    flash.insert(flash.end(), part.begin(), part.end());
    // The flash read so far is searched where it lies.
    const FlashPiece read{0, flash};
    if (loadSystemPieces({&read, 1}, flash.size()) && Holds(*m_system, boot, opCode, pia, qvb)) return true;
  }
  if (flash.empty()) Common::ThrowError(ErrorCode::kLoadFirmwareConfiguration, "no block of the flash could be read");
  return false;
}

bool QuorlBMCFWController::upLoadOptimizedDibFromSystem(bool boot, bool opCode, bool pia, bool qvb,
                                                        uint32_t bootAddr, uint32_t opCodeAddr,
                                                        uint32_t piaAddr, uint32_t qvbAddr) {
  // A failure the caller gets over by reading the whole flash is none of the run's.
  const FailureRecord before = m_failures;
  const bool read = readDibs(boot, opCode, pia, qvb, bootAddr, opCodeAddr, piaAddr, qvbAddr);
  if (!read) m_failures = before;
  return read;
}

bool QuorlBMCFWController::readDibs(bool boot, bool opCode, bool pia, bool qvb, uint32_t bootAddr,
                                    uint32_t opCodeAddr, uint32_t piaAddr, uint32_t qvbAddr) {
  // Only the DIBs, read where the image says its areas start; the Boot DIB always, because a
  // model without a Boot area holds no other area either.
  struct Wanted {
    bool asked;
    uint32_t address;
    uint32_t size;
  };
  const Wanted wanted[] = {{true, bootAddr, kDibSizes[0]},
                           {opCode, opCodeAddr, kDibSizes[1]},
                           {pia, piaAddr, kDibSizes[2]},
                           {qvb, qvbAddr, kDibSizes[3]}};
  uint64_t size = 0;
  for (const Wanted& w : wanted) {
    if (w.asked) size = std::max<uint64_t>(size, uint64_t{w.address} + w.size);
  }
  // The model is that of an image as large as the highest DIB, erased but where the DIBs were
  // read: never beyond the flash (when its size is known) nor beyond what a controller's flash
  // can be. Only the DIBs are held.
  const uint64_t limit = m_flashExtent != 0 ? m_flashExtent : uint64_t{kMostSegments} * kSegmentSize;
  if (size > limit) return false;
  std::vector<uint8_t> dibs[std::size(wanted)];
  FlashPiece pieces[std::size(wanted)];
  size_t read = 0;
  for (const Wanted& w : wanted) {
    if (!w.asked) continue;
    if (!readFlash(w.address, w.size, dibs[read])) return false;
    pieces[read] = {w.address, dibs[read]};
    ++read;
  }
  return loadSystemPieces({pieces, read}, size) && Holds(*m_system, boot, opCode, pia, qvb);
}

}  // namespace Module::QuorlBMCFWController_NS
