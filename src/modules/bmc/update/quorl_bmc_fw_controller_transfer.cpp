// The firmware controller's data commands: programming a range by segment and offset, checking
// it by range checksums or read-back, and the staged-area update of the ME.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/hex_text.h"
#include "core/logger.h"
#include "core/result_status.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/update/quorl_bmc_fw_controller.h"
#include "platform/clock.h"

namespace Module::QuorlBMCFWController_NS {
namespace {

// Addresses above 16 bits select a 64 KiB segment (at >> 16, sent through sendSegment) and the low
// 16 bits are the offset within it, so every block below is cut to end at a segment boundary.
constexpr uint32_t kSegmentSize = 0x10000;
// Status values of the staged area.
constexpr uint8_t kStageErasedOrClosed = 1;
// The staged area must report this status after OPEN_AREA before any WRITE_AREA is sent;
// kStageErasedOrClosed is awaited both after PREPARE_AREA and after CLOSE_AREA.
constexpr uint8_t kStageOpen = 2;

// Nothing is written unless the logger's enabled flag is exactly 1; messages go out at level 2.
void Log(const std::string& text) {
  if (LOGGER::Logger::CreateInstance()->enabled == 1) XLOG(2, "%s", text.c_str());
}

// Only the low byte of v is formatted, so callers pass v >> 8 for the high byte: for 0x1234,
// Hex2(v) gives "34" and Hex2(v >> 8) gives "12".
std::string Hex2(uint32_t v) { return Common::Text::UpperHex2(static_cast<uint8_t>(v)); }

// Blank-separated two-digit bytes, low byte first.
std::string HexBytes(const uint8_t* data, size_t length) {
  std::string out;
  // Three characters per byte is enough: two digits plus a separator, and the last byte has no
  // separator.
  out.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    if (i) out += ' ';
    out += Common::Text::UpperHex2(data[i]);
  }
  return out;
}

std::string LittleEndian(uint32_t value, int bytes) {
  uint8_t b[4];
  // Bytes are taken low first, so LittleEndian(0x00012345, 4) lists 45, 23, 01, 00 in that order;
  // bytes must not exceed 4, the size of b.
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  return HexBytes(b, static_cast<size_t>(bytes));
}

// The end of the block that starts at address: the block size, the next 64 KiB boundary or the
// end of the range, whichever comes first.
uint32_t BlockEnd(uint32_t address, uint32_t end, uint32_t blockSize) {
  // The sum is done in 64 bits so an address near the top of the 32-bit range cannot wrap. For
  // address 0x1FFF0, blockSize 0x100 and end 0x30000, the boundary is 0x20000, which beats
  // 0x200F0, so the block is 0x10 bytes long.
  const uint64_t boundary = (static_cast<uint64_t>(address) / kSegmentSize + 1) * kSegmentSize;
  return static_cast<uint32_t>(std::min<uint64_t>({end, static_cast<uint64_t>(address) + blockSize,
                                                   boundary}));
}

// Returns an empty string both when the path is missing from the answer and when it has no values.
std::string FirstValue(const XAnswerMap& answer, const std::string& path) {
  auto it = answer.find(path);
  return it == answer.end() || it->second.values.empty() ? std::string() : it->second.values.front();
}

}  // namespace

// The 16-bit sum of a block's bytes, or of its little-endian words (an odd last byte counting
// as a low byte). Only the low 16 bits are wanted, so the sum is kept in 16 bits: the words are
// loaded and added as they lie, which the compiler turns into eight lanes a vector add
// (megabytes are summed per update).
uint16_t BlockSum(const uint8_t* p, uint32_t length, ChecksumWidth width) {
  uint16_t sum = 0;
  if (width == ChecksumWidth::kBytes) {
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint16_t>(sum + p[i]);
    return sum;
  }
  // Word mode adds each little-endian pair as a 16-bit value; on big-endian hosts the loaded word
  // is byte-swapped first so the result is the same everywhere.
  const uint32_t pairs = length / 2;
  for (uint32_t i = 0; i < pairs; ++i) {
    uint16_t word;
    std::memcpy(&word, p + 2 * i, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = static_cast<uint16_t>(word << 8 | word >> 8);
    sum = static_cast<uint16_t>(sum + word);
  }
  // Bytes 01 02 03 give 0x0201 + 0x03 = 0x0204 in word mode, and 6 in byte mode.
  if (length % 2) sum = static_cast<uint16_t>(sum + p[length - 1]);
  return sum;
}

// CRC-8 with polynomial 0x07, zero start value, most significant bit first and no final XOR: a
// single byte 0x01 yields 0x07.
uint8_t QuorlBMCFWController::crc8(const uint8_t* data, size_t length) {
  uint8_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return crc;
}

bool QuorlBMCFWController::sendSegment(uint16_t segment) {
  // The segment command is skipped when the controller row has no segments or the segment is the
  // one last set, so consecutive blocks in one segment send it once.
  if (!row().hasSegments || m_lastSegment == segment) return true;
  // The segment number travels low byte first.
  const uint8_t fields[] = {static_cast<uint8_t>(segment & 0xFF), static_cast<uint8_t>(segment >> 8)};
  const Update::FirmwareReply reply = m_channel.Send(Update::FirmwareCommand::kProgramSegment, fields, m_devAddress);
  // A reply that was not answered is judged by the driver status; either value being non-zero
  // fails.
  const uint32_t result = reply.answered ? reply.completionCode : reply.driverStatus;
  if (result != 0) {
    Log("set program segment " + std::to_string(segment) + " failed: " + std::to_string(result));
    markFailure(FailureMark::kSetSegment);
    // The remembered segment is reset so that a later call sends the command again instead of
    // skipping it.
    m_lastSegment = -1;
    return false;
  }
  m_lastSegment = segment;
  return true;
}

bool QuorlBMCFWController::updateRange(uint32_t address, uint32_t start, uint32_t end,
                                       uint32_t blockSize, const uint8_t* data,
                                       const std::string& name) {
  // start must not precede address because data is indexed by at - address; a zero blockSize would
  // make BlockEnd return at and never advance.
  if (blockSize == 0 || start < address) return false;
  uint32_t done = 0;
  if (!programBlocks(address, start, end, blockSize, data, name, done, end - start)) return false;
  show("Done.                                   \n");
  return true;
}

bool QuorlBMCFWController::updateRangeVersionLast(uint32_t address, uint32_t start, uint32_t end,
                                                  uint32_t lastFrom, uint32_t lastTo,
                                                  uint32_t blockSize, const uint8_t* data,
                                                  const std::string& name) {
  // Both bounds are pulled into [start, end] and lastTo is kept at or after lastFrom; an empty
  // version window falls back to a plain updateRange.
  lastFrom = std::clamp(lastFrom, start, end);
  lastTo = std::clamp(lastTo, lastFrom, end);
  if (lastFrom == lastTo) return updateRange(address, start, end, blockSize, data, name);
  if (blockSize == 0 || start < address) return false;
  // The rest is checked quietly, as the area's own check will be after the version block.
  auto checked = [&](uint32_t from, uint32_t to) {
    if (from >= to) return true;
    // Clearing m_callback for the check silences its output; the callback is put back afterwards
    // so the last programBlocks call reports progress again.
    UpdateCallBackBase* callback = m_callback;
    m_callback = nullptr;
    // verifyArea wants data already offset to from, while verifyRange takes the base data with
    // address and offsets it itself.
    const bool same = row().readBackPiece
                          ? verifyArea(from, to, row().readBackPiece, data + (from - address), name)
                          : verifyRange(address, from, to, kVerifyBlock, data, name);
    m_callback = callback;
    return same;
  };
  uint32_t done = 0;
  const uint32_t total = end - start;
  // Short-circuiting keeps this order: for start 0, end 0x40000 and window [0x100, 0x200), the
  // ranges [0, 0x100) and [0x200, 0x40000) are programmed and checked, and the version block is
  // written only if all of that succeeded. done and total are shared, so progress runs once from 0
  // to total across the three calls.
  if (!programBlocks(address, start, lastFrom, blockSize, data, name, done, total) ||
      !programBlocks(address, lastTo, end, blockSize, data, name, done, total) ||
      !checked(start, lastFrom) || !checked(lastTo, end) ||
      !programBlocks(address, lastFrom, lastTo, blockSize, data, name, done, total)) {
    return false;
  }
  show("Done.                                   \n");
  return true;
}

bool QuorlBMCFWController::programBlocks(uint32_t address, uint32_t from, uint32_t to,
                                         uint32_t blockSize, const uint8_t* data,
                                         const std::string& name, uint32_t& done, uint32_t total) {
  for (uint32_t at = from; at < to;) {
    const uint32_t blockEnd = BlockEnd(at, to, blockSize);
    if (!sendSegment(static_cast<uint16_t>(at >> 16))) return false;
    // A block that is not answered, or answered with an error, is not written: the range fails
    // here rather than being called done.
    m_block.assign({static_cast<uint8_t>(at & 0xFF), static_cast<uint8_t>((at >> 8) & 0xFF)});
    m_block.insert(m_block.end(), data + (at - address), data + (blockEnd - address));
    const Update::FirmwareReply reply = m_channel.Send(Update::FirmwareCommand::kProgram, m_block, m_devAddress);
    if (!reply.answered || reply.bogusCount || reply.completionCode != 0) {
      // 0xFF is logged when there is no usable completion code, that is, when the block was
      // unanswered or the reply was flagged bogus.
      Log(name + ": program at " + std::to_string(at) + " failed, completion code " +
          std::to_string(reply.answered && !reply.bogusCount ? reply.completionCode : 0xFF));
      markFailure(FailureMark::kWriteError);
      return false;
    }
    done += blockEnd - at;
    at = blockEnd;
    progress(done, total);
  }
  return true;
}

bool QuorlBMCFWController::verifyRange(uint32_t address, uint32_t start, uint32_t end,
                                       uint32_t blockSize, const uint8_t* data,
                                       const std::string& name) {
  if (blockSize == 0 || start < address) return false;
  show("Verifying Segment: ");
  for (uint32_t at = start; at < end;) {
    const uint32_t blockEnd = BlockEnd(at, end, blockSize);
    const uint32_t length = blockEnd - at;
    // The expected sum is computed from the local image with the row's checksum width, before the
    // segment is set.
    const uint16_t sum = BlockSum(data + (at - address), length, row().checksum);
    if (!sendSegment(static_cast<uint16_t>(at >> 16))) return false;
    const uint16_t first = static_cast<uint16_t>(at & 0xFFFF);
    // BlockEnd keeps the block inside one segment, so last cannot wrap: an offset of 0xFF00 with
    // length 0x100 gives 0xFFFF.
    const uint16_t last = static_cast<uint16_t>(first + length - 1);
    BMCConfig::Symbol result;
    try {
      const std::string startLow = Hex2(first), startHigh = Hex2(first >> 8);
      const std::string endLow = Hex2(last), endHigh = Hex2(last >> 8), aimed = target();
      result = m_module.Get("/BMC/FIRMWARE/RANGE_CHECKSUM",
                            {{"START_LOW", startLow}, {"START_HIGH", startHigh}, {"END_LOW", endLow},
                             {"END_HIGH", endHigh}, {"TARGET", aimed}});
    } catch (const ResultStatus&) {
      // A failed query leaves an empty symbol, which the parse below reports as a read error.
      result = BMCConfig::Symbol();
    }
    // Response positions 4 and 5 (the completion code being position 0): data bytes 3 and 4.
    size_t count = 0;
    std::string_view byte3, byte4;
    if (!result.empty()) {
      Common::Text::ForEachPiece(result.values().front(), ' ', [&](std::string_view piece) {
        if (count == 3) byte3 = piece;
        if (count == 4) byte4 = piece;
        ++count;
      });
    }
    // Both bytes are parsed only when the reply has at least five blank-separated pieces.
    const auto low = count >= 5 ? Common::Text::ParseNumber(byte3, 16) : std::nullopt;
    const auto high = count >= 5 ? Common::Text::ParseNumber(byte4, 16) : std::nullopt;
    if (!low || !high) {
      show("Error in getting BMC Firmware Range Checksum\n");
      markFailure(FailureMark::kReadError);
      return false;
    }
    const uint16_t answered = static_cast<uint16_t>(*low | (*high << 8));
    // The controller answers the two's complement of the sum, so the two values add up to zero
    // modulo 65536: a local sum of 0x0204 expects 0xFDFC.
    if (answered != static_cast<uint16_t>(-sum)) {
      Log(name + ": range checksum mismatch at " + std::to_string(at));
      markFailure(FailureMark::kRangeChecksum);
      return false;
    }
    at = blockEnd;
    progress(at - start, end - start);
  }
  show("Done.                                   \n");
  return true;
}

bool QuorlBMCFWController::readFlash(uint32_t start, uint32_t length, std::vector<uint8_t>& into) {
  // into is emptied first; on failure it may hold the bytes of earlier pieces, so callers must
  // rely on the return value and not on its size.
  into.clear();
  into.reserve(length);
  for (uint32_t at = start; at < start + length;) {
    const uint32_t pieceEnd = BlockEnd(at, start + length, kReadPiece);
    if (!sendSegment(static_cast<uint16_t>(at >> 16))) return false;
    const uint16_t offset = static_cast<uint16_t>(at & 0xFFFF);
    BMCConfig::Symbol result;
    try {
      const std::string offsetLow = Hex2(offset), offsetHigh = Hex2(offset >> 8);
      // The piece length travels as one byte through Hex2, so a piece is sent correctly only while
      // kReadPiece is at most 255.
      const std::string length = Hex2(pieceEnd - at), aimed = target();
      result = m_module.Get("/BMC/FIRMWARE/READ", {{"OFFSET_LOW", offsetLow}, {"OFFSET_HIGH", offsetHigh},
                                                   {"LENGTH", length}, {"TARGET", aimed}});
    } catch (const ResultStatus&) {
      return false;
    }
    const std::string_view text = result.empty() ? std::string_view() : result.values().front();
    size_t count = 0;
    Common::Text::ForEachPiece(text, ' ', [&](std::string_view) { ++count; });
    // The reply must contain exactly the number of bytes asked for; a short or long answer fails
    // the whole read.
    if (count != pieceEnd - at) return false;
    bool bytes = true;
    Common::Text::ForEachPiece(text, ' ', [&](std::string_view b) {
      const auto v = Common::Text::ParseNumber(b, 16);
      // Once a piece fails to parse as a hex value up to 0xFF, no further bytes are appended and
      // the read fails.
      bytes = bytes && v && *v <= 0xFF;
      if (bytes) into.push_back(static_cast<uint8_t>(*v));
    });
    if (!bytes) return false;
    at = pieceEnd;
  }
  return true;
}

bool QuorlBMCFWController::verifyRecord(uint32_t address, uint32_t length, const uint8_t* data) {
  std::vector<uint8_t> read;
  if (!readFlash(address, length, read)) {
    show("Firmware Read not successful.\n");
    markFailure(FailureMark::kReadError);
    return false;
  }
  // A successful readFlash returns exactly length bytes, so data must hold at least length bytes
  // for this comparison.
  if (!std::equal(read.begin(), read.end(), data)) {
    show("Fw read and file doesnt match.\n");
    markFailure(FailureMark::kByteMismatch);
    return false;
  }
  return true;
}

bool QuorlBMCFWController::verifyArea(uint32_t start, uint32_t end, uint32_t piece,
                                      const uint8_t* data, const std::string&) {
  // A zero piece size would never advance the loop, so it is refused.
  if (piece == 0) return false;
  for (uint32_t at = start; at < end;) {
    const uint32_t pieceEnd = BlockEnd(at, end, piece);
    // Unlike verifyRange, data here points at start itself, so the offset is at - start.
    if (!verifyRecord(at, pieceEnd - at, data + (at - start))) return false;
    at = pieceEnd;
    progress(at - start, end - start);
  }
  return true;
}

namespace {

// The update status of the staged area, or -1 when it cannot be read.
int StageStatus(BMCConfigModule& module, const std::string& target) {
  // Any exception or unparsable answer becomes -1, which never matches a valid stage status.
  try {
    XAnswerMap answer;
    module.ProcessXQuery("/BMC/UPDATE_STATUS", XParamMap{{"TARGET", target}}, answer, 0);
    const auto v = Common::Text::ParseNumber(FirstValue(answer, "/BMC/UPDATE_STATUS"), 16);
    return v ? static_cast<int>(*v) : -1;
  } catch (const ResultStatus&) {
    return -1;
  }
}

}  // namespace

bool QuorlBMCFWController::eraseStagingArea() {
  // Up to three attempts, each followed by a one-second wait; an error from PREPARE_AREA is
  // ignored because only the status read decides, so the worst case is about three seconds.
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      m_module.SetXQuery("/BMC/PREPARE_AREA", XParamMap{{"TARGET", target()}});
    } catch (const ResultStatus&) {
      // judged by the status read below
    }
    m_clock.SleepMs(1000);
    if (StageStatus(m_module, target()) == kStageErasedOrClosed) return true;
  }
  return false;
}

bool QuorlBMCFWController::updateStagingArea(uint8_t type, uint32_t address, uint32_t start,
                                             uint32_t end, uint32_t blockSize,
                                             const uint8_t* data, const std::string& name) {
  if (end < start || start < address || blockSize == 0) return false;
  // end is inclusive: start 0x1000 and end 0x1FFF give an area of 0x1000 bytes.
  const uint32_t areaLength = end - start + 1;
  const uint32_t blockLength = std::min(blockSize, areaLength);
  const uint8_t* area = data + (start - address);

  bool opened = false;
  try {
    XAnswerMap answer;
    m_module.ProcessXQuery("/BMC/FIRMWARE/OPEN_AREA",
                           XParamMap{{"AREA_TYPE", Hex2(type)}, {"TARGET", target()}}, answer, 1);
    // The area counts as opened when the answer's first value for the path is non-empty.
    opened = !FirstValue(answer, "/BMC/FIRMWARE/OPEN_AREA").empty();
  } catch (const ResultStatus&) {
    opened = false;
  }
  if (!opened) {
    show("Could not openArea.\n");
    return false;
  }
  // A fixed second plus up to four polls a second apart, so the area gets from two to five seconds
  // to report open.
  m_clock.SleepMs(1000);
  bool ready = false;
  for (int attempt = 0; attempt < 4 && !ready; ++attempt) {
    m_clock.SleepMs(1000);
    ready = StageStatus(m_module, target()) == kStageOpen;
  }
  if (!ready) {
    show("Open Area failed. \n");
    return false;
  }

  // The sequence number starts at the row's first staged value and wraps as an 8-bit counter.
  uint8_t sequence = row().firstStagedSequence;
  uint32_t block = 0;
  for (uint32_t at = 0; at < areaLength; at += blockLength, ++sequence, ++block) {
    // Only the last block is shorter: an area of 2500 bytes with blocks of 1000 goes as 1000, 1000
    // and 500.
    const uint32_t length = std::min(blockLength, areaLength - at);
    bool written = false;
    for (int attempt = 0; attempt < 5 && !written; ++attempt) {
      try {
        m_module.SetXQuery("/BMC/FIRMWARE/WRITE_AREA",
                           XParamMap{{"SEQUENCE", Hex2(sequence)},
                                     {"DATA", HexBytes(area + at, length)},
                                     {"TARGET", target()}});
        // Each block gets up to five attempts; success means the last completion code reads "0".
        written = m_module.LastCompletionCode() == "0";
      } catch (const ResultStatus&) {
        written = false;
      }
    }
    if (!written) {
      Log(name + ": write-area block " + std::to_string(block) + " refused five times");
      markFailure(FailureMark::kWriteError);
      return false;
    }
    // Progress is reported every twentieth block, and the final call below always reports
    // completion.
    if (block % 20 == 0) progress(at + length, areaLength);
  }
  progress(areaLength, areaLength);

  // The CRC covers the whole area and is sent as two little-endian bytes, with the size as four.
  const uint8_t crc = crc8(area, areaLength);
  try {
    m_module.SetXQuery("/BMC/FIRMWARE/CLOSE_AREA",
                       XParamMap{{"SIZE", LittleEndian(areaLength, 4)},
                                 {"CHECKSUM", LittleEndian(crc, 2)},
                                 {"TARGET", target()}});
  } catch (const ResultStatus&) {
    show("Failed in closeArea.\n");
    markFailure(FailureMark::kCrcMismatch);
    return false;
  }
  // Up to six polls two seconds apart, about twelve seconds in all, wait for the closed status;
  // the area is registered only after that status is seen.
  for (int attempt = 0; attempt < 6; ++attempt) {
    m_clock.SleepMs(2000);
    if (StageStatus(m_module, target()) != kStageErasedOrClosed) continue;
    try {
      m_module.SetXQuery("/BMC/FIRMWARE/REGISTER_AREA", XParamMap{{"TARGET", target()}});
    } catch (const ResultStatus&) {
      show("Failed in registerToArea.\n");
      markFailure(FailureMark::kWriteError);
      return false;
    }
    show("Done.                               \n");
    return true;
  }
  show("Failed in getStatus after closeArea.\n");
  markFailure(FailureMark::kControllerBusy);
  return false;
}

}  // namespace Module::QuorlBMCFWController_NS
