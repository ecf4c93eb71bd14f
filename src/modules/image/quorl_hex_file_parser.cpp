#include "modules/image/quorl_hex_file_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>

#include "core/error_mgr.h"
#include "core/logger.h"
#include "modules/image/hex_line_reader.h"
#include "modules/image/hex_pair_decoder.h"

namespace Module::QuorlHexFileParser_NS {
namespace {

constexpr size_t kImageSlack = 64;
constexpr uint64_t kMaxFileSize = uint64_t{1} << 31;  // sizes are measured as a signed 32-bit position
constexpr size_t kShortestLine = 12;                   // ":00000001FF" and its line end
// An image file larger than any controller's flash (in hex text, four characters a byte:
// records of 16 bytes or more) is refused unread.
constexpr uint64_t kLargestHexText = 4 * kLargestFlash;

// How far past the highest data the area search may read: a DIB that starts inside the data,
// and the signed image's entry table from address 0.
constexpr uint64_t kSearchReach = 4096;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The address characters read as a hexadecimal number: leading hex digits, up to four.
uint16_t HexPrefix(const char* text) {
  uint16_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) break;
    v = static_cast<uint16_t>(v * 16 + d);
  }
  return v;
}

// Opens an image file for reading, or says why not. Only a regular file has the size the reader
// measures and an end it reaches: a FIFO would hold the open (or the reads) up for as long as no
// writer comes, a device may never end. Opening without blocking lets the type be seen first.
int OpenRegularFile(const std::string& name, std::string& why) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    why = std::string("cannot open: ") + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = std::string("cannot open: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    const char* kind = S_ISFIFO(st.st_mode)  ? "a FIFO"
                       : S_ISDIR(st.st_mode) ? "a folder"
                       : S_ISCHR(st.st_mode) ? "a character device"
                       : S_ISBLK(st.st_mode) ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "of an unknown kind";
    why = std::string("not a regular file (") + kind + ")";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

QuorlHexFileParser::QuorlHexFileParser() = default;
QuorlHexFileParser::~QuorlHexFileParser() = default;

void QuorlHexFileParser::throwMemoryError() const {
  XLOG(2, "%s", ErrorManager::ErrorMgr::GetInstance().Get(1161).c_str());
  Common::ThrowError(ErrorCode::kAllocation, "FwUpdate");
}

void QuorlHexFileParser::invalid(const char* why, uint64_t line) {
  m_diagnostic = line ? "line " + std::to_string(line) + ": " + why : why;
  XLOG(2, "%s: %s", m_fileName.c_str(), m_diagnostic.c_str());
}

void QuorlHexFileParser::reset(const std::string& name) {
  m_loaded = m_fileOpenError = m_fileReadError = false;
  m_startSegmentSeen = m_startLinearSeen = m_unknownTypeSeen = m_dataBeforeLinear = false;
  m_bootPresent = m_opCodePresent = m_piaPresent = m_qvbPresent = m_signedPresent = false;
  m_signedV4 = m_signedV5 = false;
  std::memset(m_bootDib, 0, sizeof m_bootDib);
  std::memset(m_opCodeDib, 0, sizeof m_opCodeDib);
  std::memset(m_piaDib, 0, sizeof m_piaDib);
  std::memset(m_efsDib, 0, sizeof m_efsDib);
  std::memset(m_signedHeader, 0, sizeof m_signedHeader);
  std::memset(m_versionHeader, 0, sizeof m_versionHeader);
  m_signedTable.reset();
  m_piaVersion = -1;
  m_piaStart = m_piaEnd = 0;
  m_usedLength = m_imageSize = m_filled = 0;
  m_records = HexRecordList();
  m_image.release();
  std::fill(std::begin(m_truncated), std::end(m_truncated), false);
  std::fill(std::begin(m_dibPlace), std::end(m_dibPlace), DibPlace{});
  m_diagnostic.clear();
  m_fileName = name;
}

template <typename Load>
void QuorlHexFileParser::load(Load&& body) {
  try {
    m_loaded = body();
  } catch (const std::bad_alloc&) {
    throwMemoryError();
  }
  if (m_loaded) m_diagnostic.clear();
}

void QuorlHexFileParser::Init(const std::string& fileName, bool binary) {
  reset(fileName);
  if (fileName.empty()) {
    m_fileOpenError = true;
    m_diagnostic = "no file name given";
    return;
  }
  const int fd = OpenRegularFile(fileName, m_diagnostic);
  if (fd < 0) {
    m_fileOpenError = true;
    XLOG(2, "%s: %s", fileName.c_str(), m_diagnostic.c_str());
    return;
  }
  load([&] { return binary ? LoadBinFileIntoMemory(fd) : LoadFileIntoMemory(fd); });
  ::close(fd);
}

void QuorlHexFileParser::InitFromBytes(std::span<const uint8_t> bytes, const std::string& label,
                                       bool binary) {
  reset(label);
  load([&] {
    if (bytes.size() >= kMaxFileSize) {
      invalid("image of 2 GiB or more", 0);
      return false;
    }
    if (!binary) {
      const std::span<const char> text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      HexLineReader reader(text);
      return loadHexText(reader, bytes.size());
    }
    if (!m_image.allocate(bytes.size(), -1)) throwMemoryError();
    if (!bytes.empty()) std::memcpy(m_image.data(), bytes.data(), bytes.size());
    return loadBinaryImage(bytes.size());
  });
}

void QuorlHexFileParser::InitFromBytes(std::vector<uint8_t>&& bytes, const std::string& label,
                                       bool binary) {
  if (!binary) {
    // The text is only read; it goes when the load is done.
    const std::vector<uint8_t> text = std::move(bytes);
    InitFromBytes(std::span<const uint8_t>(text), label, false);
    return;
  }
  reset(label);
  load([&] {
    if (bytes.size() >= kMaxFileSize) {
      invalid("image of 2 GiB or more", 0);
      return false;
    }
    const size_t size = bytes.size();
    m_image.adopt(std::move(bytes));
    return loadBinaryImage(size);
  });
}

void QuorlHexFileParser::InitFromFlashPieces(std::span<const FlashPiece> pieces, uint64_t extent,
                                             const std::string& label) {
  reset(label);
  load([&] {
    if (extent >= kMaxFileSize) {
      invalid("image of 2 GiB or more", 0);
      return false;
    }
    return takeBinarySize(extent) && finishLoad(findKeysInPieces(pieces, extent));
  });
}

void QuorlHexFileParser::setRawHexDataVectorSize(uint64_t size, size_t slack) {
  if (m_image.data()) return;
  // Address room for the whole text; only what the data reaches is ever touched and preset.
  if (!m_image.allocate(size + slack, -1)) throwMemoryError();
  m_imageSize = size;
  m_filled = 0;
}

void QuorlHexFileParser::fillBeyond(uint64_t end) {
  end = std::min<uint64_t>(end, m_image.size());
  if (end <= m_filled) return;
  std::memset(m_image.data() + m_filled, 0xFF, end - m_filled);
  m_filled = end;
}

bool QuorlHexFileParser::copyRecord(const char* line, size_t length, bool lineEnd, uint32_t base,
                                    bool mayStore, Decoded& rec) {
  if (!line || length == 0 || line[0] != ':') return false;
  const size_t total = length + (lineEnd ? 1 : 0);
  if (total < 11 || total > sizeof(ASCII_RECORD)) return false;
  const int hi = HexDigit(line[1]);
  const int lo = HexDigit(line[2]);
  if (hi < 0 || lo < 0) return false;
  const size_t count = static_cast<size_t>(hi * 16 + lo);
  if (count + 5 > 127) return false;
  // A line that ends before its announced bytes would decode whatever follows it.
  if (length < 1 + 2 * (count + 5)) return false;
  PairSum sum;
  DecodePairs(line + 1, 4, rec.head, sum);
  // Both readings of the count field must agree, or data would be taken past the decoded bytes.
  if (rec.head[0] != count) return false;
  rec.count = static_cast<uint8_t>(count);
  rec.type = rec.head[3];
  rec.offset = HexPrefix(line + 3);
  placeRecord(rec, base, mayStore);
  DecodePairs(line + 9, count, rec.data, sum);
  DecodePairs(line + 9 + 2 * count, 1, &rec.checksum, sum);
  return !sum.nul && (sum.sum & 0xFF) == 0;
}

// A data record that the image takes is decoded straight into it; any other into the record.
void QuorlHexFileParser::placeRecord(Decoded& rec, uint32_t base, bool mayStore) {
  rec.address = base + rec.offset;
  rec.stored = mayStore && rec.type == 0 && rec.count != 0 && rec.address <= m_imageSize &&
               rec.address + uint64_t{rec.count} <= m_image.size();
  rec.data = rec.bytes;
  if (rec.stored && !m_keepRecords) {
    fillTo(rec.address);
    rec.data = m_image.data() + rec.address;
  }
}

bool QuorlHexFileParser::copyPlainRecord(const char* text, size_t available, uint32_t base,
                                         bool mayStore, Decoded& rec, size_t& consumed,
                                         bool& good) {
  if (available < 11 || text[0] != ':') return false;
  uint32_t sum = 0;
  if (!HexFast::DecodeUpper(text + 1, 4, rec.head, sum)) return false;
  const size_t count = rec.head[0];
  const size_t chars = 1 + 2 * (count + 5);
  // The line and its end must make one piece of the line reads, as next() would hand it out.
  if (chars + 1 >= HexLineReader::kLineBuffer || available <= chars) return false;
  if (text[chars] == '\n') {
    consumed = chars + 1;
  } else if (text[chars] == '\r' && chars + 1 < available && text[chars + 1] == '\n') {
    consumed = chars + 2;
  } else {
    return false;
  }
  const int checksum = HexFast::UpperPair(text + chars - 2);
  if (checksum < 0) return false;
  rec.checksum = static_cast<uint8_t>(checksum);
  sum += rec.checksum;
  rec.count = static_cast<uint8_t>(count);
  rec.type = rec.head[3];
  rec.offset = static_cast<uint16_t>((rec.head[1] << 8) | rec.head[2]);
  placeRecord(rec, base, mayStore);
  // Anything but plain hex in the data: the general way decodes the line again, over whatever
  // part of it went where it belongs.
  if (!HexFast::DecodeUpper(text + 9, count, rec.data, sum)) return false;
  good = (sum & 0xFF) == 0;
  return true;
}

size_t QuorlHexFileParser::takeDataLines(const char* text, size_t available, uint32_t base,
                                         uint64_t& line) {
  if (available < HexFast::kDataLine16Reach) return 0;
  const char* const last = text + available - HexFast::kDataLine16Reach;
  const char* p = text;
  uint8_t* const image = m_image.data();
  const uint64_t room = m_image.size();
  uint64_t used = m_usedLength;
  while (p <= last) {
    uint8_t bytes[16];
    uint16_t offset = 0;
    size_t length = 0;
    if (!HexFast::DataLine16(p, bytes, offset, length)) break;
    const uint64_t address = uint64_t{base} + offset;
    const uint64_t end = address + 16;
    // Anything else a record may meet is for the per-record way to tell.
    if (address > m_imageSize || end > room) break;
    fillTo(address);
    std::memcpy(image + address, bytes, 16);
    if (end > used) used = end;
    if (end > m_filled) m_filled = end;
    p += length;
    ++line;
  }
  m_usedLength = used;
  return static_cast<size_t>(p - text);
}

void QuorlHexFileParser::addRecordToList(const Decoded& d) {
  QUORLHEXREC rec;
  rec.count = d.count;
  rec.offset = d.offset;
  rec.type = d.type;
  std::memcpy(rec.data, d.data, d.count);
  if (d.count & 1) rec.data[d.count] = 0;
  rec.checksum = d.checksum;
  if (d.stored) {
    m_records.appendStored(rec, d.address, m_image.data());
  } else {
    m_records.appendOwned(rec);
  }
}

void QuorlHexFileParser::addRawHexDataToVector(const uint8_t* data, uint32_t address, uint8_t count) {
  if (data != m_image.data() + address) {
    fillTo(address);
    std::memcpy(m_image.data() + address, data, count);
  }
  // Records may come in any order: the area search must reach the highest byte written.
  const uint64_t end = uint64_t{address} + count;
  if (end > m_usedLength) m_usedLength = end;
  if (end > m_filled) m_filled = end;
}

void QuorlHexFileParser::sizeImageByData() {
  uint64_t extent = m_usedLength;
  if (!m_signedPresent) {
    const std::pair<bool, uint32_t> ends[] = {
        {m_bootPresent && !isAreaTruncated(ImageArea::kBoot), getBootEndAddr()},
        {m_opCodePresent && !isAreaTruncated(ImageArea::kOpCode), getOpCodeEndAddr()},
        {m_piaPresent && !isAreaTruncated(ImageArea::kPia), getPiaEndAddr()},
        {m_qvbPresent && !isAreaTruncated(ImageArea::kQvb), getEfsEndAddr()},
    };
    // An area may end in bytes no record gave: they read as erased flash.
    for (const auto& [present, end] : ends) {
      if (present && end < m_imageSize) extent = std::max<uint64_t>(extent, uint64_t{end} + 1);
    }
  }
  fillTo(extent + kImageSlack);
  m_imageSize = extent;
}

bool QuorlHexFileParser::LoadFileIntoMemory(int fd) {
  if (m_fileOpenError) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    invalid("cannot measure the file", 0);
    return false;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  if (fileSize > kLargestHexText && !m_anyTextSize) {
    invalid("hex file larger than 64 MiB, more than any controller's flash holds", 0);
    return false;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Small files need no large read block.
  constexpr uint64_t kBlock = uint64_t{1} << 18;
  HexLineReader reader(fd, static_cast<size_t>(fileSize < kBlock ? fileSize + 1 : kBlock));
  return loadHexText(reader, fileSize);
}

bool QuorlHexFileParser::loadHexText(HexLineReader& reader, uint64_t textSize) {
  setRawHexDataVectorSize(textSize, kImageSlack);
  if (m_keepRecords) {
    try {
      m_records.reserve(textSize / kShortestLine + 1);
    } catch (const std::bad_alloc&) {
      // Only a hint; the list grows as records arrive.
    }
  }
  size_t available = 0;
  const char* text = reader.window(available);
  if (available == 0) {
    invalid(reader.readError() ? "read error" : "empty file", 0);
    XLOG(2, "The Hex file is invalid");
    return false;
  }
  Decoded rec;
  uint32_t base = 0;
  bool endSeen = false;
  bool linearSeen = false;
  uint64_t line = 0;
  do {
    if (!endSeen && !m_keepRecords) {
      const size_t taken = takeDataLines(text, available, base, line);
      if (taken) {
        if (!linearSeen) m_dataBeforeLinear = true;
        reader.skip(taken);
        text = reader.window(available);
        if (available == 0) break;
      }
    }
    ++line;
    // Lines after the end record are only tested: nothing of theirs reaches the image.
    size_t consumed = 0;
    bool good = false;
    if (copyPlainRecord(text, available, base, !endSeen, rec, consumed, good)) {
      reader.skip(consumed);
    } else {
      HexLineReader::Piece piece{};
      reader.next(piece);
      good = copyRecord(piece.text, piece.length, piece.lineEnd, base, !endSeen, rec);
    }
    if (!good) {
      XLOG(2, "Checksum is invalid for hex file.");
      invalid("Checksum is invalid for hex file.", line);
      XLOG(2, "The Hex file is invalid");
      return false;
    }
    if (endSeen) continue;
    const uint8_t type = rec.type;
    if (type == 1) {
      endSeen = true;
      continue;
    }
    if (type == 0) {
      if (!linearSeen) m_dataBeforeLinear = true;
      if (rec.stored) {
        if (m_keepRecords) addRecordToList(rec);
        if (rec.data == m_image.data() + rec.address) {
          // Decoded in place; records may come in any order, so only the highest end counts.
          const uint64_t end = uint64_t{rec.address} + rec.count;
          if (end > m_usedLength) m_usedLength = end;
          if (end > m_filled) m_filled = end;
        } else {
          addRawHexDataToVector(rec.data, rec.address, rec.count);
        }
        continue;
      }
      // Nothing to store, or beyond the image: dropped.
      if (rec.count != 0 && rec.address <= m_imageSize) {
        XLOG(2, "line %llu: data record at 0x%08X runs past the memory image; not stored",
             static_cast<unsigned long long>(line), rec.address);
      }
      if (m_keepRecords) addRecordToList(rec);
      continue;
    }
    switch (type) {
      case 2:
      case 4:
        // An address record names its base in exactly two bytes; with any other count the base
        // would come from bytes the record does not hold, and the record list would disagree
        // with the image.
        if (rec.count != 2) {
          XLOG(2, "Checksum is invalid for hex file.");
          const std::string why = "address record of type " + std::to_string(type) + " with " +
                                  std::to_string(rec.count) + " data bytes instead of 2";
          invalid(why.c_str(), line);
          XLOG(2, "The Hex file is invalid");
          return false;
        }
        if (type == 4) linearSeen = true;
        base = ((uint32_t{rec.data[0]} << 8) + rec.data[1]) << (type == 4 ? 16 : 4);
        break;
      case 3:
        m_startSegmentSeen = true;
        break;
      case 5:
        m_startLinearSeen = true;
        break;
      default:
        m_unknownTypeSeen = true;
        break;
    }
    if (m_keepRecords) addRecordToList(rec);
  } while ((text = reader.window(available)), available > 0);

  if (reader.readError()) {
    invalid("read error", line);
    XLOG(2, "The Hex file is invalid");
    return false;
  }
  if (!endSeen) {
    invalid("no end-of-file record", line);
    XLOG(2, "The Hex file is invalid");
    return false;
  }
  fillTo(m_usedLength + kSearchReach);
  const bool loaded = finishLoad(findKeysInHexDataVector());
  sizeImageByData();
  return loaded;
}

bool QuorlHexFileParser::LoadBinFileIntoMemory(int fd) {
  if (m_fileOpenError) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    m_fileReadError = true;
    invalid("cannot measure the file", 0);
    return false;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  if (fileSize > kLargestFlash) {
    invalid("binary image larger than 16 MiB, more than any controller's flash holds", 0);
    return false;
  }
  if (!m_image.allocate(fileSize, -1)) throwMemoryError();
  uint64_t got = 0;
  while (got < fileSize) {
    const ssize_t n = ::read(fd, m_image.data() + got, fileSize - got);
    if (n > 0) {
      got += static_cast<uint64_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // A short read would leave part of the image undefined: treat it as failed like an empty read.
  if (got < fileSize) {
    m_fileReadError = true;
    invalid(got == 0 ? "nothing could be read" : "short read", 0);
    return false;
  }
  return loadBinaryImage(fileSize);
}

bool QuorlHexFileParser::loadBinaryImage(uint64_t size) {
  return takeBinarySize(size) && finishLoad(findKeysInHexDataVector());
}

bool QuorlHexFileParser::takeBinarySize(uint64_t size) {
  m_imageSize = m_usedLength = size;
  if (size == 0) {
    m_fileReadError = true;
    invalid("nothing could be read", 0);
    return false;
  }
  return true;
}

bool QuorlHexFileParser::finishLoad(bool found) {
  if (!found) {
    invalid("no device information block found", 0);
    return false;
  }
  if (!m_bootPresent) {
    clearAreasAfterBootMissing();
    invalid("no boot block device information block", 0);
    return false;
  }
  findTruncatedAreas();
  return true;
}

void QuorlHexFileParser::findTruncatedAreas() {
  struct Row {
    ImageArea area;
    const char* name;
    bool (QuorlHexFileParser::*present)() const;
    uint32_t (QuorlHexFileParser::*start)() const;
    uint32_t (QuorlHexFileParser::*end)() const;
  };
  static constexpr Row kAreas[] = {
      {ImageArea::kBoot, "Boot", &QuorlHexFileParser::isBootAreaPresent,
       &QuorlHexFileParser::getBootStartAddr, &QuorlHexFileParser::getBootEndAddr},
      {ImageArea::kOpCode, "OpCode", &QuorlHexFileParser::isOpCodeAreaPresent,
       &QuorlHexFileParser::getOpCodeStartAddr, &QuorlHexFileParser::getOpCodeEndAddr},
      {ImageArea::kPia, "PIA", &QuorlHexFileParser::isPiaAreaPresent,
       &QuorlHexFileParser::getPiaStartAddr, &QuorlHexFileParser::getPiaEndAddr},
      {ImageArea::kQvb, "QVB3", &QuorlHexFileParser::isQvbAreaPresent,
       &QuorlHexFileParser::getEfsStartAddr, &QuorlHexFileParser::getEfsEndAddr},
  };
  if (m_signedPresent) return;
  for (const Row& row : kAreas) {
    if (!(this->*row.present)()) continue;
    const uint32_t start = (this->*row.start)();
    const uint32_t end = (this->*row.end)();
    if (start < m_imageSize && end < m_imageSize) continue;
    m_truncated[static_cast<int>(row.area)] = true;
    XLOG(2, "%s: %s area 0x%08X-0x%08X runs past the end of the image (0x%llX bytes); it will not be written",
         m_fileName.c_str(), row.name, start, end, static_cast<unsigned long long>(m_imageSize));
  }
}

void QuorlHexFileParser::clearAreasAfterBootMissing() {
  m_opCodePresent = m_piaPresent = m_qvbPresent = false;
  std::memset(m_opCodeDib, 0, sizeof m_opCodeDib);
  std::memset(m_piaDib, 0, sizeof m_piaDib);
  std::memset(m_efsDib, 0, sizeof m_efsDib);
  m_piaVersion = -1;
}

void QuorlHexFileParser::forEachHexRecord(const std::function<bool(const QUORLHEXREC&)>& fn) const {
  m_records.forEach(m_image.data(), fn);
}

std::vector<QUORLHEXREC> QuorlHexFileParser::getHexRecordList() const {
  std::vector<QUORLHEXREC> list;
  list.reserve(m_records.size());
  forEachHexRecord([&list](const QUORLHEXREC& rec) {
    list.push_back(rec);
    return true;
  });
  return list;
}

bool QuorlHexFileParser::verifyChecksum(const uint16_t* words, int size) const {
  const uint8_t count = static_cast<uint8_t>(size / 2);
  uint16_t sum = 0;
  for (uint8_t i = 0; i < count; ++i) {
    uint16_t w;
    std::memcpy(&w, words + i, sizeof w);
    sum = static_cast<uint16_t>(sum + w);
  }
  return (sum & 0xFF) == 0;
}

}  // namespace Module::QuorlHexFileParser_NS
