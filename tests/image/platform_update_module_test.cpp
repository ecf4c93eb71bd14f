// The FILE module: the answer tree of an image file, its keys, and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>

#include "core/result_status.h"
#include "core/x_director.h"
#include "image_fixture.h"
#include "modules/image/platform_update_module.h"
#include "modules/module_table.h"

using Module::PlatformUpdate::PlatformUpdateModule;

namespace {

// Each test writes its image into the working folder through the fixture and queries a
// PlatformUpdateModule. A query names the file as /FILE/<form>/"<path>", and the segments below
// that select versions, DIBs and DIB fields.
class FileModule : public ImageTest::ImageFixture {
 protected:
  // A BMC image with every area; its OpCode build number and PIA variant vary per test.
  static std::string FullImage(uint32_t build = 345, int piaVariant = 2) {
    // Each line places an area at its at= offset: boot at 0, opcode at 0x1000, PIA at 0x2000 and
    // EFS at 0x3000, inside a 0x4000-byte image.
    return "size bytes=0x4000\n"
           "boot at=0 major=0x01 minor=0x15 end=0x0FFF\n"
           "opcode at=0x1000 start=0x1000 end=0x1FFF major=0x02 minor=0x0a build=" +
           std::to_string(build) + "\n"
           "pia at=0x2000 variant=" + std::to_string(piaVariant) +
           " revision=0x03 instance=0x07 start=0x2000 end=0x2FFF areas=2\n"
           "efs at=0x3000 start=0x3000 end=0x3FFF major=0x02 minor=0x04\n";
  }

  // Each call answers from a module made for it alone; a ResultStatus thrown by ProcessXQuery
  // passes straight out, and the failure tests catch it here.
  XAnswerMap Query(const std::string& query) {
    PlatformUpdateModule module;
    XAnswerMap answer;
    module.ProcessXQuery(query, answer);
    return answer;
  }

  // A container's values are its children's full paths; the text after the last slash is the bare
  // name, so .../"full.hex"/BOOT_DIB gives BOOT_DIB. With no slash, rfind gives npos and npos + 1
  // wraps to 0, keeping the whole string.
  static std::vector<std::string> Names(const _XNode& container) {
    std::vector<std::string> names;
    for (const auto& p : container.values) names.push_back(p.substr(p.rfind('/') + 1));
    return names;
  }
};

// Querying the file node alone answers the whole tree: the file container, its version leaves, and
// each DIB container with its fields.
TEST_F(FileModule, HexFileTreeHasEveryAreaInOrder) {
  const std::string path = WriteHex("full.hex", FullImage());
  const std::string file = "/FILE/HEX/\"" + path + "\"";
  const XAnswerMap a = Query(file);

  ASSERT_EQ(a.count(file), 1u);
  EXPECT_EQ(a.at(file).kind, XNODE_CONTAINER);
  // PIA entries come before the opcode ones although PIA lies higher in the image. The QVB entries
  // carry the efs line's 0x02 and 0x04.
  EXPECT_EQ(Names(a.at(file)),
            (std::vector<std::string>{"BOOT_DIB", "BOOT_AREA_VERSION", "PIA_AREA_VERSION", "PIA_DIB",
                                      "OP_AREA_VERSION", "OPCODE_DIB", "QVB_VERSION", "QVB3_DIB"}));
  EXPECT_EQ(a.at(file + "/BOOT_AREA_VERSION").values, std::vector<std::string>{"01.15"});
  // The PIA version is revision.instance, 0x03 and 0x07, not the variant.
  EXPECT_EQ(a.at(file + "/PIA_AREA_VERSION").values[0], "03.07");
  // Build 345 prints as four decimal digits, 0345; BuildNumberFormats covers larger builds.
  EXPECT_EQ(a.at(file + "/OP_AREA_VERSION").values[0], "02.0a.0345");
  EXPECT_EQ(a.at(file + "/QVB_VERSION").values[0], "02.04");
  EXPECT_EQ(Names(a.at(file + "/BOOT_DIB")),
            (std::vector<std::string>{"ACRONYM", "PRIMARY_ADDR", "SECONDARY_ADDR", "COOKIE", "VERSION",
                                      "STRUCT_SIZE", "PLATFORM_NAME", "FLASH_TYPE", "RESERVED_1",
                                      "BOOT_START", "BOOT_END", "RESERVED_2", "MAJOR_VERSION",
                                      "MINOR_VERSION", "DATE", "TIME", "RESERVED_3", "CHECKSUM"}));
  EXPECT_EQ(Names(a.at(file + "/OPCODE_DIB")),
            (std::vector<std::string>{"COOKIE", "VERSION", "STRUCT_SIZE", "RESERVED_1", "OPCODE_START",
                                      "OPCODE_END", "OPCODE_RUN", "RESERVED_2", "MAJOR_VERSION",
                                      "MINOR_VERSION", "DATE", "TIME", "RESERVED_3", "CHECKSUM"}));
  EXPECT_EQ(Names(a.at(file + "/QVB3_DIB")),
            (std::vector<std::string>{"COOKIE", "VERSION", "STRUCT_SIZE", "RESERVED_1", "ACRONYM",
                                      "QVB3_START", "QVB3_END", "CONTENT_VERSION", "PRIMARY_ADDR",
                                      "MAJOR_VERSION", "MINOR_VERSION", "DATE", "TIME", "PLATFORM_NAME",
                                      "CHECKSUM"}));
  const std::vector<std::string> piaNames = Names(a.at(file + "/PIA_DIB"));
  // Variant 2 gives 11 leading fields, BIOS_ID_STRING, then 16 more. Indexes 12 and 16 fall among
  // those 16.
  ASSERT_EQ(piaNames.size(), 11u + 1 + 16);
  EXPECT_EQ(piaNames[11], "BIOS_ID_STRING");
  EXPECT_EQ(piaNames[12], "DEVICE_CFG_AREA_OFFSET");
  EXPECT_EQ(piaNames[16], "FAULT_INDICATION_OFFSET");
  EXPECT_EQ(a.at(file + "/OPCODE_DIB/OPCODE_START").values[0], "0x00001000");
  // Only the file node and what lies below it.
  EXPECT_EQ(a.count("/FILE"), 0u);
}

// The binary form is used here; a leaf query answers exactly one node, keyed by the full query
// path, with one value.
TEST_F(FileModule, KeysAndLeafQueries) {
  const std::string path = WriteBin("full.bin", FullImage());
  const std::string file = "/FILE/BIN/\"" + path + "\"";
  struct Case {
    std::string suffix;
    std::string value;  // empty: a container
  };
  // The boot line sets no primary=, yet PRIMARY_ADDR reads 0x20. QVB3_END matches the efs line's
  // end=0x3FFF.
  for (const Case& c : {Case{"/OP_AREA_VERSION", "02.0a.0345"}, Case{"/BOOT_DIB/PRIMARY_ADDR", "0x20"},
                        Case{"/PIA_DIB/PLATFORM_ID", "0x0000"}, Case{"/QVB3_DIB/QVB3_END", "0x00003FFF"}}) {
    const XAnswerMap a = Query(file + c.suffix);
    ASSERT_EQ(a.size(), 1u) << c.suffix;
    EXPECT_EQ(a.begin()->first, file + c.suffix);
    EXPECT_EQ(a.begin()->second.values, std::vector<std::string>{c.value});
  }
  // A version key builds only its own section.
  PlatformUpdateModule module;
  // Tree() shows what the module built, not just what it answered: a PIA version query builds only
  // the PIA version and PIA DIB under the file node.
  XAnswerMap answer;
  module.ProcessXQuery(file + "/PIA_AREA_VERSION", answer);
  EXPECT_EQ(Names(module.Tree().Nodes().at(file)),
            (std::vector<std::string>{"PIA_AREA_VERSION", "PIA_DIB"}));
}

TEST_F(FileModule, BuildNumberFormats) {
  struct Case {
    uint32_t build;
    const char* text;
  };
  // 345 and 0xFFFF print in decimal, 345 padded to four digits, while 0x12345, above 0xFFFF,
  // prints as eight hex digits.
  for (const Case c : {Case{345, "02.0a.0345"}, Case{0xFFFF, "02.0a.65535"}, Case{0x12345, "02.0a.00012345"}}) {
    const std::string path = WriteBin("b.bin", FullImage(c.build));
    const XAnswerMap a = Query("/FILE/BIN/\"" + path + "\"/OP_AREA_VERSION");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a.begin()->second.values[0], c.text);
  }
}

// Variant 3 changes every field after the first 11. NO_OF_AREAS shows the description's areas=2 as
// 0x0002, and PAD_2 also reads 0x0002.
TEST_F(FileModule, PiaVariant3Children) {
  const std::string path = WriteBin("v3.bin", FullImage(1, 3));
  const std::string pia = "/FILE/BIN/\"" + path + "\"/PIA_DIB";
  const XAnswerMap a = Query(pia);
  const std::vector<std::string> names = Names(a.at(pia));
  EXPECT_EQ(std::vector<std::string>(names.begin() + 11, names.end()),
            (std::vector<std::string>{"PAD_1", "BIOS_ID_STRING", "START_ADDR", "END_ADDR", "NO_OF_AREAS", "PAD_2"}));
  EXPECT_EQ(a.at(pia + "/NO_OF_AREAS").values[0], "0x0002");
  EXPECT_EQ(a.at(pia + "/PAD_2").values[0], "0x0002");
}

// The ME9 boot block with res3=0x0c,0x2a yields the three-part version 04.01.0c2a. Its tree holds
// only boot entries, so OP_AREA_VERSION throws 1001 even though the description has an opcode
// line.
TEST_F(FileModule, MeHscAndSignedForms) {
  const std::string meFile = "/FILE/BIN/\"" + WriteBin("me.bin", R"(
    size bytes=0x2000
    boot at=0 acronym=ME9 primary=0x2C major=0x04 minor=0x01 res3=0x0c,0x2a end=0xFFF
    opcode at=0x1000 end=0x1FFF
  )") + "\"";
  XAnswerMap a = Query(meFile);
  EXPECT_EQ(Names(a.at(meFile)), (std::vector<std::string>{"BOOT_DIB", "BOOT_AREA_VERSION"}));
  EXPECT_EQ(a.at(meFile + "/BOOT_AREA_VERSION").values[0], "04.01.0c2a");
  try {
    Query(meFile + "/OP_AREA_VERSION");
    ADD_FAILURE() << "no error for an ME image's op code version";
  } catch (const ResultStatus& e) {
    EXPECT_EQ(e.getval(), 1001);
    EXPECT_EQ(e.Get().front().detail, "No such child defined.");
  }

  // In the version 3 signed form, a boot version of 00.00 is not answered, and the PIA version
  // reads ff.ff.
  const std::string s3 = "/FILE/BIN/\"" + WriteBin("s3.bin", "size bytes=0x1000\nsigned version=3 opmajor=1") + "\"";
  a = Query(s3);
  EXPECT_EQ(a.count(s3 + "/BOOT_AREA_VERSION"), 0u);  // 00.00 is left out
  EXPECT_EQ(a.at(s3 + "/PIA_AREA_VERSION").values[0], "ff.ff");
  EXPECT_EQ(a.at(s3 + "/BOOT_DIB/PRIMARY_ADDR").values[0], "0x20");

  // Version 4 entries boot:4.5.6 give 04.05.0006, two hex digits per part and four for the last.
  // SDR_VERSION answers an empty value, and BKCVERSION answers zeros.
  const std::string s4 = "/FILE/BIN/\"" +
                         WriteBin("s4.bin", "size bytes=0x2000\nsigned version=4 entries=op:1.2.3,boot:4.5.6") + "\"";
  a = Query(s4);
  EXPECT_EQ(Names(a.at(s4)), (std::vector<std::string>{"BOOT_DIB", "BOOT_AREA_VERSION", "OP_AREA_VERSION",
                                                       "SDR_VERSION", "WEB", "OEM_WEB", "BKCVERSION"}));
  EXPECT_EQ(a.at(s4 + "/BOOT_AREA_VERSION").values[0], "04.05.0006");
  EXPECT_EQ(a.at(s4 + "/SDR_VERSION").values[0], "");
  EXPECT_EQ(a.at(s4 + "/BKCVERSION").values[0], "00.00.0000");
}

// An area missing from the image gives an empty answer rather than a throw.
TEST_F(FileModule, AbsentAreaAnswersNoNode) {
  const std::string path = WriteBin("boot.bin", "size bytes=0x1000\nboot at=0 end=0xFFF");
  EXPECT_TRUE(Query("/FILE/BIN/\"" + path + "\"/PIA_AREA_VERSION").empty());
}

// 1135 is for a path that stops before a file, 1001 for the unknown form CAPSULE, and 1136 for a
// missing file or a file without a boot DIB, read as binary or as hex.
TEST_F(FileModule, Failures) {
  const std::string good = WriteHex("good.hex", FullImage());
  const std::string noBoot = WriteBin("noboot.bin", "size bytes=512");
  struct Case {
    std::string query;
    uint16_t code;
  };
  for (const Case& c : {Case{"/FILE/HEX", 1135}, Case{"/FILE", 1135},
                        Case{"/FILE/CAPSULE/\"" + good + "\"", 1001},
                        Case{"/FILE/HEX/\"missing.hex\"", 1136},
                        Case{"/FILE/BIN/\"" + noBoot + "\"", 1136},
                        Case{"/FILE/HEX/\"" + noBoot + "\"", 1136}}) {
    try {
      Query(c.query);
      ADD_FAILURE() << "no error for " << c.query;
    } catch (const ResultStatus& e) {
      EXPECT_EQ(e.getval(), c.code) << c.query;
    }
  }
}

TEST_F(FileModule, DirectorRoutesFileRootToTheModule) {
  // Registering this host's modules gives the director a module to route the /FILE root to.
  Module::RegisterModules(Module::ThisHost());
  const std::string path = WriteHex("routed.hex", FullImage());
  XAnswerMap answer;
  SDK::XDirectorImpl::CreateInstance()->ProcessXQuery("/FILE/HEX/\"" + path + "\"/BOOT_AREA_VERSION", answer);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer.begin()->second.values[0], "01.15");
}

// Nodes below a file node, by their path below it, with their values.
std::map<std::string, std::vector<std::string>> FileNodes(const XAnswerMap& answer, const std::string& file) {
  // Each node path and each container child loses the file prefix, so answers for differently
  // named files compare equal; the file node itself becomes "". Every key must start with the file
  // prefix, or substr throws out_of_range.
  std::map<std::string, std::vector<std::string>> nodes;
  for (const auto& [path, node] : answer) {
    std::vector<std::string> values = node.values;
    if (node.kind == XNODE_CONTAINER) {
      for (auto& child : values) child = child.substr(file.size());
    }
    nodes[path.substr(file.size())] = values;
  }
  return nodes;
}

// The sample's hex records in another order, or with an empty data record, hold the same image
// as the sample's binary form, so they inventory the same.
TEST_F(FileModule, RecordOrderAndEmptyDataRecordsDoNotChangeTheInventory) {
  const std::string samples = std::string(BEXMOND_SOURCE_DIR) + "/samples/";
  const std::string bin = "/FILE/BIN/\"" + samples + "bmc_sample.bin\"";
  // The binary sample's answer is the reference. Requiring the QVB3_DIB checksum keeps a tree cut
  // short from passing as the reference.
  const auto want = FileNodes(Query(bin), bin);
  ASSERT_EQ(want.count("/QVB3_DIB/CHECKSUM"), 1u);

  std::vector<std::string> lines;
  {
    std::ifstream in(samples + "bmc_sample.hex");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // One extended linear address record first, the end-of-file record last, data between.
  ASSERT_EQ(lines.front().substr(7, 2), "04");
  ASSERT_EQ(lines.back(), ":00000001FF");
  const std::vector<std::string> data(lines.begin() + 1, lines.end() - 1);

  // The address record stays first so every data record's 16-bit offset lands in the same segment,
  // and the end-of-file record stays last so every data record is read before it.
  auto hexFile = [&](std::vector<std::string> records) {
    std::string text = lines.front() + "\n";
    for (const auto& r : records) text += r + "\n";
    return text + lines.back() + "\n";
  };
  std::vector<std::string> reversed(data.rbegin(), data.rend());
  std::vector<std::string> shuffled = data;
  // The fixed seed gives the same order on each run under one standard library.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));
  std::vector<std::string> emptyLast = data;
  // A zero-length data record at address 0 whose checksum byte 00 makes its byte sum zero.
  emptyLast.push_back(":0000000000");
  std::vector<std::string> emptyFirst = data;
  emptyFirst.insert(emptyFirst.begin(), ":0000000000");
  struct Case {
    const char* name;
    std::vector<std::string> records;
  };
  for (const Case& c : {Case{"reversed", reversed}, Case{"shuffled", shuffled},
                        Case{"empty_record_last", emptyLast}, Case{"empty_record_first", emptyFirst}}) {
    SCOPED_TRACE(c.name);
    const std::string name = WriteFile(std::string(c.name) + ".hex", hexFile(c.records));
    const std::string hex = "/FILE/HEX/\"" + name + "\"";
    XAnswerMap answer;
    // A failed load is reported and the loop goes on, so each case still runs.
    try {
      answer = Query(hex);
    } catch (const ResultStatus& e) {
      ADD_FAILURE() << "not loaded: " << e.getval();
      continue;
    }
    // Every node and value must match the binary sample's, not just the versions.
    EXPECT_EQ(FileNodes(answer, hex), want);
  }
}

}  // namespace
