// The area search over a loaded image: DIB checksums, cookies, PIA variants, signed headers.
#include <gtest/gtest.h>

#include "image_test_files.h"
#include "modules/image/quorl_hex_file_parser.h"

using Module::QuorlHexFileParser_NS::QuorlHexFileParser;
namespace ib = ImageBuilder;

namespace {

class DibSearch : public ::testing::Test {
 protected:
  // Loads the image as a binary file, or as Intel HEX.
  QuorlHexFileParser& Load(const ib::Image& image, bool hex = false) {
    m_parser = std::make_unique<QuorlHexFileParser>();
    const std::string path = hex ? m_files.WriteHex("i.hex", image) : m_files.Write("i.bin", image.bytes());
    m_parser->Init(path, !hex);
    return *m_parser;
  }
  static ib::BootDib Boot(uint16_t major = 1, uint32_t end = 0xFFF) {
    ib::BootDib b;
    b.major = major;
    b.end = end;
    return b;
  }

  TempFiles m_files;
  std::unique_ptr<QuorlHexFileParser> m_parser;
};

TEST_F(DibSearch, ChecksumCountsOnlyTheLowByteOfTheWordSum) {
  struct Case {
    uint16_t wordSum;
    bool loaded;
  };
  for (const Case c : {Case{0x0000, true}, Case{0x1200, true}, Case{0x0001, false}, Case{0x12FF, false}}) {
    ib::Image image;
    ib::BootDib boot = Boot();
    boot.wordSum = c.wordSum;
    image.put(0, ib::Encode(boot));
    image.reserve(0x1000);
    EXPECT_EQ(Load(image).isHexFileLoaded(), c.loaded) << std::hex << c.wordSum;
  }
}

TEST_F(DibSearch, CorruptFirstCopyThenGoodOneAndFirstValidWins) {
  ib::Image image;
  ib::BootDib bad = Boot(7);
  bad.wordSum = 0x0001;
  image.put(0x000, ib::Encode(bad));
  image.put(0x100, ib::Encode(Boot(2, 0x1FF)));
  image.put(0x400, ib::Encode(Boot(3)));  // a second valid copy is never looked at
  image.reserve(0x1000);
  QuorlHexFileParser& p = Load(image);
  ASSERT_TRUE(p.isHexFileLoaded());
  EXPECT_EQ(p.getBootMajor(), 2);
}

TEST_F(DibSearch, PrimaryAddrZeroLeavesNoBootArea) {
  ib::Image image;
  ib::BootDib boot = Boot();
  boot.primary = 0;
  image.put(0, ib::Encode(boot));
  ib::OpCodeDib op;
  op.end = 0x1FFF;
  image.put(0x1000, ib::Encode(op));
  image.reserve(0x2000);
  QuorlHexFileParser& p = Load(image);
  EXPECT_FALSE(p.isHexFileLoaded());
  EXPECT_FALSE(p.isBootAreaPresent());
  EXPECT_FALSE(p.isOpCodeAreaPresent());  // cleared with the Boot area missing
  EXPECT_EQ(p.getPiaVersion(), 0xFFFFFFFFu);
}

TEST_F(DibSearch, Version5EndAddressesAreExclusive) {
  ib::Image image;
  ib::BootDib boot = Boot(1, 0x7FFF);
  boot.version = 5;
  image.put(0, ib::Encode(boot));
  ib::OpCodeDib op;
  op.version = 5;
  op.start = 0x7FFF;
  op.end = 0xA000;
  image.put(0x7FFF, ib::Encode(op));  // found only because the search goes on at 0x7FFF
  image.reserve(0xA000);
  QuorlHexFileParser& p = Load(image, true);
  ASSERT_TRUE(p.isHexFileLoaded()) << p.getLoadDiagnostic();
  EXPECT_EQ(p.getBootEndAddr(), 0x7FFEu);
  EXPECT_EQ(p.getBootAreaDibBootEnd(), "0x00007FFE");
  ASSERT_TRUE(p.isOpCodeAreaPresent());
  EXPECT_EQ(p.getOpCodeEndAddr(), 0x9FFFu);
}

TEST_F(DibSearch, EachPiaVariant) {
  struct Case {
    uint8_t variant;
    const char* biosId;
    const char* noOfAreas;
    const char* firstValue;
    const char* startText;
  };
  for (const Case c : {Case{1, "", "0x0000", "0x0101", "0x00002000"},
                       Case{2, "QBIOS.86B.0042", "0x0000", "0x0101", "0x00002000"},
                       Case{3, "QBIOS.86B.0042", "0x0005", "0x0000", "0x00002000"}}) {
    ib::Image image;
    image.put(0, ib::Encode(Boot()));
    ib::PiaDib pia;
    pia.variant = c.variant;
    pia.revision = 0x12;
    pia.instance = 0x34;
    pia.biosId = "QBIOS.86B.0042";
    pia.start = 0x2000;
    pia.end = 0x2FFF;
    pia.values[0] = 0x0101;
    pia.values[15] = 0xBEEF;
    pia.areas = 5;
    pia.creatorId[0] = 0xA1;
    pia.platformId = 0x51;
    image.put(0x2000, ib::Encode(pia));
    image.reserve(0x3000);
    QuorlHexFileParser& p = Load(image);
    ASSERT_TRUE(p.isPiaAreaPresent()) << int(c.variant);
    EXPECT_EQ(p.getPiaVersion(), c.variant);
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
    EXPECT_EQ(p.getPiaAreaDibCId(), "0xA1 0x00 0x00");
    EXPECT_EQ(p.getPiaAreaDibPlatformID(), "0x0051");
  }
}

TEST_F(DibSearch, UnknownPiaVariantIsSkipped) {
  ib::Image image;
  image.put(0, ib::Encode(Boot()));
  ib::PiaDib pia;
  pia.variant = 4;
  image.put(0x2000, ib::Encode(pia));
  image.reserve(0x3000);
  QuorlHexFileParser& p = Load(image);
  ASSERT_TRUE(p.isHexFileLoaded());
  EXPECT_FALSE(p.isPiaAreaPresent());
  EXPECT_EQ(p.getPiaRevision(), 0xFF);
  EXPECT_EQ(p.getPiaAreaDibCookie(), "");
}

TEST_F(DibSearch, EfsAreaAndHscAndMeIdentity) {
  ib::Image image;
  ib::BootDib boot = Boot();
  boot.acronym = "VSC";
  boot.primary = 0xC0;
  boot.secondary = 0xC2;
  image.put(0, ib::Encode(boot));
  ib::EfsDib efs;
  efs.start = 0x3000;
  efs.end = 0x3FFF;
  efs.major = 0x0203;
  efs.content = std::string(40, 'c');  // cut at its 32-byte width
  image.put(0x3000, ib::Encode(efs));
  image.reserve(0x4000);
  QuorlHexFileParser& p = Load(image);
  ASSERT_TRUE(p.isQvbAreaPresent());
  EXPECT_EQ(p.getqvbMajor(), 0x0203);
  EXPECT_EQ(p.getEfsEndAddr(), 0x3FFFu);
  EXPECT_EQ(p.getQvbAreaDibContentVersion(), std::string(32, 'c'));
  EXPECT_EQ(p.getBootAreaDibPrimaryAddr(), "0xc0");
  EXPECT_EQ(p.getBootAreaDibSecondaryAddr(), "0xc2");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.getBootDevName())), "VSC");
}

TEST_F(DibSearch, BootTextAccessorsUseTheirPatterns) {
  ib::Image image;
  ib::BootDib b = Boot(0x0102, 0x7FFF);
  b.minor = 0x0A;
  b.platform = "PLATFORM-NAME-16";  // fills the field: no NUL
  b.flashType = 0x3c;
  b.reserved1[0] = 0x01;
  b.reserved1[1] = 0xab;
  b.reserved2[0] = 0x12345678;
  b.reserved2[1] = 0x9;
  b.reserved3[0] = 0x0c;
  b.reserved3[1] = 0x2a;
  image.put(0, ib::Encode(b));
  image.reserve(0x8000);
  QuorlHexFileParser& p = Load(image);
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
  EXPECT_EQ(p.getReserved0(), 0x0c);
  // The checksum word that balances this block.
  const std::vector<uint8_t> raw = ib::Encode(b);
  char want[8];
  std::snprintf(want, sizeof want, "0x%04X", raw[90] | (raw[91] << 8));
  EXPECT_EQ(p.getBootAreaDibCheckSum(), want);
}

TEST_F(DibSearch, SignedCookieCountsOnlyAtAddressZero) {
  ib::Image image;
  image.put(0, ib::Encode(Boot()));
  ib::SignedHeader h;
  h.version = 3;
  image.put(0x800, ib::Encode(h));
  image.reserve(0x1000);
  QuorlHexFileParser& p = Load(image);
  ASSERT_TRUE(p.isHexFileLoaded());
  EXPECT_FALSE(p.isSignedAreaPresent());

  ib::Image only;
  only.reserve(0x800);
  only.put(0x400, ib::Encode(h));
  EXPECT_FALSE(Load(only).isHexFileLoaded());
}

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
    ib::SignedHeader h;
    h.version = c.version;
    h.primary = 0x22;
    h.bootMajor = 0x11;
    h.bootMinor = 0x12;
    h.opMajor = c.version == 5 ? 0x04 : 0x0304;
    h.opMinor = 0x0005;
    h.opBuild = 0x1234;
    h.build32 = c.version == 5 ? 0x00120034 : 0x00012345;
    h.piaRevision = 0x31;
    h.piaInstance = 0x32;
    h.qvbMajor = 0x41;
    h.wordSum = c.wordSum;
    ib::Image image;
    image.put(0, ib::Encode(h));
    image.reserve(0x1000);
    QuorlHexFileParser& p = Load(image);
    SCOPED_TRACE(int(c.version));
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

TEST_F(DibSearch, Version4TableAndVersionHeaderShorterAndLongerThan64K) {
  ib::SignedHeader h;
  h.version = 4;
  h.entries = {{ib::kTagOpCode, 0x0a, 0x0b, 345},
               {ib::kTagBoot, 0x01, 0x02, 3},
               {ib::kTagSdr, 0x00, 0x1f, 12},
               {ib::kTagWeb, 0x02, 0x00, 7}};
  struct Case {
    size_t size;
    const char* bkc;
  };
  for (const Case c : {Case{0x8000, "00.00.0000"}, Case{0x30000, "21.03.0042"}}) {
    ib::Image image;
    image.put(0, ib::Encode(h));
    image.reserve(c.size);
    image.put(static_cast<uint32_t>(c.size - 0x1000), ib::Encode(ib::VersionHeader{0x21, 0x03, 0x0042}));
    QuorlHexFileParser& p = Load(image, c.size == 0x30000);
    SCOPED_TRACE(c.size);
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

TEST_F(DibSearch, BinaryLoaderFailures) {
  QuorlHexFileParser empty;
  empty.Init(m_files.Write("empty.bin", std::string()), true);
  EXPECT_FALSE(empty.isHexFileLoaded());
  EXPECT_TRUE(empty.isFileReadError());

  QuorlHexFileParser noDib;
  noDib.Init(m_files.Write("ff.bin", std::string(256, '\xFF')), true);
  EXPECT_FALSE(noDib.isHexFileLoaded());
  EXPECT_FALSE(noDib.isFileReadError());

  // A DIB cut by the end of the file is not considered.
  std::vector<uint8_t> cut = ib::Encode(Boot());
  cut.resize(80);
  QuorlHexFileParser truncated;
  truncated.Init(m_files.Write("cut.bin", cut), true);
  EXPECT_FALSE(truncated.isHexFileLoaded());
}

}  // namespace
