// A flash read back in pieces gives the model that the whole image gives when it is 0xFF but where
// the pieces were read: the checks against the running firmware read the one where they read the
// other.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "image_fixture.h"
#include "modules/image/erased_flash.h"

using ImageTest::QuorlHexFileParser;
using Module::QuorlHexFileParser_NS::ErasedFlash;
using Module::QuorlHexFileParser_NS::FlashPiece;
using Module::QuorlHexFileParser_NS::ImageArea;
using Module::QuorlHexFileParser_NS::kLargestFlash;
namespace ib = ImageBuilder;

namespace {

// Prints uppercase hex digits after a 0x prefix, so 255 gives "0xFF". The 24-byte buffer holds the
// widest 64-bit value, which is 18 characters plus the terminator.
std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// Prints each of n bytes in hex, each followed by a comma, so {1, 0xAB} gives "0x1,0xAB,".
// Fixed-length name fields are compared this way rather than as C strings, so bytes after a zero
// still count.
std::string Bytes(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += Hex(p[i]) + ",";
  return s;
}

// Everything the model tells, one line per accessor.
std::vector<std::string> Describe(const QuorlHexFileParser& p) {
  // One "name=value" line is added per accessor, always in the same order, so two models'
  // descriptions line up index by index in Compare.
  std::vector<std::string> s;
  auto line = [&s](const char* name, const std::string& value) { s.push_back(std::string(name) + "=" + value); };
  auto num = [&line](const char* name, uint64_t v) { line(name, Hex(v)); };
// N records accessors that return numbers, through Hex. T records accessors that already return
// strings. The stringized accessor name labels each line, so a mismatch names the field.
#define N(f) num(#f, p.f())
#define T(f) line(#f, p.f())
  N(isHexFileLoaded); N(isFileOpenError); N(isFileReadError); N(isStartSegmentRecordSeen);
  N(isStartLinearRecordSeen); N(isUnknownRecordTypeSeen); N(isDataBeforeExtendedLinearAddress);
  N(getRawHexDataVectorSize); N(getUsedLength); T(getLoadDiagnostic); T(getFileName);
  N(getHexRecordCount);
  // For each area the truncation flag and the DIB's place and size share their labels with the
  // other areas, so a failing line's area is told only by its position in this order.
  for (ImageArea a : {ImageArea::kBoot, ImageArea::kOpCode, ImageArea::kPia, ImageArea::kQvb}) {
    num("truncated", p.isAreaTruncated(a));
    num("dibAt", p.getDibPlace(a).address);
    num("dibSize", p.getDibPlace(a).size);
  }
  N(isBootAreaPresent); N(isOpCodeAreaPresent); N(isPiaAreaPresent); N(isQvbAreaPresent);
  N(isSignedAreaPresent); N(isSignedImageInfoV4Present); N(isSignedImageInfoV5Present);
  N(getBootStartAddr); N(getBootEndAddr); N(getBootVersion); N(getBootMajor); N(getBootMinor);
  N(getBootCodePrimaryAddr); N(getBootCodeSecondaryAddr); N(getReserved0); N(getReserved1);
  line("getBootPlatFormName", Bytes(p.getBootPlatFormName(), 16));
  line("getBootDevName", Bytes(p.getBootDevName(), 5));
  N(getOpCodeStartAddr); N(getOpCodeEndAddr); N(getOpCodeVersion); N(getOpCodeMajor);
  N(getOpCodeMinor); N(getOpCodeBuildNumber);
  N(getPiaStartAddr); N(getPiaEndAddr); N(getPiaVersion); N(getPiaRevision); N(getPiaInstance);
  N(getPiaPlatformId); N(getPiaPlatformGroup);
  N(getqvbMajor); N(getqvbMinor); N(getEfsVersion); N(getEfsStartAddr); N(getEfsEndAddr);
  N(getVLNImageBKCVersionNumber);
  T(getBootAreaDibCookie); T(getBootAreaDibVersion); T(getBootAreaDibStructSize);
  T(getBootAreaDibPlatformName); T(getBootAreaDibAcronym); T(getBootAreaDibPrimaryAddr);
  T(getBootAreaDibSecondaryAddr); T(getBootAreaDibFlashType); T(getBootAreaDibReserved_1);
  T(getBootAreaDibBootStart); T(getBootAreaDibBootEnd); T(getBootAreaDibReserved_2);
  T(getBootAreaDibMajorVersion); T(getBootAreaDibMinorVersion); T(getBootAreaDibDate);
  T(getBootAreaDibTime); T(getBootAreaDibReserved_3); T(getBootAreaDibCheckSum);
  T(getOpcodeAreaDibCookie); T(getOpcodeAreaDibVersion); T(getOpcodeAreaDibStructSize);
  T(getOpcodeAreaDibReserved_1); T(getOpcodeAreaDibOpStart); T(getOpcodeAreaDibOpEnd);
  T(getOpcodeAreaDibOpRun); T(getOpcodeAreaDibReserved_2); T(getOpcodeAreaDibMajorVersion);
  T(getOpcodeAreaDibMinorVersion); T(getOpcodeAreaDibDate); T(getOpcodeAreaDibTime);
  T(getOpcodeAreaDibReserved_3); T(getOpcodeAreaDibCheckSum);
  T(getPiaAreaDibCookie); T(getPiaAreaDibVersion); T(getPiaAreaDibStructSize);
  T(getPiaAreaDibRevision); T(getPiaAreaDibInstanceVersion); T(getPiaAreaDibDate);
  T(getPiaAreaDibCId); T(getPiaAreaDibReserved1); T(getPiaAreaDibPlatformID);
  T(getPiaAreaDibPlatformGroup); T(getPiaAreaDibChecksum); T(getPiaAreaDibHeaderChecksum);
  T(getPiaAreaDibStartAddress); T(getPiaAreaDibEndAddress); T(getPiaArea23DibBiosId);
  T(getPiaArea3DibNoOfArea); T(getPiaArea3DibPad2); T(getPiaArea12DibDeviceCfgAreaOffset);
  T(getPiaArea12DibDeviceCfgAreaSize); T(getPiaArea12DibSignalConfigAreaOffset);
  T(getPiaArea12DibSignalConfigAreaSize); T(getPiaArea12DibSensorConfigAreaOffset);
  T(getPiaArea12DibSensorConfigAreaSize); T(getPiaArea12DibFaultIndicationOffset);
  T(getPiaArea12DibFaultIndicationSize); T(getPiaArea12DibAttnMgrTableOffset);
  T(getPiaArea12DibAttnMgrTableSize); T(getPiaArea12DibFeatureCfgAreaOffset);
  T(getPiaArea12DibFeatureCfgAreaSize); T(getPiaArea12DibBMCMsgAreaOffset);
  T(getPiaArea12DibBMCMsgAreaSize); T(getPiaArea12DibBIOSMsgAreaOffset);
  T(getPiaArea12DibBIOSMsgAreaSize);
  T(getQvbAreaDibCookie); T(getQvbAreaDibVersion); T(getQvbAreaDibStructSize);
  T(getQvbAreaDibReserved_1); T(getQvbAreaDibAcronym); T(getQvbAreaDibQvb3Start);
  T(getQvbAreaDibQvb3End); T(getQvbAreaDibContentVersion); T(getQvbAreaDibPrimaryAddr);
  T(getQvbAreaDibMajorVersion); T(getQvbAreaDibMinorVersion); T(getQvbAreaDibDate);
  T(getQvbAreaDibTime); T(getQvbAreaDibPlatformName); T(getQvbAreaDibCheckSum);
  T(getVLNImageBKCVersion);
#undef N
#undef T
  // One signed-image version line is added per tag, in the order of this list.
  for (uint32_t tag : {ib::kTagBoot, ib::kTagOpCode, ib::kTagSdr, ib::kTagWeb, ib::kTagOemWeb}) {
    line("getSignedImageInfoV4Version", p.getSignedImageInfoV4Version(tag));
  }
  return s;
}

// A piece read back: size bytes at address, from the controller's flash or, for a read that
// answers garbage, from another flash at the same address.
struct Read {
  // The first flash address the piece covers.
  uint64_t address;
  size_t size;
  // When set, Compare fills the piece from the case's other flash instead of the controller's
  // flash.
  bool garbage = false;
};

struct Case {
  const char* name;
  std::string flash;      // the controller's flash, as the image builder describes it
  std::vector<Read> reads;  // in the order they are made
  // Compare replaces 0 with the end of the highest read: reads {0, 92} and {0x10000, 76} give
  // 0x1004C.
  uint64_t extent = 0;      // 0: the end of the highest read
  // The default is a 256-byte flash described as filled from address 0.
  std::string other = "size bytes=0x100\nfill at=0 bytes=0x100";  // what garbage reads answer
};

// Builds two parsers from the same reads and requires their descriptions to match. One parser gets
// a whole 0xFF image with the pieces written in; the other gets the pieces themselves. m_loaded
// keeps whether the whole-image model loaded, so the random sweep can count loads.
class FlashPieces : public ImageTest::ImageFixture {
 protected:
  // Both models of the case's reads: the whole image, then the pieces.
  void Compare(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& other,
               const std::vector<Read>& reads, uint64_t extent) {
    // Holds one byte vector per read, in the same order as reads.
    std::vector<std::vector<uint8_t>> bytes;
    for (const Read& r : reads) {
      const std::vector<uint8_t>& from = r.garbage ? other : flash;
      // Bytes that the source flash does not reach stay 0xFF, as erased flash reads.
      std::vector<uint8_t> b(r.size, 0xFF);
      for (size_t i = 0; i < r.size; ++i) {
        // Garbage reads cycle through the other flash.
        const uint64_t at = r.garbage ? (r.address + i) % from.size() : r.address + i;
        if (at < from.size()) b[i] = from[at];
      }
      bytes.push_back(std::move(b));
    }
    if (extent == 0) {
      for (const Read& r : reads) extent = std::max<uint64_t>(extent, r.address + r.size);
    }
    Compare(reads, bytes, extent);
  }
  void Compare(const std::vector<Read>& reads, const std::vector<std::vector<uint8_t>>& bytes,
               uint64_t extent) {
    // The whole image starts as extent bytes of 0xFF.
    std::vector<uint8_t> whole(extent, 0xFF);
    std::vector<FlashPiece> pieces;
    for (size_t i = 0; i < reads.size(); ++i) {
      // Bytes past the extent are kept out of the whole image but stay in the piece, so the pieces
      // model must ignore them in the same way. Where reads overlap, the later read's bytes
      // remain, in the order the pieces are handed over.
      for (size_t j = 0; j < bytes[i].size() && reads[i].address + j < extent; ++j) {
        whole[reads[i].address + j] = bytes[i][j];
      }
      pieces.push_back({reads[i].address, bytes[i]});
    }
    QuorlHexFileParser old;
    // The whole image is loaded as binary under the same file name, so getFileName agrees between
    // the two models.
    old.InitFromBytes(std::move(whole), "System.bin", true);
    QuorlHexFileParser fromPieces;
    fromPieces.InitFromFlashPieces(pieces, extent, "System.bin");
    // Describe always emits the same number of lines, so indexing got by want's size stays in
    // range.
    const std::vector<std::string> got = Describe(fromPieces), want = Describe(old);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]);
    // The pieces model is required to expose no raw image buffer.
    EXPECT_EQ(fromPieces.getRawHexDataVector(), nullptr);
    m_loaded = old.isHexFileLoaded();
  }
  bool m_loaded = false;
};

// A 256 KiB flash with a Boot, op code, PIA variant 2 and EFS DIB, each at the start of its area.
const std::string kBmc =
    "size bytes=0x40000\n"
    "boot at=0 end=0xFFFF major=2 minor=3 platform=PLATFORM-NAME-16 secondary=0x22\n"
    "opcode at=0x10000 start=0x10000 end=0x2FFFF major=4 minor=5 build=0x1234 run=0x10100\n"
    "pia at=0x30000 variant=2 start=0x30000 end=0x37FFF revision=3 instance=4 platformid=0x51 group=7"
    " biosid=QBIOS.86B values=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16 cid=0xA1,0xB2,0xC3\n"
    "efs at=0x38000 start=0x38000 end=0x3FFFF major=6 minor=7 content=v1.2.3\n";
// Reads of 92, 76, 100 and 112 bytes at kBmc's four DIB addresses, one per area.
const std::vector<Read> kBmcReads = {{0, 92}, {0x10000, 76}, {0x30000, 100}, {0x38000, 112}};

// What an update and the DIB query read: each area's DIB where the image puts it.
TEST_F(FlashPieces, SameModelAsTheWholeImage) {
  // The address 112 bytes below the largest flash's end, where the EFS DIB and the last read are
  // placed in the largest-flash case.
  const std::string top = Hex(kLargestFlash - 112);
  // "no_reads" passes an explicit extent of 0x40000, so its whole image is all 0xFF. "nothing"
  // leaves the extent at 0, so both models see an empty flash.
  const Case cases[] = {
      {"all_areas", kBmc, kBmcReads},
      {"boot_only", kBmc, {{0, 92}}},
      {"pia_variant_1_read_whole", "size bytes=0x40000\nboot at=0 end=0xFFFF\n"
       "pia at=0x30000 variant=1 start=0x30000 end=0x37FFF values=9,8,7\nfill at=0x30054 bytes=16",
       {{0, 92}, {0x30000, 100}}},
      {"pia_variant_3", "size bytes=0x40000\nboot at=0 end=0xFFFF\n"
       "pia at=0x30000 variant=3 start=0x30000 end=0x37FFF areas=5", {{0, 92}, {0x30000, 100}}},
      {"areas_absent", "size bytes=0x40000\nboot at=0 end=0xFFFF", kBmcReads},
      {"no_boot", "size bytes=0x40000\nopcode at=0x10000 start=0x10000 end=0x2FFFF", kBmcReads},
      {"boot_primary_zero", kBmc + "boot at=0 end=0xFFFF primary=0", kBmcReads},
      {"boot_checksum_bad", kBmc + "boot at=0 end=0xFFFF sum=1", kBmcReads},
      {"boot_end_passes_the_opcode", kBmc + "boot at=0 end=0x2FFFF", kBmcReads},
      {"version_5_ends", "size bytes=0x40000\nboot at=0 version=5 end=0x10000\n"
       "opcode at=0x10000 version=5 start=0x10000 end=0x30000", {{0, 92}, {0x10000, 76}}},
      {"dib_at_the_largest_flash_end", "size bytes=" + Hex(kLargestFlash) +
       "\nboot at=0 end=0xFFFF\nefs at=" + top + " start=0xFF0000 end=0xFFFFFF",
       {{0, 92}, {kLargestFlash - 112, 112}}},
      {"area_past_the_extent", "size bytes=0x40000\nboot at=0 end=0xFFFF\n"
       "opcode at=0x10000 start=0x10000 end=0x1FFFFF", {{0, 92}, {0x10000, 76}}},
      {"area_ends_at_the_extent", "size bytes=0x40000\nboot at=0 end=0xFFFF\n"
       "opcode at=0x10000 start=0x10000 end=0x1FFFF", {{0, 92}, {0x10000, 76}}, 0x20000},
      {"garbage_reads", kBmc, {{0, 92}, {0x10000, 76, true}, {0x30000, 100, true}, {0x38000, 112}}},
      {"garbage_boot", kBmc, {{0, 92, true}, {0x10000, 76}}},
      {"garbage_holding_cookies", kBmc, {{0, 92}, {0x10000, 76, true}, {0x30000, 100}}, 0,
       // Cookies whose blocks run past the piece into erased bytes, one cut by the piece's end,
       // and stars at its edges.
       "size bytes=0x20000\nbytes at=0x10000 data=0x2A\n"
       "bytes at=0x10008 data=0x2A,0x4F,0x70,0x43,0x6F,0x64,0x65,0x49,0x6E,0x66,0x6F,0x2A\n"
       "bytes at=0x10030 data=0x2A,0x45,0x46,0x53,0x5F,0x49,0x6D,0x61,0x67,0x65,0x2A\n"
       "bytes at=0x10046 data=0x2A,0x50,0x6C,0x74,0x66\nbytes at=0x1004B data=0x2A"},
      {"overlapping_reads", kBmc, {{0, 92}, {0x10000, 76}, {0, 76, true}, {0x30000, 100}}},
      {"adjacent_reads_hold_one_dib", kBmc, {{0, 40}, {40, 52}, {0x38000, 50}, {0x38032, 62}}},
      {"signed_version_4", "size bytes=0x30000\nsigned version=4 entries=op:0a.0b.345,boot:01.02.3"
       "\nvln at=0x2F000 major=0x21 minor=3 build=0x42",
       {{0, 92}, {20, 200}, {0x2F000, 800}}},
      {"signed_version_1", "size bytes=0x1000\nsigned version=1 primary=0x22 bootmajor=0x11 opmajor=3",
       {{0, 92}}},
      {"signed_version_5", "size bytes=0x1000\nsigned version=5 opmajor=4 build=0x120034", {{0, 92}}},
      {"garbage_signed_header_at_zero", "size bytes=0x2000\nboot at=0x1000 end=0x1FFF",
       {{0, 92, true}, {0x1000, 92}}, 0, "size bytes=0x1000\nsigned version=3"},
      {"no_reads", kBmc, {}, 0x40000},
      {"nothing", kBmc, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's Bytes turns each description into the flash bytes it describes.
    Compare(Bytes(c.flash), Bytes(c.other), c.reads, c.extent);
  }
}

// Pieces of every size at every kind of place, over flashes with DIBs, stars and noise: the
// model is the whole image's whatever the pieces hold.
TEST_F(FlashPieces, AnyPiecesGiveTheWholeImagesModel) {
  // The fixed seed makes every run sweep the same 300 flashes, so a failing round repeats.
  std::mt19937 random(24);
  // Returns a value from 0 to below - 1, so below must not be zero.
  auto pick = [&random](uint32_t below) { return static_cast<uint32_t>(random() % below); };
  int loaded = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // The size runs from 0x200 to 0x41FF, so size - 112 below stays positive.
    const uint32_t size = 0x200 + pick(0x4000);
    std::string flash = "size bytes=" + Hex(size) + "\nfill at=0 bytes=" + Hex(size) +
                        " seed=" + Hex(1 + pick(1000)) + "\n";
    static const char* const kBlocks[] = {"boot", "opcode", "pia variant=1", "pia variant=2",
                                          "pia variant=3", "efs"};
    std::vector<uint32_t> blocks;
    for (int i = 0, n = 1 + pick(5); i < n; ++i) {
      // at is at most size - 113, so a 112-byte DIB starting there always fits inside the flash.
      const uint32_t at = pick(size - 112);
      blocks.push_back(at);
      // Mostly a Boot DIB first: without one no model loads.
      const char* kind = i == 0 && pick(4) != 0 ? "boot" : kBlocks[pick(6)];
      // The area's end may run past the flash, so some areas are truncated. One block in four gets
      // sum=1, which spoils its checksum.
      flash += std::string(kind) + " at=" + Hex(at) + " start=" + Hex(at) +
               " end=" + Hex(at + pick(size)) + (pick(4) == 0 ? " sum=1" : "") + "\n";
    }
    const std::vector<uint8_t> bytes = Bytes(flash);
    std::vector<Read> reads;
    std::vector<std::vector<uint8_t>> pieces;
    // The first block read whole, as a read-back reads the Boot DIB; most other reads near a
    // block, the rest anywhere.
    reads.push_back({blocks[0], 92 + pick(21)});
    // The first read is 92 to 112 bytes long from blocks[0], which is at most size - 113, so it
    // always ends inside the flash bytes.
    pieces.emplace_back(bytes.begin() + blocks[0], bytes.begin() + blocks[0] + reads[0].size);
    // Adds up to five more reads.
    for (int i = 0, n = pick(6); i < n; ++i) {
      const bool near = pick(3) != 0;
      const uint32_t block = blocks[pick(static_cast<uint32_t>(blocks.size()))];
      // A near read starts up to 7 bytes before a block; std::min clamps the start at 0 for a
      // block at the flash's start.
      const uint32_t at = near ? block - std::min(block, pick(8)) : pick(size);
      // The length is at least 1 and at most size - at, so a piece never passes the flash's end.
      const uint32_t length = 1 + pick(std::min<uint32_t>(size - at, near ? 130 : 300));
      reads.push_back({at, length});
      pieces.emplace_back(bytes.begin() + at, bytes.begin() + at + length);
      // One extra piece in three gets a byte changed to '*', so the pieces differ from the flash.
      // Both models are still built from the pieces, so they must still agree.
      if (pick(3) == 0) pieces.back()[pick(length)] = '*';
    }
    // The extent is either the flash size or the size cut by up to half, so some pieces run past
    // the extent.
    Compare(reads, pieces, pick(2) ? size : size - pick(size / 2));
    // Stops at the first failing round rather than repeating failures for the rounds after it.
    if (HasFailure()) break;
    loaded += m_loaded;
  }
  // The sweep must reach loaded models, not only refusals.
  EXPECT_GT(loaded, 100);
}

// Where pieces overlap the later holds; erased bytes lie between them and none past the extent.
TEST(ErasedFlash, ReadsPiecesOverErasedBytes) {
  const std::vector<uint8_t> a = {'*', 1, 2, 3, 4, 5}, b = {9, '*', 8}, c = {7, 7, 7, 7};
  const FlashPiece pieces[] = {{10, a}, {13, b}, {30, c}, {200, c}};
  // With an extent of 33, the piece at 200 lies wholly outside the flash and c at 30 keeps only 3
  // bytes.
  ErasedFlash flash(pieces, 33);
  EXPECT_EQ(flash.size(), 33u);
  std::vector<uint8_t> out(25);
  // Covers addresses 8 to 32. Addresses 8 and 9 are erased, a fills 10 to 12, and b replaces a's
  // bytes 3, 4 and 5 at 13 to 15. Addresses 16 to 29 are erased, and c gives 30 to 32.
  flash.copy(8, out.size(), out.data());
  std::vector<uint8_t> want = {0xFF, 0xFF, '*', 1, 2, 9, '*', 8};
  want.resize(22, 0xFF);
  want.insert(want.end(), {7, 7, 7});
  EXPECT_EQ(out, want);
  // Element [1] is address 13, where b's 9 replaced a's 3.
  EXPECT_EQ(flash.at(12, 4)[1], 9);
  EXPECT_EQ(flash.find('*', 0, 33), 10u);
  // Searching from 11 skips a's star at 10 and finds b's star at 14.
  EXPECT_EQ(flash.find('*', 11, 33), 14u);
  EXPECT_EQ(flash.find('*', 15, 33), 33u);  // none: the end asked
  EXPECT_EQ(flash.find(7, 0, 33), 30u);
  // The 8 lies at 15, before the range, so the search finds nothing and returns the range's end,
  // 30.
  EXPECT_EQ(flash.find(8, 16, 30), 30u);
}

}  // namespace
