// The hex record reader: line syntax, the 80-byte line reads, the memory image and the records.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <ostream>
#include <thread>

#include "image_fixture.h"

using Module::QuorlHexFileParser_NS::QUORLHEXREC;
using ImageBuilder::HexRecord;
using ImageTest::ImageFixture;
using ImageTest::QuorlHexFileParser;
using Module::QuorlHexFileParser_NS::ImageArea;

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// The records of a small image holding only a Boot DIB at address 0, without the end record.
std::vector<std::string> BootLines() { return ImageFixture::HexLines("boot at=0 end=0x7FFF"); }

const std::string kEnd = ":00000001FF";

std::string Join(const std::vector<std::string>& lines, const std::string& eol, bool finalEol = true) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (finalEol || i + 1 < lines.size()) out += eol;
  }
  return out;
}

std::string WithChecksumByte(std::string line, const char* hex) {
  line.replace(line.size() - 2, 2, hex);
  return line;
}

struct LineCase {
  const char* name;
  std::vector<std::string> beforeEnd;
  std::vector<std::string> afterEnd;
  const char* eol;
  bool finalEol;
  bool loaded;
};

// gtest prints the case by its name rather than as a dump of the structure's bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class RecordSyntax : public ImageFixture, public ::testing::WithParamInterface<LineCase> {};

// The same text read from a file and from memory.
TEST_P(RecordSyntax, LoadsOrRejectsTheFile) {
  const LineCase& c = GetParam();
  std::vector<std::string> lines = BootLines();
  lines.insert(lines.end(), c.beforeEnd.begin(), c.beforeEnd.end());
  lines.push_back(kEnd);
  lines.insert(lines.end(), c.afterEnd.begin(), c.afterEnd.end());
  const std::string text = Join(lines, c.eol, c.finalEol);

  for (const bool keep : {false, true}) {
    m_keepRecords = keep;
    for (const bool fromFile : {true, false}) {
      SCOPED_TRACE(std::string(fromFile ? "file" : "bytes") + (keep ? ", record list kept" : ""));
      QuorlHexFileParser& parser = fromFile ? LoadFile(WriteFile("case.hex", text), false)
                                            : LoadBytes({text.begin(), text.end()}, false);
      EXPECT_FALSE(parser.isFileOpenError());
      EXPECT_EQ(parser.isHexFileLoaded(), c.loaded) << parser.getLoadDiagnostic();
      if (!c.loaded) {
        EXPECT_NE(parser.getLoadDiagnostic().find("Checksum is invalid for hex file."), std::string::npos)
            << parser.getLoadDiagnostic();
      }
    }
  }
}

const std::string kGood = HexRecord(0, 0x0080, {0xDE, 0xAD, 0xBE, 0xEF});
const std::string kRecord33 = HexRecord(0, 0x0080, Bytes(33));  // 77 characters
const std::string kRecord34 = HexRecord(0, 0x0080, Bytes(34));  // 79 characters

INSTANTIATE_TEST_SUITE_P(
    Lines, RecordSyntax,
    ::testing::Values(
        LineCase{"good", {kGood}, {}, "\n", true, true},
        LineCase{"lower_case_digits", {HexRecord(0, 0x0080, {0x0A, 0x0B}, true)}, {}, "\n", true, false},
        LineCase{"count_over_122", {":7B008000" + std::string(66, '0')}, {}, "\n", true, false},
        LineCase{"shorter_than_its_count", {":04008000DEAD" + HexRecord(0, 0x80, {0xDE, 0xAD}).substr(13)}, {}, "\n", true, false},
        LineCase{"bad_checksum", {WithChecksumByte(kGood, "00")}, {}, "\n", true, false},
        LineCase{"no_colon", {" " + kGood.substr(1)}, {}, "\n", true, false},
        LineCase{"33_data_bytes_fit", {kRecord33}, {}, "\n", true, true},
        LineCase{"79_characters_split_in_two", {kRecord34}, {}, "\n", true, false},
        LineCase{"79_characters_last_without_line_end", {}, {kRecord34}, "\n", false, true},
        LineCase{"blank_line", {""}, {}, "\n", true, false},
        LineCase{"blank_line_after_end", {}, {""}, "\n", true, false},
        LineCase{"bad_line_after_end", {}, {"garbage"}, "\n", true, false},
        LineCase{"good_line_after_end", {}, {kGood}, "\n", true, true},
        LineCase{"crlf_lines", {kGood}, {}, "\r\n", true, true},
        LineCase{"crlf_33_data_bytes_fit", {kRecord33}, {}, "\r\n", true, true},
        LineCase{"crlf_79_characters_split", {kRecord34}, {}, "\r\n", true, false},
        LineCase{"cr_before_lf_only_once", {kGood + "\r"}, {}, "\r\n", true, true},
        LineCase{"nul_inside_record", {kGood.substr(0, 5) + std::string(1, '\0') + kGood.substr(6)}, {}, "\n", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

class HexReader : public ImageFixture {};

TEST_F(HexReader, EmptyFileAndMissingEndRecordAreInvalid) {
  for (const std::string& text : {std::string(), Join(BootLines(), "\n")}) {
    QuorlHexFileParser& parser = LoadFile(WriteFile("f.hex", text), false);
    EXPECT_FALSE(parser.isHexFileLoaded());
    EXPECT_FALSE(parser.isFileOpenError());
    EXPECT_FALSE(parser.getLoadDiagnostic().empty());
  }
}

TEST_F(HexReader, MissingFileAndEmptyNameAreOpenErrors) {
  for (const std::string name : {"", "/nonexistent/x.hex"}) {
    QuorlHexFileParser& parser = LoadFile(name, false);
    EXPECT_TRUE(parser.isFileOpenError());
    EXPECT_FALSE(parser.isHexFileLoaded());
  }
}

TEST_F(HexReader, MemoryImageEndsAtTheDataAndIsPresetToFF) {
  std::vector<std::string> lines = BootLines();
  lines.push_back(kGood);
  lines.push_back(kEnd);
  const std::string text = Join(lines, "\n");
  QuorlHexFileParser& parser = LoadFile(WriteFile("f.hex", text), false);
  ASSERT_TRUE(parser.isHexFileLoaded()) << parser.getLoadDiagnostic();
  // The Boot area runs past the text, so only the data sets the size.
  EXPECT_TRUE(parser.isAreaTruncated(ImageArea::kBoot));
  EXPECT_EQ(parser.getUsedLength(), 0x84u);
  EXPECT_EQ(parser.getRawHexDataVectorSize(), 0x84u);
  const uint8_t* image = parser.getRawHexDataVector();
  EXPECT_EQ(0, std::memcmp(image + 0x80, "\xDE\xAD\xBE\xEF", 4));
  EXPECT_EQ(image[0x7F], 0xFF);
  EXPECT_TRUE(std::all_of(image + 0x84, image + 0x84 + 64, [](uint8_t b) { return b == 0xFF; }));
}

// An area may end in erased bytes that no record carries: the image reaches the area's end, and
// everything no record gave, up to it and in the slack after it, reads 0xFF. Large enough, the
// image is a mapping touched only as far as the data goes; small, a heap block.
TEST_F(HexReader, ImageReachesTheEndOfAnAreaBeyondTheData) {
  struct Case {
    const char* name;
    uint32_t data;  // bytes of data from 0; the op code area starts there with only its DIB
    uint32_t opEnd;
  };
  const Case cases[] = {{"heap", 0x800, 0xFFF}, {"mapped", 0x100000, 0x2BFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char description[512];
    std::snprintf(description, sizeof description,
                  "size bytes=0x%X\nfill at=0 bytes=0x%X seed=3\nboot at=0 end=0x%X\n"
                  "opcode at=0x%X start=0x%X end=0x%X\n",
                  c.opEnd + 1, c.data, c.data - 1, c.data, c.data, c.opEnd);
    ImageBuilder::HexOptions options;
    options.skipBlank = true;
    const std::string text = HexText(description, options);
    ASSERT_GT(text.size(), c.opEnd);
    const std::vector<uint8_t> want = Bytes(description);
    for (const bool keep : {false, true}) {
      SCOPED_TRACE(keep ? "record list kept" : "no record list");
      m_keepRecords = keep;
      QuorlHexFileParser& parser = LoadFile(WriteFile("gap.hex", text), false);
      ASSERT_TRUE(parser.isHexFileLoaded()) << parser.getLoadDiagnostic();
      EXPECT_FALSE(parser.isAreaTruncated(ImageArea::kOpCode));
      EXPECT_LT(parser.getUsedLength(), c.opEnd);
      ASSERT_EQ(parser.getRawHexDataVectorSize(), uint64_t{c.opEnd} + 1);
      const uint8_t* image = parser.getRawHexDataVector();
      ASSERT_GE(want.size(), uint64_t{c.opEnd} + 1);
      EXPECT_EQ(0, std::memcmp(image, want.data(), c.opEnd + 1));
      EXPECT_TRUE(std::all_of(image + c.opEnd + 1, image + c.opEnd + 1 + 64,
                              [](uint8_t b) { return b == 0xFF; }));
    }
  }
}

// Records in any order, over gaps and over each other: with and without the record list the
// reader must build the same image, byte for byte.
TEST_F(HexReader, SameImageWithAndWithoutTheRecordList) {
  std::vector<std::string> lines = BootLines();  // the Boot DIB at 0x00-0x5B
  lines.push_back(HexRecord(0, 0x0100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
  lines.push_back(HexRecord(0, 0x00A0, {0x21, 0x22}));                // behind the highest data
  lines.push_back(HexRecord(0, 0x0102, {0x99, 0x98, 0x97}));          // over the first
  lines.push_back(HexRecord(0, 0x010F, {0x55, 0x56, 0x57, 0x58}));    // over its end and past it
  lines.push_back(HexRecord(0, 0x0060, ::Bytes(33, 0x40)));
  lines.push_back(kEnd);
  const std::string text = Join(lines, "\n");
  ASSERT_GT(text.size(), 0x113u);  // every record lies inside the text's size and is stored
  std::vector<uint8_t> images[2];
  for (const bool keep : {false, true}) {
    m_keepRecords = keep;
    QuorlHexFileParser& parser = LoadFile(WriteFile("f.hex", text), false);
    ASSERT_TRUE(parser.isHexFileLoaded()) << parser.getLoadDiagnostic();
    ASSERT_EQ(parser.getRawHexDataVectorSize(), 0x113u);
    const uint8_t* image = parser.getRawHexDataVector();
    images[keep].assign(image, image + parser.getRawHexDataVectorSize() + 64);
  }
  EXPECT_EQ(images[0], images[1]);
  const std::vector<uint8_t> at100 = {1, 2, 0x99, 0x98, 0x97, 6};
  EXPECT_EQ(std::vector<uint8_t>(images[0].begin() + 0x100, images[0].begin() + 0x106), at100);
  EXPECT_EQ(images[0][0x10E], 15);
  EXPECT_EQ(images[0][0x112], 0x58);
  EXPECT_EQ(images[0][0x080], 0x60);
  EXPECT_EQ(images[0][0x0A2], 0xFF);
  EXPECT_EQ(images[0][0x09F], 0xFF);
  EXPECT_EQ(images[0][0x0A1], 0x22);
}

TEST_F(HexReader, FindingsAreFlaggedAndRecordsKeptInOrder) {
  m_keepRecords = true;
  const std::vector<std::string> lines = {
      HexRecord(0, 0x0100, {0x11, 0x22, 0x33}),   // data before any extended linear address
      HexRecord(3, 0x0000, {0, 0, 0, 0}),         // start segment
      HexRecord(4, 0x0000, {0x00, 0x00}),
      HexRecord(5, 0x0000, {0, 0, 1, 0}),         // start linear
      HexRecord(7, 0x0120, {0xAA, 0xBB}),         // unknown type: listed, not stored
      HexRecord(0, 0x7000, {0x44}),               // beyond the file's size: dropped
  };
  std::vector<std::string> all = BootLines();
  all.erase(all.begin());  // the builder's leading extended linear address record
  all.insert(all.end(), lines.begin(), lines.end());
  all.push_back(kEnd);
  QuorlHexFileParser& parser = LoadFile(WriteFile("f.hex", Join(all, "\n")), false);
  ASSERT_TRUE(parser.isHexFileLoaded()) << parser.getLoadDiagnostic();
  EXPECT_TRUE(parser.isDataBeforeExtendedLinearAddress());
  EXPECT_TRUE(parser.isStartSegmentRecordSeen());
  EXPECT_TRUE(parser.isStartLinearRecordSeen());
  EXPECT_TRUE(parser.isUnknownRecordTypeSeen());

  const uint8_t* image = parser.getRawHexDataVector();
  EXPECT_EQ(image[0x100], 0x11);
  EXPECT_EQ(image[0x120], 0xFF);
  const auto list = parser.getHexRecordList();
  ASSERT_EQ(list.size(), BootLines().size() - 1 + lines.size());
  const QUORLHEXREC& unknown = list[list.size() - 2];
  EXPECT_EQ(unknown.type, 7);
  EXPECT_EQ(unknown.offset, 0x0120);
  EXPECT_EQ(unknown.count, 2);
  EXPECT_EQ(unknown.data[0], 0xAA);
  EXPECT_EQ(unknown.data[1], 0xBB);
  const QUORLHEXREC& dropped = list.back();
  EXPECT_EQ(dropped.offset, 0x7000);
  EXPECT_EQ(dropped.data[0], 0x44);
  EXPECT_EQ(dropped.data[1], 0x00);  // the pad after an odd count
  EXPECT_EQ(dropped.checksum, static_cast<uint8_t>(-(1 + 0x70 + 0x00 + 0 + 0x44)));
}

TEST_F(HexReader, SecondExtendedAddressReplacesTheBase) {
  std::vector<std::string> lines = BootLines();
  lines.push_back(HexRecord(4, 0, {0x00, 0x01}));
  lines.push_back(HexRecord(2, 0, {0x00, 0x08}));  // segment base 0x80
  lines.push_back(HexRecord(0, 0x0010, {0x5A}));
  lines.push_back(kEnd);
  QuorlHexFileParser& parser = LoadFile(WriteFile("f.hex", Join(lines, "\n")), false);
  ASSERT_TRUE(parser.isHexFileLoaded()) << parser.getLoadDiagnostic();
  EXPECT_EQ(parser.getRawHexDataVector()[0x90], 0x5A);
  EXPECT_FALSE(parser.isDataBeforeExtendedLinearAddress());
}

// Records that overwrite earlier ones still read back with their own data, in file order.
TEST_F(HexReader, RecordListSurvivesOverlappingRecords) {
  m_keepRecords = true;
  std::vector<std::string> lines = BootLines();
  const size_t first = lines.size();
  lines.push_back(HexRecord(0, 0x0080, {1, 2, 3, 4}));
  lines.push_back(HexRecord(0, 0x0090, {5, 6}));
  lines.push_back(HexRecord(0, 0x0082, {9, 9, 9}));  // overwrites part of the first
  lines.push_back(HexRecord(0, 0x00A0, {7}));
  lines.push_back(kEnd);
  QuorlHexFileParser& parser = LoadFile(WriteFile("f.hex", Join(lines, "\n")), false);
  ASSERT_TRUE(parser.isHexFileLoaded()) << parser.getLoadDiagnostic();
  const auto list = parser.getHexRecordList();
  ASSERT_EQ(list.size(), first + 4);
  const std::vector<std::vector<uint8_t>> want = {{1, 2, 3, 4}, {5, 6}, {9, 9, 9}, {7}};
  for (size_t i = 0; i < want.size(); ++i) {
    const QUORLHEXREC& r = list[first + i];
    ASSERT_EQ(r.count, want[i].size());
    EXPECT_EQ(0, std::memcmp(r.data, want[i].data(), r.count)) << "record " << i;
  }
  // The Boot DIB records, read back from the image, match the image bytes.
  EXPECT_EQ(0, std::memcmp(list[1].data, parser.getRawHexDataVector(), 16));
  EXPECT_EQ(parser.getRawHexDataVector()[0x82], 9);
}

TEST_F(HexReader, VerifyChecksumTestsLowByteOfWordSum) {
  QuorlHexFileParser parser;
  const uint16_t good[] = {0x1234, 0x00CC};  // sum 0x1300
  const uint16_t bad[] = {0x1234, 0x00CD};
  EXPECT_TRUE(parser.verifyChecksum(good, 4));
  EXPECT_FALSE(parser.verifyChecksum(bad, 4));
}

// Walks the record list as the area verification of an update does and checks every stored data
// record against the memory image at the address the reader put it.
void ExpectListAgreesWithImage(const QuorlHexFileParser& parser) {
  const uint8_t* image = parser.getRawHexDataVector();
  uint32_t base = 0;
  size_t checked = 0;
  parser.forEachHexRecord([&](const QUORLHEXREC& r) {
    if (r.type == 2) base = ((uint32_t{r.data[0]} << 8) + r.data[1]) << 4;
    if (r.type == 4) base = ((uint32_t{r.data[0]} << 8) + r.data[1]) << 16;
    const uint64_t at = uint64_t{base} + r.offset;
    if (r.type == 0 && at + r.count <= parser.getRawHexDataVectorSize()) {
      EXPECT_EQ(0, std::memcmp(r.data, image + at, r.count)) << "record at 0x" << std::hex << at;
      ++checked;
    }
    return true;
  });
  EXPECT_GT(checked, 0u);
}

TEST_F(HexReader, RecordListAgreesWithTheImageAcrossBaseRecords) {
  m_keepRecords = true;
  std::vector<std::string> lines = BootLines();
  lines.push_back(HexRecord(4, 0, {0x00, 0x00}));
  lines.push_back(HexRecord(2, 0, {0x00, 0x10}));  // segment base 0x100
  lines.push_back(HexRecord(0, 0x0010, {0x55, 0xAA}));
  lines.push_back(kEnd);
  QuorlHexFileParser& parser = LoadFile(WriteFile("f.hex", Join(lines, "\n")), false);
  ASSERT_TRUE(parser.isHexFileLoaded()) << parser.getLoadDiagnostic();
  EXPECT_EQ(parser.getRawHexDataVector()[0x110], 0x55);
  ExpectListAgreesWithImage(parser);
}

// An address record that does not carry exactly two bytes names no base: the reader would take
// one from the previous record's bytes and the record list would give back other bytes than the
// file holds.
TEST_F(HexReader, AddressRecordWithoutTwoBytesIsABadRecord) {
  struct Case {
    const char* name;
    std::string record;
  };
  const Case cases[] = {
      {"linear_count_0", ":00000004FC"},
      {"segment_count_0", ":00000002FE"},
      {"linear_count_1", HexRecord(4, 0, {0x01})},
      {"linear_count_3", HexRecord(4, 0, {0x00, 0x00, 0x01})},
      {"segment_count_4", HexRecord(2, 0, {0x00, 0x10, 0x00, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = BootLines();
    lines.push_back(":020000040001F9");
    lines.push_back(c.record);
    lines.push_back(":0200000055AAFF");
    lines.push_back(kEnd);
    const size_t badLine = lines.size() - 2;
    QuorlHexFileParser& parser = LoadFile(WriteFile("f.hex", Join(lines, "\n")), false);
    EXPECT_FALSE(parser.isHexFileLoaded());
    EXPECT_FALSE(parser.isFileOpenError());
    EXPECT_NE(parser.getLoadDiagnostic().find("line " + std::to_string(badLine) + ": "), std::string::npos)
        << parser.getLoadDiagnostic();
  }
}

// Lines that hold 16 data bytes, the bulk of a real file, are read a faster way than the rest.
// Each kind of line that looks like one must come out as the per-record way reads it (the record
// list takes that way): loaded or not, the same diagnostic, findings and image.
TEST_F(HexReader, SixteenByteLinesReadAsAnyOtherLine) {
  const std::string line16 = HexRecord(0, 0x0100, ::Bytes(16, 0x30));
  std::string notHex = line16;
  notHex[20] = 'G';
  std::string withNul = line16;
  withNul[30] = '\0';
  // Checksum FA as "FJ": "J" counts 19 by the digit rule, and FJ is no checksum of the line.
  std::vector<uint8_t> sumsToFA(16, 0);
  sumsToFA[15] = 0xF5;
  std::string letterInChecksum = HexRecord(0, 0x0100, sumsToFA);
  letterInChecksum.back() = 'J';
  const std::string kChecksum = "Checksum is invalid for hex file.";
  const struct {
    const char* name;
    std::vector<std::string> lines;  // put in as lines 4 on, between 16-byte lines
    const char* why;                 // the diagnostic after "line 4: ", nullptr when loaded
  } cases[] = {
      {"good_ahead_of_the_rest", {line16}, nullptr},
      {"crlf", {line16 + "\r"}, nullptr},
      {"characters_after_the_checksum", {line16 + "XY"}, nullptr},
      {"seventeen_bytes", {HexRecord(0, 0x0100, ::Bytes(17))}, nullptr},
      {"unknown_type", {HexRecord(6, 0x0100, ::Bytes(16))}, nullptr},
      {"beyond_the_image", {HexRecord(4, 0, {0x00, 0x10}), line16, HexRecord(4, 0, {0x00, 0x00})}, nullptr},
      {"bad_checksum", {WithChecksumByte(line16, "00")}, kChecksum.c_str()},
      {"lower_case", {HexRecord(0, 0x0100, ::Bytes(16, 0xA0), true)}, kChecksum.c_str()},
      {"not_hex_in_the_data", {notHex}, kChecksum.c_str()},
      {"nul_in_the_data", {withNul}, kChecksum.c_str()},
      {"letter_past_f_in_the_checksum", {letterInChecksum}, kChecksum.c_str()},
      {"shorter_than_its_count", {line16.substr(0, 25) + line16.substr(line16.size() - 2)}, kChecksum.c_str()},
      {"address_record_of_16", {HexRecord(4, 0, ::Bytes(16))}, "address record of type 4 with 16 data bytes instead of 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = BootLines();
    lines.insert(lines.begin() + 3, c.lines.begin(), c.lines.end());
    lines.push_back(kEnd);
    const std::string text = Join(lines, "\n");
    const std::string want = c.why ? std::string("line 4: ") + c.why : std::string();
    std::vector<uint8_t> listImage;
    for (const bool keep : {true, false}) {
      m_keepRecords = keep;
      for (const bool fromFile : {true, false}) {
        SCOPED_TRACE(std::string(fromFile ? "file" : "bytes") + (keep ? ", record list kept" : ""));
        QuorlHexFileParser& parser = fromFile ? LoadFile(WriteFile("f.hex", text), false)
                                              : LoadBytes({text.begin(), text.end()}, false);
        EXPECT_EQ(parser.isHexFileLoaded(), c.why == nullptr);
        EXPECT_EQ(parser.getLoadDiagnostic(), want);
        if (!parser.isHexFileLoaded()) continue;
        EXPECT_EQ(parser.isUnknownRecordTypeSeen(), std::string(c.name) == "unknown_type");
        const uint8_t* image = parser.getRawHexDataVector();
        const std::vector<uint8_t> got(image, image + parser.getRawHexDataVectorSize() + 64);
        if (keep && fromFile) listImage = got;
        EXPECT_EQ(got, listImage);
      }
    }
  }
}

// A file of many read blocks: its lines, read across the blocks' seams, give the described image,
// and a bad line deep in it is named by its number.
TEST_F(HexReader, LargeFileAcrossReadBlocks) {
  const std::string description = "fill at=0 bytes=0x60000 seed=0x1234\nboot at=0 end=0xFFFF";
  const std::vector<uint8_t> bytes = Bytes(description);
  for (const bool crlf : {false, true}) {
    const std::string text = HexText(description, {.crlf = crlf});
    ASSERT_GT(text.size(), size_t{1} << 20);  // several blocks
    // Line 20000, in neither the first nor the last block, with its checksum spoilt.
    const size_t eol = crlf ? 2 : 1;
    size_t at = 0;
    for (int i = 1; i < 20000; ++i) at = text.find('\n', at) + 1;
    const size_t checksum = text.find('\n', at) - eol - 1;
    std::string bad = text;
    bad[checksum] = bad[checksum] == '0' ? '1' : '0';
    for (const bool keep : {false, true}) {
      m_keepRecords = keep;
      SCOPED_TRACE(std::string(crlf ? "crlf" : "lf") + (keep ? ", record list kept" : ""));
      QuorlHexFileParser& parser = LoadFile(WriteFile("big.hex", text), false);
      ASSERT_TRUE(parser.isHexFileLoaded()) << parser.getLoadDiagnostic();
      ASSERT_EQ(parser.getRawHexDataVectorSize(), bytes.size());
      EXPECT_EQ(0, std::memcmp(parser.getRawHexDataVector(), bytes.data(), bytes.size()));
      QuorlHexFileParser& spoilt = LoadFile(WriteFile("bad.hex", bad), false);
      EXPECT_FALSE(spoilt.isHexFileLoaded());
      EXPECT_EQ(spoilt.getLoadDiagnostic(), "line 20000: Checksum is invalid for hex file.");
    }
  }
}

// A FIFO, a folder or a device named as the image is refused at once as a file that cannot be
// opened; opening a FIFO with no writer would otherwise wait for ever.
TEST_F(HexReader, NonRegularFilesAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo("fifo.hex", 0600), 0);
  ASSERT_EQ(::mkdir("folder.hex", 0700), 0);
  for (const char* name : {"fifo.hex", "folder.hex", "/dev/null"}) {
    for (const bool binary : {false, true}) {
      SCOPED_TRACE(std::string(name) + (binary ? " as binary" : " as hex"));
      auto parser = std::make_shared<QuorlHexFileParser>();
      std::promise<void> done;
      std::future<void> finished = done.get_future();
      std::thread load([parser, name, binary, &done] {
        parser->Init(name, binary);
        done.set_value();
      });
      if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "Init blocked";
        // Release the waiting open with a writer that goes at once.
        ::close(::open(name, O_WRONLY | O_NONBLOCK));
      }
      load.join();
      EXPECT_TRUE(parser->isFileOpenError());
      EXPECT_FALSE(parser->isHexFileLoaded());
      EXPECT_NE(parser->getLoadDiagnostic().find("not a regular file"), std::string::npos)
          << parser->getLoadDiagnostic();
    }
  }
}

// An image file larger than any controller's flash (16 MiB; 64 MiB of hex text) is refused by
// its size, before it is read into memory; one of exactly that size still loads.
TEST_F(HexReader, FilesLargerThanAnyFlashAreRefusedUnread) {
  const struct {
    const char* name;
    bool binary;
    off_t size;
    bool loaded;
  } cases[] = {
      {"flash.bin", true, off_t{16} << 20, true},
      {"over.bin", true, (off_t{16} << 20) + 1, false},
      {"over.hex", false, (off_t{64} << 20) + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid image, its tail sparse.
    if (c.binary) {
      WriteBin(c.name, "boot at=0 end=0x7FFF");
    } else {
      WriteHex(c.name, "boot at=0 end=0x7FFF");
    }
    ASSERT_EQ(::truncate(c.name, c.size), 0);
    QuorlHexFileParser parser;
    parser.Init(c.name, c.binary);
    EXPECT_EQ(parser.isHexFileLoaded(), c.loaded) << parser.getLoadDiagnostic();
    if (!c.loaded) {
      EXPECT_NE(parser.getLoadDiagnostic().find("more than any controller's flash holds"), std::string::npos)
          << parser.getLoadDiagnostic();
    }
  }
}

}  // namespace
