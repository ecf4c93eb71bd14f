#include "modules/image/platform_update_module.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "core/error_mgr.h"
#include "core/logger.h"
#include "core/x_tokenizer.h"
#include "modules/image/dib_layout.h"
#include "modules/image/quorl_hex_file_parser.h"

namespace Module::PlatformUpdate {
namespace {

using Parser = QuorlHexFileParser_NS::QuorlHexFileParser;
using Getter = std::string (Parser::*)() const;

struct Leaf {
  const char* name;
  Getter get;
};

// The children of each DIB container, in answer order. With the detail flag clear only the
// first three of a container are built.
const Leaf kBootDib[] = {
    {"ACRONYM", &Parser::getBootAreaDibAcronym},
    {"PRIMARY_ADDR", &Parser::getBootAreaDibPrimaryAddr},
    {"SECONDARY_ADDR", &Parser::getBootAreaDibSecondaryAddr},
    {"COOKIE", &Parser::getBootAreaDibCookie},
    {"VERSION", &Parser::getBootAreaDibVersion},
    {"STRUCT_SIZE", &Parser::getBootAreaDibStructSize},
    {"PLATFORM_NAME", &Parser::getBootAreaDibPlatformName},
    {"FLASH_TYPE", &Parser::getBootAreaDibFlashType},
    {"RESERVED_1", &Parser::getBootAreaDibReserved_1},
    {"BOOT_START", &Parser::getBootAreaDibBootStart},
    {"BOOT_END", &Parser::getBootAreaDibBootEnd},
    {"RESERVED_2", &Parser::getBootAreaDibReserved_2},
    {"MAJOR_VERSION", &Parser::getBootAreaDibMajorVersion},
    {"MINOR_VERSION", &Parser::getBootAreaDibMinorVersion},
    {"DATE", &Parser::getBootAreaDibDate},
    {"TIME", &Parser::getBootAreaDibTime},
    {"RESERVED_3", &Parser::getBootAreaDibReserved_3},
    {"CHECKSUM", &Parser::getBootAreaDibCheckSum},
};

const Leaf kOpCodeDib[] = {
    {"COOKIE", &Parser::getOpcodeAreaDibCookie},
    {"VERSION", &Parser::getOpcodeAreaDibVersion},
    {"STRUCT_SIZE", &Parser::getOpcodeAreaDibStructSize},
    {"RESERVED_1", &Parser::getOpcodeAreaDibReserved_1},
    {"OPCODE_START", &Parser::getOpcodeAreaDibOpStart},
    {"OPCODE_END", &Parser::getOpcodeAreaDibOpEnd},
    {"OPCODE_RUN", &Parser::getOpcodeAreaDibOpRun},
    {"RESERVED_2", &Parser::getOpcodeAreaDibReserved_2},
    {"MAJOR_VERSION", &Parser::getOpcodeAreaDibMajorVersion},
    {"MINOR_VERSION", &Parser::getOpcodeAreaDibMinorVersion},
    {"DATE", &Parser::getOpcodeAreaDibDate},
    {"TIME", &Parser::getOpcodeAreaDibTime},
    {"RESERVED_3", &Parser::getOpcodeAreaDibReserved_3},
    {"CHECKSUM", &Parser::getOpcodeAreaDibCheckSum},
};

const Leaf kPiaDibHead[] = {
    {"COOKIE", &Parser::getPiaAreaDibCookie},
    {"VERSION", &Parser::getPiaAreaDibVersion},
    {"STRUCT_SIZE", &Parser::getPiaAreaDibStructSize},
    {"FORMAT_REVISION", &Parser::getPiaAreaDibRevision},
    {"INSTANCE_VERSION", &Parser::getPiaAreaDibInstanceVersion},
    {"DATE", &Parser::getPiaAreaDibDate},
    {"CREATOR_ID", &Parser::getPiaAreaDibCId},
    {"PLATFORM_ID", &Parser::getPiaAreaDibPlatformID},
    {"PLATFORM_GROUP", &Parser::getPiaAreaDibPlatformGroup},
    {"PIA_CHECKSUM", &Parser::getPiaAreaDibChecksum},
    {"HEADER_CHECKSUM", &Parser::getPiaAreaDibHeaderChecksum},
};

const Leaf kPiaDibVariant3[] = {
    {"PAD_1", &Parser::getPiaAreaDibReserved1},
    {"BIOS_ID_STRING", &Parser::getPiaArea23DibBiosId},
    {"START_ADDR", &Parser::getPiaAreaDibStartAddress},
    {"END_ADDR", &Parser::getPiaAreaDibEndAddress},
    {"NO_OF_AREAS", &Parser::getPiaArea3DibNoOfArea},
    {"PAD_2", &Parser::getPiaArea3DibPad2},
};

const Leaf kPiaDibBiosId[] = {
    {"BIOS_ID_STRING", &Parser::getPiaArea23DibBiosId},
};

const Leaf kPiaDibValues[] = {
    {"DEVICE_CFG_AREA_OFFSET", &Parser::getPiaArea12DibDeviceCfgAreaOffset},
    {"DEVICE_CFG_AREA_SIZE", &Parser::getPiaArea12DibDeviceCfgAreaSize},
    {"SIGNAL_CONFIG_AREA_OFFSET", &Parser::getPiaArea12DibSignalConfigAreaOffset},
    {"SIGNAL_CONFIG_AREA_SIZE", &Parser::getPiaArea12DibSignalConfigAreaSize},
    {"FAULT_INDICATION_OFFSET", &Parser::getPiaArea12DibFaultIndicationOffset},
    {"FAULT_INDICATION_SIZE", &Parser::getPiaArea12DibFaultIndicationSize},
    {"SENSOR_CONFIG_AREA_OFFSET", &Parser::getPiaArea12DibSensorConfigAreaOffset},
    {"SENSOR_CONFIG_AREA_SIZE", &Parser::getPiaArea12DibSensorConfigAreaSize},
    {"ATTN_MGR_TABLES_OFFSET", &Parser::getPiaArea12DibAttnMgrTableOffset},
    {"ATTN_MGR_TABLES_SIZE", &Parser::getPiaArea12DibAttnMgrTableSize},
    {"FEATURE_CFG_AREA_OFFSET", &Parser::getPiaArea12DibFeatureCfgAreaOffset},
    {"FEATURE_CFG_AREA_SIZE", &Parser::getPiaArea12DibFeatureCfgAreaSize},
    {"BMC_MSG_AREA_OFFSET", &Parser::getPiaArea12DibBMCMsgAreaOffset},
    {"BMC_MSG_AREA_SIZE", &Parser::getPiaArea12DibBMCMsgAreaSize},
    {"BIOS_MSG_AREA_OFFSET", &Parser::getPiaArea12DibBIOSMsgAreaOffset},
    {"BIOS_MSG_AREA_SIZE", &Parser::getPiaArea12DibBIOSMsgAreaSize},
};

const Leaf kQvb3Dib[] = {
    {"COOKIE", &Parser::getQvbAreaDibCookie},
    {"VERSION", &Parser::getQvbAreaDibVersion},
    {"STRUCT_SIZE", &Parser::getQvbAreaDibStructSize},
    {"RESERVED_1", &Parser::getQvbAreaDibReserved_1},
    {"ACRONYM", &Parser::getQvbAreaDibAcronym},
    {"QVB3_START", &Parser::getQvbAreaDibQvb3Start},
    {"QVB3_END", &Parser::getQvbAreaDibQvb3End},
    {"CONTENT_VERSION", &Parser::getQvbAreaDibContentVersion},
    {"PRIMARY_ADDR", &Parser::getQvbAreaDibPrimaryAddr},
    {"MAJOR_VERSION", &Parser::getQvbAreaDibMajorVersion},
    {"MINOR_VERSION", &Parser::getQvbAreaDibMinorVersion},
    {"DATE", &Parser::getQvbAreaDibDate},
    {"TIME", &Parser::getQvbAreaDibTime},
    {"PLATFORM_NAME", &Parser::getQvbAreaDibPlatformName},
    {"CHECKSUM", &Parser::getQvbAreaDibCheckSum},
};

// The leaves of a version-4 signed image, each the entry of one component tag.
struct SignedLeaf {
  const char* name;
  uint32_t tag;
};
const SignedLeaf kSignedV4Leaves[] = {
    {"BOOT_AREA_VERSION", QuorlHexFileParser_NS::Layout::kTagBootBlock},
    {"OP_AREA_VERSION", QuorlHexFileParser_NS::Layout::kTagOpCode},
    {"SDR_VERSION", QuorlHexFileParser_NS::Layout::kTagSdr},
    {"WEB", QuorlHexFileParser_NS::Layout::kTagWeb},
    {"OEM_WEB", QuorlHexFileParser_NS::Layout::kTagOemWeb},
};

// Keys a query may name as its last segment to ask for one section only.
const char* const kVersionKeys[] = {"BOOT_AREA_VERSION", "OP_AREA_VERSION", "PIA_AREA_VERSION",
                                    "QVB_VERSION"};
const char* const kDibContainers[] = {"BOOT_DIB", "OPCODE_DIB", "PIA_DIB", "QVB3_DIB"};

template <size_t N>
bool OneOf(const std::string& s, const char* const (&list)[N]) {
  for (const char* c : list) {
    if (s == c) return true;
  }
  return false;
}

std::string Hex2(unsigned a, unsigned b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02x.%02x", a, b);
  return buf;
}

[[noreturn]] void Fail(uint16_t code, const std::string& detail) {
  XLOG(2, "%s", ErrorManager::ErrorMgr::GetInstance().Get(code).c_str());
  Common::ThrowError(code, detail);
}

}  // namespace

std::unique_ptr<Common::XModule> MakePlatformUpdateModule(const std::string&) {
  return std::make_unique<PlatformUpdateModule>();
}

void PlatformUpdateModule::ProcessXQuery(const std::string& query, XAnswerMap& answer) {
  Common::XTokenizer tokenizer(query, '/', '"');
  std::vector<std::string> tokens = tokenizer.TokenList();
  const bool listing = !tokens.empty() && tokens.back() == "@children";
  if (listing) tokens.pop_back();
  if (tokens.size() < 3) Fail(1135, query);

  int kind;
  if (tokens[1] == "BIN") {
    kind = kFileBin;
  } else if (tokens[1] == "HEX") {
    kind = kFileHex;
  } else {
    Fail(1001, query);
  }

  std::string key;
  bool keyGiven = false;
  const bool underDib = tokens.size() >= 2 && OneOf(tokens[tokens.size() - 2], kDibContainers);
  if (!underDib && OneOf(tokens.back(), kVersionKeys)) {
    key = tokens.back();
    keyGiven = true;
  }

  const std::string typePath = "/" + tokens[0] + "/" + tokens[1];
  Initialize(typePath, tokens[2], kind, key, keyGiven);

  // The node the query names, in the form the tree was built with.
  std::string path = typePath + "/\"" + tokens[2] + "\"";
  for (size_t i = 3; i < tokens.size(); ++i) path += "/" + tokens[i];
  if (listing) {
    m_tree.ResolveListing(path, answer);
  } else {
    m_tree.ResolveQuery(path, answer);
  }
}

void PlatformUpdateModule::Initialize(const std::string& typePath, const std::string& fileName,
                                      int fileInfo, const std::string& key, bool keyGiven) {
  const std::string root = typePath.substr(0, typePath.find('/', 1));
  m_tree.AddRoot(root);
  const std::string type = m_tree.AddNode(root, typePath.substr(root.size() + 1));
  const std::string file = m_tree.AddNode(type, "\"" + fileName + "\"");
  if (fileInfo == kFileHex || fileInfo == kFileBin) {
    m_detail = true;
    FillBinHexFileDataStructures(fileName, file, fileInfo == kFileBin, key, keyGiven);
  }
}

void PlatformUpdateModule::FillBinHexFileDataStructures(const std::string& fileName,
                                                        const std::string& filePath, bool binary,
                                                        const std::string& key, bool keyGiven) {
  auto parser = std::make_unique<Parser>();
  parser->Init(fileName, binary);
  if (!parser->isHexFileLoaded()) Fail(1136, fileName);
  const Parser& p = *parser;

  auto addLeaves = [&](const std::string& node, const Leaf* leaves, size_t n) {
    for (size_t i = 0; i < n && (m_detail || i < 3); ++i) {
      m_tree.AddLeaf(node, leaves[i].name, (p.*leaves[i].get)());
    }
  };
  auto wants = [&](const char* versionKey) { return !keyGiven || key == versionKey; };

  if (p.isBootAreaPresent() && wants("BOOT_AREA_VERSION")) {
    addLeaves(m_tree.AddNode(filePath, "BOOT_DIB"), kBootDib, std::size(kBootDib));
  }

  if (p.isSignedImageInfoV4Present()) {
    for (const auto& leaf : kSignedV4Leaves) {
      m_tree.AddLeaf(filePath, leaf.name, p.getSignedImageInfoV4Version(leaf.tag));
    }
    m_tree.AddLeaf(filePath, "BKCVERSION", p.getVLNImageBKCVersion());
    return;
  }

  if (p.getBootAreaDibAcronym().rfind("ME", 0) == 0) {
    if (p.isBootAreaPresent() && keyGiven && key != "BOOT_AREA_VERSION") {
      XLOG(2, "No such child defined.");
      Common::ThrowError(1001, "No such child defined.");
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02x.%02x.%02x%02x", p.getBootMajor(), p.getBootMinor(),
                  p.getReserved0(), p.getReserved1());
    m_tree.AddLeaf(filePath, "BOOT_AREA_VERSION", buf);
    return;
  }

  if (p.isBootAreaPresent() && wants("BOOT_AREA_VERSION")) {
    const std::string boot = Hex2(p.getBootMajor(), p.getBootMinor());
    if (boot != "00.00") m_tree.AddLeaf(filePath, "BOOT_AREA_VERSION", boot);
  }
  if (p.isPiaAreaPresent() && wants("PIA_AREA_VERSION")) {
    m_tree.AddLeaf(filePath, "PIA_AREA_VERSION", Hex2(p.getPiaRevision(), p.getPiaInstance()));
    if (m_detail) {
      const std::string pia = m_tree.AddNode(filePath, "PIA_DIB");
      addLeaves(pia, kPiaDibHead, std::size(kPiaDibHead));
      const std::string version = p.getPiaAreaDibVersion();
      if (version == "3") {
        addLeaves(pia, kPiaDibVariant3, std::size(kPiaDibVariant3));
      } else if (version == "2") {
        addLeaves(pia, kPiaDibBiosId, std::size(kPiaDibBiosId));
        addLeaves(pia, kPiaDibValues, std::size(kPiaDibValues));
      } else if (version == "1") {
        addLeaves(pia, kPiaDibValues, std::size(kPiaDibValues));
      }
    }
  }
  if (p.isOpCodeAreaPresent() && wants("OP_AREA_VERSION")) {
    char buf[48];
    const uint32_t build = p.getOpCodeBuildNumber();
    if (build < 0x10000) {
      std::snprintf(buf, sizeof buf, "%02x.%02x.%04d", p.getOpCodeMajor(), p.getOpCodeMinor(),
                    static_cast<int>(build));
    } else {
      std::snprintf(buf, sizeof buf, "%02x.%02x.%08x", p.getOpCodeMajor(), p.getOpCodeMinor(), build);
    }
    m_tree.AddLeaf(filePath, "OP_AREA_VERSION", buf);
    if (m_detail) addLeaves(m_tree.AddNode(filePath, "OPCODE_DIB"), kOpCodeDib, std::size(kOpCodeDib));
  }
  if (p.isQvbAreaPresent() && wants("QVB_VERSION")) {
    m_tree.AddLeaf(filePath, "QVB_VERSION", Hex2(p.getqvbMajor(), p.getqvbMinor()));
    if (m_detail) addLeaves(m_tree.AddNode(filePath, "QVB3_DIB"), kQvb3Dib, std::size(kQvb3Dib));
  }
}

}  // namespace Module::PlatformUpdate
