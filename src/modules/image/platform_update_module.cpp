/*
 * Splits a slash-separated query and takes the file kind from its second token. A last token that
 * is a version key narrows the answer to that one section. It builds the root, type and quoted
 * file nodes, then adds version leaves and DIB containers from the image. The image is either one
 * a UsingLoaded holds on this thread for the same file name or one freshly loaded. The named node
 * is then resolved, or listed when the query ends in "@children". Errors are logged and thrown
 * through Fail.
 */
#include "modules/image/platform_update_module.h"

#include <cstdio>
#include <vector>

#include "core/error_mgr.h"
#include "core/logger.h"
#include "core/x_tokenizer.h"
#include "modules/image/dib_layout.h"
#include "modules/image/dib_leaf_tree.h"
#include "modules/image/quorl_hex_file_parser.h"

namespace Module::PlatformUpdate {
namespace {

using Parser = QuorlHexFileParser_NS::QuorlHexFileParser;

// The leaves of a version-4 signed image, each the entry of one component tag.
struct SignedLeaf {
  const char* name;
  uint32_t tag;
};
// Leaves are added in this order, each from the version stored under its tag.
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

template <size_t N>
bool OneOf(const std::string& s, const char* const (&list)[N]) {
  for (const char* c : list) {
    if (s == c) return true;
  }
  return false;
}

// For example, 1 and 10 give "01.0a"; a value above 0xFF prints more than two digits.
std::string Hex2(unsigned a, unsigned b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02x.%02x", a, b);
  return buf;
}

// Logs the text the error manager holds for the code, together with the detail, then throws; it
// never returns.
[[noreturn]] void Fail(uint16_t code, const std::string& detail) {
  XLOG(2, "%s %s", ErrorManager::ErrorMgr::GetInstance().Get(code).c_str(), detail.c_str());
  Common::ThrowError(code, detail);
}

// Per thread, so a holder on one thread never serves another; nullptr means nothing is held.
thread_local const Parser* t_loaded = nullptr;

}  // namespace

// The previous holder is saved and restored by the destructor, so nested holders unwind in reverse
// order.
PlatformUpdateModule::UsingLoaded::UsingLoaded(const Parser* image) : m_previous(t_loaded) {
  t_loaded = image;
}
PlatformUpdateModule::UsingLoaded::~UsingLoaded() { t_loaded = m_previous; }

// Only an exact match with the held parser's file name counts.
const Parser* PlatformUpdateModule::UsingLoaded::For(const std::string& fileName) {
  return t_loaded && t_loaded->getFileName() == fileName ? t_loaded : nullptr;
}

// own is filled only when nothing is held. The returned pointer lives as long as own or the
// holder.
const Parser* PlatformUpdateModule::UsingLoaded::ForOrLoad(const std::string& fileName, bool binary,
                                                          std::unique_ptr<Parser>& own) {
  if (const Parser* held = For(fileName)) return held;
  own = std::make_unique<Parser>();
  own->Init(fileName, binary);
  return own.get();
}

std::unique_ptr<Common::XModule> MakePlatformUpdateModule(const std::string&) {
  return std::make_unique<PlatformUpdateModule>();
}

void PlatformUpdateModule::ProcessXQuery(const std::string& query, XAnswerMap& answer) {
  Common::XTokenizer tokenizer(query, '/', '"');
  std::vector<std::string> tokens = tokenizer.TokenList();
  // "@children" is stripped before the token count is checked, so at least three tokens must
  // remain besides it.
  const bool listing = !tokens.empty() && tokens.back() == "@children";
  if (listing) tokens.pop_back();
  if (tokens.size() < 3) Fail(ErrorCode::kFileTypeAndName, query);

  int kind;
  if (tokens[1] == "BIN") {
    kind = kFileBin;
  } else if (tokens[1] == "HEX") {
    kind = kFileHex;
  } else {
    // Fail never returns, so kind is set on every path that goes on.
    Fail(ErrorCode::kInvalidQuery, query);
  }

  std::string key;
  bool keyGiven = false;
  // When the second-last token names a DIB container, the last token is one of its fields, not a
  // version key.
  const bool underDib = tokens.size() >= 2 && DibContainerNamed(tokens[tokens.size() - 2]) != 0;
  if (!underDib && OneOf(tokens.back(), kVersionKeys)) {
    key = tokens.back();
    keyGiven = true;
  }

  const std::string typePath = "/" + tokens[0] + "/" + tokens[1];
  Initialize(typePath, tokens[2], kind, key, keyGiven);

  // The node the query names, in the form the tree was built with.
  std::string path = typePath + "/\"" + tokens[2] + "\"";
  // For example, tokens FILE, HEX, a.hex and OP_AREA_VERSION give
  // /FILE/HEX/"a.hex"/OP_AREA_VERSION.
  for (size_t i = 3; i < tokens.size(); ++i) path += "/" + tokens[i];
  if (listing) {
    m_tree.ResolveListing(path, answer);
  } else {
    m_tree.ResolveQuery(path, answer);
  }
}

void PlatformUpdateModule::Initialize(const std::string& typePath, const std::string& fileName,
                                      int fileInfo, const std::string& key, bool keyGiven) {
  // The root is the text up to the second slash, so "/FILE/HEX" gives root "/FILE" and type node
  // "HEX".
  const std::string root = typePath.substr(0, typePath.find('/', 1));
  m_tree.AddRoot(root);
  const std::string type = m_tree.AddNode(root, typePath.substr(root.size() + 1));
  const std::string file = m_tree.AddNode(type, "\"" + fileName + "\"");
  // Other file kinds get only the three nodes.
  if (fileInfo == kFileHex || fileInfo == kFileBin) {
    m_detail = true;
    FillBinHexFileDataStructures(fileName, file, fileInfo == kFileBin, key, keyGiven);
  }
}

void PlatformUpdateModule::FillBinHexFileDataStructures(const std::string& fileName,
                                                        const std::string& filePath, bool binary,
                                                        const std::string& key, bool keyGiven) {
  // own keeps a freshly loaded parser alive until this method returns.
  std::unique_ptr<Parser> own;
  const Parser* parser = UsingLoaded::ForOrLoad(fileName, binary, own);
  // The detail says which file and why, with the line for a bad record; the user sees the code's text.
  if (!parser->isHexFileLoaded()) Fail(ErrorCode::kLoadFile, fileName + ": " + parser->getLoadDiagnostic());
  const Parser& p = *parser;
  const DibDetail detail = m_detail ? DibDetail::kFull : DibDetail::kFirstThree;
  // With no key given, every section is wanted.
  auto wants = [&](const char* versionKey) { return !keyGiven || key == versionKey; };

  // The boot DIB is added before the branches below, so signed and ME images get it too.
  if (p.isBootAreaPresent() && wants("BOOT_AREA_VERSION")) {
    AddDibContainer(m_tree, filePath, p, kBootDib, detail);
  }

  // Every signed leaf and BKCVERSION are added whatever key was given, and no other section
  // follows.
  if (p.isSignedImageInfoV4Present()) {
    for (const auto& leaf : kSignedV4Leaves) {
      m_tree.AddLeaf(filePath, leaf.name, p.getSignedImageInfoV4Version(leaf.tag));
    }
    m_tree.AddLeaf(filePath, "BKCVERSION", p.getVLNImageBKCVersion());
    return;
  }

  // rfind at position 0 is a prefix test. For example, major 1, minor 2 and reserved bytes 3 and 4
  // give "01.02.0304".
  if (p.getBootAreaDibAcronym().rfind("ME", 0) == 0) {
    if (p.isBootAreaPresent() && keyGiven && key != "BOOT_AREA_VERSION") {
      XLOG(2, "No such child defined.");
      Common::ThrowError(ErrorCode::kInvalidQuery, "No such child defined.");
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02x.%02x.%02x%02x", p.getBootMajor(), p.getBootMinor(),
                  p.getReserved0(), p.getReserved1());
    m_tree.AddLeaf(filePath, "BOOT_AREA_VERSION", buf);
    return;
  }

  if (p.isBootAreaPresent() && wants("BOOT_AREA_VERSION")) {
    const std::string boot = Hex2(p.getBootMajor(), p.getBootMinor());
    // A boot version of "00.00" is left out.
    if (boot != "00.00") m_tree.AddLeaf(filePath, "BOOT_AREA_VERSION", boot);
  }
  if (p.isPiaAreaPresent() && wants("PIA_AREA_VERSION")) {
    m_tree.AddLeaf(filePath, "PIA_AREA_VERSION", Hex2(p.getPiaRevision(), p.getPiaInstance()));
    if (m_detail) AddDibContainer(m_tree, filePath, p, kPiaDib);
  }
  if (p.isOpCodeAreaPresent() && wants("OP_AREA_VERSION")) {
    char buf[48];
    const uint32_t build = p.getOpCodeBuildNumber();
    // For example, build 42 gives "0042" and build 0x12345 gives "00012345".
    if (build < 0x10000) {
      std::snprintf(buf, sizeof buf, "%02x.%02x.%04d", p.getOpCodeMajor(), p.getOpCodeMinor(),
                    static_cast<int>(build));
    } else {
      std::snprintf(buf, sizeof buf, "%02x.%02x.%08x", p.getOpCodeMajor(), p.getOpCodeMinor(), build);
    }
    m_tree.AddLeaf(filePath, "OP_AREA_VERSION", buf);
    if (m_detail) AddDibContainer(m_tree, filePath, p, kOpCodeDib);
  }
  if (p.isQvbAreaPresent() && wants("QVB_VERSION")) {
    m_tree.AddLeaf(filePath, "QVB_VERSION", Hex2(p.getqvbMajor(), p.getqvbMinor()));
    // DIB containers for PIA, op code and QVB are added only in detail mode.
    if (m_detail) AddDibContainer(m_tree, filePath, p, kQvb3Dib);
  }
}

}  // namespace Module::PlatformUpdate
