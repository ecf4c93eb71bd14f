// The area search over a loaded image: DIB checksums, cookies, PIA variants, signed headers.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/logger.h"
#include "image_fixture.h"
#include "temp_folder.h"

using ImageTest::Form;
using ImageTest::QuorlHexFileParser;
namespace ib = ImageBuilder;

namespace {

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

class DibSearch : public ImageTest::ImageFixture {};

// Each case asks the builder for a boot DIB whose words add up to wordSum. 0x0000 and 0x1200 load
// while 0x0001 and 0x12FF do not, so the high byte is ignored and only a low byte of zero passes.
TEST_F(DibSearch, ChecksumCountsOnlyTheLowByteOfTheWordSum) {
  struct Case {
    uint16_t wordSum;
    bool loaded;
  };
  // The case tables in this file are fed to an image description language, and the fixture turns
  // each description into the chosen form before the model loads it.
  for (const Case c : {Case{0x0000, true}, Case{0x1200, true}, Case{0x0001, false}, Case{0x12FF, false}}) {
    const std::string image = "size bytes=0x1000\nboot at=0 end=0xFFF sum=" + Hex(c.wordSum);
    // std::hex makes a failing case print its word sum in hex, matching the table.
    EXPECT_EQ(Load(image).isHexFileLoaded(), c.loaded) << std::hex << c.wordSum;
  }
}

// The copy at 0 fails its checksum (sum=1), the copy at 0x100 is valid, and the copy at 0x400
// would report major 3. A major of 2 therefore shows that the search skips broken copies and stops
// at the first good one.
TEST_F(DibSearch, CorruptFirstCopyThenGoodOneAndFirstValidWins) {
  QuorlHexFileParser& p = Load(R"(
    size bytes=0x1000
    boot at=0x000 major=7 end=0xFFF sum=1
    boot at=0x100 major=2 end=0x1FF
    boot at=0x400 major=3 end=0xFFF   # a second valid copy is never looked at
  )");
  ASSERT_TRUE(p.isHexFileLoaded());
  EXPECT_EQ(p.getBootMajor(), 2);
}

// A boot DIB whose primary address is zero is not taken. With no boot area the OpCode area is also
// reported absent, the image counts as not loaded, and the PIA version keeps its all-ones value.
TEST_F(DibSearch, PrimaryAddrZeroLeavesNoBootArea) {
  QuorlHexFileParser& p = Load(R"(
    size bytes=0x2000
    boot at=0 end=0xFFF primary=0
    opcode at=0x1000 end=0x1FFF
  )");
  EXPECT_FALSE(p.isHexFileLoaded());
  EXPECT_FALSE(p.isBootAreaPresent());
  EXPECT_FALSE(p.isOpCodeAreaPresent());  // cleared with the Boot area missing
  EXPECT_EQ(p.getPiaVersion(), 0xFFFFFFFFu);
}

// Version 5 ends are one past the area, so end=0x7FFF reads back as 0x7FFE and end=0xA000 as
// 0x9FFF. The OpCode DIB sits at exactly 0x7FFF, the byte an inclusive end would have swallowed.
TEST_F(DibSearch, Version5EndAddressesAreExclusive) {
  // The OpCode DIB is found only because the search goes on at 0x7FFF.
  QuorlHexFileParser& p = Load(R"(
    size bytes=0xA000
    boot at=0 version=5 end=0x7FFF
    opcode at=0x7FFF version=5 start=0x7FFF end=0xA000
  )", Form::kHexFile);
  ASSERT_TRUE(p.isHexFileLoaded()) << p.getLoadDiagnostic();
  EXPECT_EQ(p.getBootEndAddr(), 0x7FFEu);
  EXPECT_EQ(p.getBootAreaDibBootEnd(), "0x00007FFE");
  ASSERT_TRUE(p.isOpCodeAreaPresent());
  EXPECT_EQ(p.getOpCodeEndAddr(), 0x9FFFu);
}

// The same description is built with each of the three known variants. Variant 1 has no BIOS ID,
// and only variant 3 reads the area count (5 gives "0x0005", and pad2 shows the same). In variant
// 3 the first and sixteenth values read 0x0000 instead of 0x0101 and 0xBEEF.
TEST_F(DibSearch, EachPiaVariant) {
  struct Case {
    int variant;
    const char* biosId;
    const char* noOfAreas;
    const char* firstValue;
    const char* startText;
  };
  for (const Case c : {Case{1, "", "0x0000", "0x0101", "0x00002000"},
                       Case{2, "QBIOS.86B.0042", "0x0000", "0x0101", "0x00002000"},
                       Case{3, "QBIOS.86B.0042", "0x0005", "0x0000", "0x00002000"}}) {
    QuorlHexFileParser& p = Load(
        "size bytes=0x3000\nboot at=0 end=0xFFF\n"
        "pia at=0x2000 variant=" + std::to_string(c.variant) +
        " revision=0x12 instance=0x34 biosid=QBIOS.86B.0042 start=0x2000 end=0x2FFF"
        " values=0x0101,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0xBEEF areas=5 cid=0xA1 platformid=0x51");
    ASSERT_TRUE(p.isPiaAreaPresent()) << c.variant;
    EXPECT_EQ(p.getPiaVersion(), static_cast<uint32_t>(c.variant));
    EXPECT_EQ(p.getPiaRevision(), 0x12);
    EXPECT_EQ(p.getPiaInstance(), 0x34);
    EXPECT_EQ(p.getPiaStartAddr(), 0x2000u);
    EXPECT_EQ(p.getPiaEndAddr(), 0x2FFFu);
    EXPECT_EQ(p.getPiaAreaDibVersion(), std::to_string(c.variant));
    EXPECT_EQ(p.getPiaArea23DibBiosId(), c.biosId);
    EXPECT_EQ(p.getPiaArea3DibNoOfArea(), c.noOfAreas);
    EXPECT_EQ(p.getPiaArea3DibPad2(), c.noOfAreas);
    EXPECT_EQ(p.getPiaArea12DibDeviceCfgAreaOffset(), c.firstValue);
    EXPECT_EQ(p.getPiaArea12DibBIOSMsgAreaSize(), c.variant == 3 ? "0x0000" : "0xBEEF");
    EXPECT_EQ(p.getPiaAreaDibStartAddress(), c.startText);
    // The single cid byte 0xA1 is shown as three bytes with two zero bytes, and platformid 0x51 is
    // padded to four digits.
    EXPECT_EQ(p.getPiaAreaDibCId(), "0xA1 0x00 0x00");
    EXPECT_EQ(p.getPiaAreaDibPlatformID(), "0x0051");
  }
}

// Variant 4 is outside 1..3. The image still loads on its boot area, but the PIA fields keep their
// not-found values: revision 0xFF and an empty cookie.
TEST_F(DibSearch, UnknownPiaVariantIsSkipped) {
  QuorlHexFileParser& p = Load("size bytes=0x3000\nboot at=0 end=0xFFF\npia at=0x2000 variant=4");
  ASSERT_TRUE(p.isHexFileLoaded());
  EXPECT_FALSE(p.isPiaAreaPresent());
  EXPECT_EQ(p.getPiaRevision(), 0xFF);
  EXPECT_EQ(p.getPiaAreaDibCookie(), "");
}

// The boot DIB here sets its acronym and addresses. The two address accessors print lowercase hex,
// unlike the uppercase FlashType text in the next test. getBootDevName is read as a NUL-terminated
// string, so "VSC" must be followed by a zero byte.
TEST_F(DibSearch, EfsAreaAndHscAndMeIdentity) {
  // The content version is cut at its 32-byte width.
  QuorlHexFileParser& p = Load("size bytes=0x4000\n"
                               "boot at=0 end=0xFFF acronym=VSC primary=0xC0 secondary=0xC2\n"
                               "efs at=0x3000 start=0x3000 end=0x3FFF major=0x0203 content=" +
                               std::string(40, 'c'));
  ASSERT_TRUE(p.isQvbAreaPresent());
  EXPECT_EQ(p.getqvbMajor(), 0x0203);
  EXPECT_EQ(p.getEfsEndAddr(), 0x3FFFu);
  EXPECT_EQ(p.getQvbAreaDibContentVersion(), std::string(32, 'c'));
  EXPECT_EQ(p.getBootAreaDibPrimaryAddr(), "0xc0");
  EXPECT_EQ(p.getBootAreaDibSecondaryAddr(), "0xc2");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.getBootDevName())), "VSC");
}

// StructSize is decimal text ("92"), while the version numbers are zero-padded uppercase hex
// (minor 0x0A gives "0x000A"). For res2 the expected text keeps 0x5678 of 0x12345678, shown eight
// digits wide.
TEST_F(DibSearch, BootTextAccessorsUseTheirPatterns) {
  // The platform name fills its field: no NUL.
  const std::string boot =
      "boot at=0 end=0x7FFF major=0x0102 minor=0x0A platform=PLATFORM-NAME-16 flashtype=0x3c "
      "res1=0x01,0xab res2=0x12345678,0x9 res3=0x0c,0x2a";
  QuorlHexFileParser& p = Load("size bytes=0x8000\n" + boot);
  ASSERT_TRUE(p.isHexFileLoaded());
  EXPECT_EQ(p.getBootAreaDibCookie(), "*BootInfo*");
  EXPECT_EQ(p.getBootAreaDibVersion(), "1");
  EXPECT_EQ(p.getBootAreaDibStructSize(), "92");
  EXPECT_EQ(p.getBootAreaDibPlatformName(), "PLATFORM-NAME-16");
  EXPECT_EQ(p.getBootAreaDibAcronym(), "BMC");
  EXPECT_EQ(p.getBootAreaDibPrimaryAddr(), "0x20");
  EXPECT_EQ(p.getBootAreaDibFlashType(), "0x3C");
  EXPECT_EQ(p.getBootAreaDibReserved_1(), "0x01 0xAB");
  EXPECT_EQ(p.getBootAreaDibBootStart(), "0x00000000");
  EXPECT_EQ(p.getBootAreaDibBootEnd(), "0x00007FFF");
  EXPECT_EQ(p.getBootAreaDibReserved_2(), "0x00005678 0x00000009");
  EXPECT_EQ(p.getBootAreaDibMajorVersion(), "0x0102");
  EXPECT_EQ(p.getBootAreaDibMinorVersion(), "0x000A");
  EXPECT_EQ(p.getBootAreaDibDate(), "01/02/2024");
  EXPECT_EQ(p.getBootAreaDibTime(), "10:11:12");
  EXPECT_EQ(p.getBootAreaDibReserved_3(), "0x0C 0x2A");
  // getReserved0 returns the first res3 value as a number rather than text.
  EXPECT_EQ(p.getReserved0(), 0x0c);
  // The checksum word that balances this block.
  const std::vector<uint8_t> raw = Bytes(boot);
  char want[8];
  std::snprintf(want, sizeof want, "0x%04X", raw[90] | (raw[91] << 8));
  EXPECT_EQ(p.getBootAreaDibCheckSum(), want);
}

// The header copied to 0x800 overwrites that part of the image, but the boot DIB at 0 still loads,
// and a signed cookie off address zero is not recognised. In the second image nothing but 0xFF
// surrounds the header at 0x400, so there is nothing valid to load.
TEST_F(DibSearch, SignedCookieCountsOnlyAtAddressZero) {
  // The builder writes a signed header at 0; moved elsewhere its cookie must be ignored.
  std::vector<uint8_t> header = Bytes("signed version=3");
  std::vector<uint8_t> image = Bytes("size bytes=0x1000\nboot at=0 end=0xFFF");
  std::copy(header.begin(), header.end(), image.begin() + 0x800);
  QuorlHexFileParser& p = LoadFile(WriteFile("moved.bin", image), true);
  ASSERT_TRUE(p.isHexFileLoaded());
  EXPECT_FALSE(p.isSignedAreaPresent());

  std::vector<uint8_t> only(0x800, 0xFF);
  std::copy(header.begin(), header.end(), only.begin() + 0x400);
  EXPECT_FALSE(LoadFile(WriteFile("only.bin", only), true).isHexFileLoaded());
}

// For versions 1 to 3 the builder gets opmajor 0x0304 and build 0x00012345, and for version 5 it
// gets 0x04 and 0x00120034. Version 1 reports build 0, version 2 reports opbuild 0x1234 and
// version 3 reports build. Primary 0x22 comes through only for versions 1 and 2, and every other
// row reads 0x20.
TEST_F(DibSearch, SignedHeaderVersions1To3And5) {
  struct Case {
    uint8_t version;
    uint16_t wordSum;
    bool loaded;
    uint16_t opMajor, opMinor;
    uint32_t build;
    uint8_t primary;
    uint32_t piaVersion;
    bool qvb;
  };
  const Case cases[] = {
      {1, 0, true, 0x0304, 0x0005, 0, 0x22, 1, true},
      {1, 0x0001, false, 0, 0, 0, 0, 0, false},  // header checksum fails
      {2, 0, true, 0x0304, 0x0005, 0x1234, 0x22, 1, true},
      {3, 0x0001, true, 0x0304, 0x0005, 0x00012345, 0x20, 0xFFFFFFFF, true},  // no checksum test
      {5, 0, true, 0x04, 0x05, 0x00120034, 0x20, 0xFFFFFFFF, false},
      {9, 0, true, 0, 0, 0, 0, 0xFFFFFFFF, true},  // unknown version with a valid checksum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.version));
    QuorlHexFileParser& p = Load(
        "size bytes=0x1000\nsigned version=" + std::to_string(c.version) + " sum=" + Hex(c.wordSum) +
        " primary=0x22 bootmajor=0x11 bootminor=0x12 opmajor=" + Hex(c.version == 5 ? 0x04 : 0x0304) +
        " opminor=5 opbuild=0x1234 build=" + Hex(c.version == 5 ? 0x00120034 : 0x00012345) +
        " piarevision=0x31 piainstance=0x32 qvbmajor=0x41");
    ASSERT_EQ(p.isHexFileLoaded(), c.loaded);
    if (!c.loaded) continue;
    EXPECT_TRUE(p.isSignedAreaPresent());
    EXPECT_TRUE(p.isOpCodeAreaPresent());
    EXPECT_TRUE(p.isPiaAreaPresent());
    EXPECT_EQ(p.isQvbAreaPresent(), c.qvb);
    EXPECT_EQ(p.isSignedImageInfoV5Present(), c.version == 5);
    EXPECT_EQ(p.getOpCodeMajor(), c.opMajor);
    EXPECT_EQ(p.getOpCodeMinor(), c.opMinor);
    EXPECT_EQ(p.getOpCodeBuildNumber(), c.build);
    EXPECT_EQ(p.getBootCodePrimaryAddr(), c.primary);
    EXPECT_EQ(p.getPiaVersion(), c.piaVersion);
    // Only versions 1 and 2 carry the boot, PIA and QVB numbers from the header, and the later
    // versions leave the boot major at zero.
    if (c.version <= 2) {
      EXPECT_EQ(p.getBootMajor(), 0x11);
      EXPECT_EQ(p.getBootMinor(), 0x12);
      EXPECT_EQ(p.getPiaRevision(), 0x31);
      EXPECT_EQ(p.getPiaInstance(), 0x32);
      EXPECT_EQ(p.getqvbMajor(), 0x41);
    } else {
      EXPECT_EQ(p.getBootMajor(), 0);
    }
  }
}

// The table entry op:0a.0b.345 gives build number 345 and the text "0a.0b.0345", with the build
// padded to four digits. Each vln block is placed 0x1000 below the image's end. The 0x8000 binary
// still reports "00.00.0000", while the 0x30000 hex file reports 21.03.0042.
TEST_F(DibSearch, Version4TableAndVersionHeaderShorterAndLongerThan64K) {
  struct Case {
    uint32_t size;
    Form form;
    const char* bkc;
  };
  for (const Case c :
       {Case{0x8000, Form::kBinFile, "00.00.0000"}, Case{0x30000, Form::kHexFile, "21.03.0042"}}) {
    SCOPED_TRACE(c.size);
    QuorlHexFileParser& p = Load(
        "size bytes=" + Hex(c.size) +
        "\nsigned version=4 entries=op:0a.0b.345,boot:01.02.3,sdr:00.1f.12,web:02.00.7"
        "\nvln at=" + Hex(c.size - 0x1000) + " major=0x21 minor=0x03 build=0x0042", c.form);
    ASSERT_TRUE(p.isHexFileLoaded()) << p.getLoadDiagnostic();
    EXPECT_TRUE(p.isSignedImageInfoV4Present());
    EXPECT_EQ(p.getOpCodeMajor(), 0x0a);
    EXPECT_EQ(p.getOpCodeMinor(), 0x0b);
    EXPECT_EQ(p.getOpCodeBuildNumber(), 345u);
    EXPECT_EQ(p.getSignedImageInfoV4Version(ib::kTagBoot), "01.02.0003");
    EXPECT_EQ(p.getSignedImageInfoV4Version(ib::kTagOpCode), "0a.0b.0345");
    EXPECT_EQ(p.getSignedImageInfoV4Version(ib::kTagWeb), "02.00.0007");
    EXPECT_EQ(p.getSignedImageInfoV4Version(ib::kTagOemWeb), "");  // not in the table
    EXPECT_EQ(p.getVLNImageBKCVersion(), c.bkc);
  }
}

// An empty file is a read error. A file of 0xFF bytes reads fine but holds no DIB. A boot DIB cut
// to 80 bytes is never taken.
TEST_F(DibSearch, BinaryLoaderFailures) {
  QuorlHexFileParser& empty = LoadFile(WriteFile("empty.bin", std::string()), true);
  EXPECT_FALSE(empty.isHexFileLoaded());
  EXPECT_TRUE(empty.isFileReadError());

  QuorlHexFileParser& noDib = LoadFile(WriteFile("ff.bin", std::string(256, '\xFF')), true);
  EXPECT_FALSE(noDib.isHexFileLoaded());
  EXPECT_FALSE(noDib.isFileReadError());

  // A DIB cut by the end of the file is not considered.
  std::vector<uint8_t> cut = Bytes("boot at=0 end=0xFFF");
  cut.resize(80);
  EXPECT_FALSE(LoadFile(WriteFile("cut.bin", cut), true).isHexFileLoaded());
}

// An image read back from a controller is handed over whole: the model keeps those very bytes.
TEST_F(DibSearch, BinaryImageHandedOverIsNotCopied) {
  // InitFromBytes takes the vector by move, so the same data pointer coming back means the buffer
  // was not copied. The size 0x2000 matches the description's size.
  std::vector<uint8_t> flash = Bytes("size bytes=0x2000\nboot at=0 end=0x1FFF");
  const uint8_t* bytes = flash.data();
  QuorlHexFileParser parser;
  parser.InitFromBytes(std::move(flash), "System.bin", true);
  ASSERT_TRUE(parser.isHexFileLoaded()) << parser.getLoadDiagnostic();
  EXPECT_EQ(parser.getRawHexDataVector(), bytes);
  EXPECT_EQ(parser.getRawHexDataVectorSize(), 0x2000u);
  EXPECT_EQ(parser.getFileName(), "System.bin");
}

// Empty bytes for a binary image give a read error but not an open error. Empty bytes for a text
// image report "empty file" instead.
TEST_F(DibSearch, BytesFailLikeFiles) {
  QuorlHexFileParser& empty = LoadBytes({}, true);
  EXPECT_FALSE(empty.isHexFileLoaded());
  EXPECT_TRUE(empty.isFileReadError());
  EXPECT_FALSE(empty.isFileOpenError());

  QuorlHexFileParser& text = LoadBytes({}, false);
  EXPECT_FALSE(text.isHexFileLoaded());
  EXPECT_EQ(text.getLoadDiagnostic(), "empty file");

  QuorlHexFileParser& noDib = LoadBytes(std::vector<uint8_t>(256, 0xFF), true);
  EXPECT_FALSE(noDib.isHexFileLoaded());
  EXPECT_FALSE(noDib.isFileReadError());
}

// An area whose DIB runs past the end of the image has no data here for its end: the model says
// so, and the debug log names it at load.
TEST_F(DibSearch, AreaRunningPastTheImageIsTruncatedAndLogged) {
  using Module::QuorlHexFileParser_NS::ImageArea;
  // The four flags are the expected isAreaTruncated answers for each area. Ends are inclusive in
  // these areas, so in a 0x3000-byte image end=0x2FFF fits while 0x3000 is one byte past. In the
  // hex forms the memory image is only as long as the description's size, so a boot end of 0xFFFFF
  // runs past it.
  struct Case {
    const char* name;
    std::string image;
    Form form;
    bool boot, opCode, pia, qvb;
    const char* logged;  // the area range the log names, or nullptr
  };
  const std::string areas =
      "size bytes=0x3000\nboot at=0 end=0xFFF\npia at=0x1000 start=0x1000 end=0x1FFF\n"
      "efs at=0x2000 start=0x2000 end=0x27FF\n";
  const Case cases[] = {
      {"opcode_past_end", areas + "opcode at=0x2800 start=0x2800 end=0x5FFF", Form::kBinFile, false, true,
       false, false, "OpCode area 0x00002800-0x00005FFF"},
      {"opcode_up_to_end", areas + "opcode at=0x2800 start=0x2800 end=0x2FFF", Form::kBinBytes, false, false,
       false, false, nullptr},
      {"opcode_one_past", areas + "opcode at=0x2800 start=0x2800 end=0x3000", Form::kBinFile, false, true,
       false, false, "OpCode area 0x00002800-0x00003000"},
      // A hex file's memory image is as large as its text.
      {"hex_boot_past_text", "size bytes=0x1000\nboot at=0 end=0xFFFFF", Form::kHexFile, true, false, false,
       false, "Boot area 0x00000000-0x000FFFFF"},
      {"hex_boot_inside", "size bytes=0x1000\nboot at=0 end=0xFFF", Form::kHexBytes, false, false, false,
       false, nullptr},
      {"signed_image", "size bytes=0x1000\nsigned version=3", Form::kBinFile, false, false, false, false,
       nullptr},
  };
  // The logger is a shared instance. It writes into a temporary folder for this test and is turned
  // off and unpointed at the end so that later tests do not write there.
  TempFolder logs;
  LOGGER::Logger& log = *LOGGER::Logger::CreateInstance();
  log.SetFolder(logs.path());
  log.enabled = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting lines before each load lets the check see only what that load added to the log
    // file.
    const uint64_t before = log.Lines();
    QuorlHexFileParser& p = Load(c.image, c.form);
    ASSERT_TRUE(p.isHexFileLoaded()) << p.getLoadDiagnostic();
    EXPECT_EQ(p.isAreaTruncated(ImageArea::kBoot), c.boot);
    EXPECT_EQ(p.isAreaTruncated(ImageArea::kOpCode), c.opCode);
    EXPECT_EQ(p.isAreaTruncated(ImageArea::kPia), c.pia);
    EXPECT_EQ(p.isAreaTruncated(ImageArea::kQvb), c.qvb);
    const std::vector<std::string> lines = ReadLines(log.CurrentFileName());
    std::string added;
    for (size_t i = before; i < lines.size(); ++i) added += lines[i] + "\n";
    if (c.logged) {
      EXPECT_NE(added.find(p.getFileName() + ": " + c.logged), std::string::npos) << added;
    } else {
      // Without a truncated area, no "runs past" line may appear for that load.
      EXPECT_EQ(added.find("runs past"), std::string::npos) << added;
    }
  }
  log.enabled = 0;
  log.SetFolder("");
}

}  // namespace
