#include "modules/bmc/update/system_dib.h"

#include <vector>

#include "core/error_codes.h"
#include "core/error_mgr.h"
#include "core/hex_text.h"
#include "core/logger.h"
#include "core/result_status.h"
#include "core/x_tokenizer.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/update/mode_guard.h"
#include "modules/bmc/update/quorl_bmc_fw_controller.h"
#include "modules/image/dib_leaf_tree.h"
#include "modules/image/platform_update_module.h"
#include "modules/image/quorl_hex_file_parser.h"
#include "platform/clock.h"

namespace Module::Update {
namespace {

using QuorlBMCFWController_NS::ControllerKindRow;
using QuorlBMCFWController_NS::QuorlBMCFWController;
using QuorlHexFileParser_NS::QuorlHexFileParser;

// The kind a subscript names: one of a kind's addresses written as "C0" (compared as written, so
// "c0" is not the HSC's); any other address is a BMC.
const ControllerKindRow& KindNamed(const std::string& subscript, uint8_t address) {
  const ControllerKindRow* row = QuorlBMCFWController_NS::KindAt(address);
  if (row && subscript == Common::Text::UpperHex2(address)) return *row;
  return QuorlBMCFWController_NS::KindRow(QuorlHexFile_NS::QUORL_FW_BMC);
}

// Where the image file puts each area, read from the DIB's start text as the inventory shows it.
struct AreaStartRow {
  DibContainer dib;
  bool (QuorlHexFileParser::*present)() const;
  std::string (QuorlHexFileParser::*start)() const;
};
const AreaStartRow kAreaStarts[] = {
    {kBootDib, &QuorlHexFileParser::isBootAreaPresent, &QuorlHexFileParser::getBootAreaDibBootStart},
    {kOpCodeDib, &QuorlHexFileParser::isOpCodeAreaPresent, &QuorlHexFileParser::getOpcodeAreaDibOpStart},
    {kPiaDib, &QuorlHexFileParser::isPiaAreaPresent, &QuorlHexFileParser::getPiaAreaDibStartAddress},
    {kQvb3Dib, &QuorlHexFileParser::isQvbAreaPresent, &QuorlHexFileParser::getQvbAreaDibQvb3Start},
};

// The flash addresses the read-back is told, in the controller's order (Boot, OpCode, PIA,
// QVB3); 0 where the file says nothing usable.
struct AreaStarts {
  uint32_t boot = 0, opCode = 0, pia = 0, qvb = 0;
  uint32_t& of(DibContainer dib) {
    return dib == kBootDib ? boot : dib == kOpCodeDib ? opCode : dib == kPiaDib ? pia : qvb;
  }
};

// Addresses from 80000000h up are not flash offsets a controller answers for.
constexpr uint64_t kHighestTakenAddress = 0x7FFFFFFF;

bool PresentIn(const QuorlHexFileParser& model, DibContainer dib) {
  for (const AreaStartRow& row : kAreaStarts) {
    if (row.dib == dib) return (model.*row.present)();
  }
  return false;
}

[[noreturn]] void Fail(uint16_t code, const std::string& detail) {
  XLOG(2, "%s %s", ErrorManager::ErrorMgr::GetInstance().Get(code).c_str(), detail.c_str());
  Common::ThrowError(code, detail);
}

const char kSource[] = "FW Update";

}  // namespace

SystemDIB::SystemDIB(BMCConfig::BMCConfigModule& module, Platform::Clock& clock)
    : m_module(module), m_clock(clock) {}

SystemDIB::SystemDIB(std::unique_ptr<BMCConfig::BMCConfigModule> module, Platform::Clock& clock)
    : m_ownedModule(std::move(module)), m_module(*m_ownedModule), m_clock(clock) {}

SystemDIB::~SystemDIB() = default;

void SystemDIB::ProcessXQuery(const std::string& query, XAnswerMap& answer) {
  ProcessXQuery(query, XParamMap{}, answer, 0);
}

void SystemDIB::ProcessXQuery(const std::string& query, const XParamMap& params,
                              XAnswerMap& answer, int /*mode*/) {
  const auto fname = params.find("FNAME");
  const std::string fileName = fname == params.end() ? std::string() : fname->second;
  const auto isBin = params.find("ISBINFILE");
  const bool binary = isBin != params.end() && isBin->second == "TRUE";

  std::vector<std::string> tokens = Common::XTokenizer(query, '/').TokenList();
  const bool listing = !tokens.empty() && tokens.back() == "@children";
  if (listing) tokens.pop_back();

  // BMC, CONTROLLER[<hex>], INFO, then at most a DIB container and one of its fields. The whole
  // shape is checked before anything is sent.
  static const std::string kController = "CONTROLLER[";
  const bool shaped = tokens.size() >= 3 && tokens.size() <= 5 && tokens[0] == "BMC" &&
                      tokens[1].rfind(kController, 0) == 0 && tokens[1].back() == ']' &&
                      tokens[2] == "INFO" &&
                      (tokens.size() == 3 || DibContainerNamed(tokens[3]) != 0);
  if (!shaped) Fail(ErrorCode::kInvalidQuery, query);
  const std::string subscript =
      tokens[1].substr(kController.size(), tokens[1].size() - kController.size() - 1);
  const auto address = Common::Text::ParseNumber(subscript, 16);
  if (!address || *address > 0xFF) Fail(ErrorCode::kInvalidQuery, query);

  m_address = static_cast<uint8_t>(*address);
  const ControllerKindRow& row = KindNamed(subscript, m_address);
  // A kind whose DIBs are not read back this way (the ME) is no controller of these queries.
  if (row.queryDibs == 0) Fail(ErrorCode::kInvalidQuery, query);
  m_kind = row.kind;

  // Built only now: the controller asks the BMC its buffer size when it is made.
  m_controller = std::make_unique<QuorlBMCFWController>(m_module, m_address, m_kind, m_clock);
  m_controller->getInventoryFromDevice();

  const unsigned held = row.queryDibs;
  unsigned dibs = tokens.size() == 3 ? held : DibContainerNamed(tokens[3]);
  if (dibs & ~held) Fail(ErrorCode::kAreaNotPresent, query);
  if ((dibs & kQvb3Dib) && !m_controller->probeQVB3()) {
    dibs &= ~static_cast<unsigned>(kQvb3Dib);
    if (dibs == 0) Fail(ErrorCode::kQvbNotPresent, query);
  }

  Initialize(tokens[1], fileName, binary, dibs);

  std::string path;
  for (const std::string& token : tokens) path += "/" + token;
  if (listing) {
    m_tree.ResolveListing(path, answer);
  } else {
    ResolveQuery(path, answer);
  }
}

void SystemDIB::Initialize(const std::string& controller, const std::string& fileName,
                           bool binary, unsigned dibs) {
  m_tree = AnswerTree();  // one query's nodes, even when the object answers again
  m_tree.AddRoot("/BMC");
  const std::string info = AddNode(AddNode("/BMC", controller), "INFO");
  FillSystemDibDataStructures(info, fileName, binary, dibs);
}

void SystemDIB::FillSystemDibDataStructures(const std::string& infoPath,
                                            const std::string& fileName, bool binary,
                                            unsigned dibs) {
  QuorlBMCFWController& c = *m_controller;
  AreaStarts starts;
  if (!fileName.empty()) {
    // The image an update run loaded for its version lines is not read again.
    std::unique_ptr<QuorlHexFileParser> own;
    const QuorlHexFileParser* parser =
        PlatformUpdate::PlatformUpdateModule::UsingLoaded::ForOrLoad(fileName, binary, own);
    if (!parser->isHexFileLoaded()) {
      Fail(ErrorCode::kLoadFile, fileName + ": " + parser->getLoadDiagnostic());
    }
    for (const AreaStartRow& row : kAreaStarts) {
      if (!((*parser).*row.present)()) continue;
      const std::string text = ((*parser).*row.start)();
      const auto value =
          Common::Text::ParseNumber(text.rfind("0x", 0) == 0 ? text.substr(2) : text, 16);
      if (value && *value <= kHighestTakenAddress) starts.of(row.dib) = static_cast<uint32_t>(*value);
    }
  }

  const bool boot = dibs & kBootDib, opCode = dibs & kOpCodeDib, pia = dibs & kPiaDib,
             qvb = dibs & kQvb3Dib;
  const bool entered = c.enterUpdate(QuorlBMCFWController::BmcKey());
  // A refused entry because the controller already was in transfer mode still lets it be read;
  // it is then left there as it was found.
  const bool alreadyInTransfer = !entered && c.getXferMode();
  if (!entered && !alreadyInTransfer) Fail(ErrorCode::kEnterTransferMode, kSource);

  // Transfer mode is left whatever the read-back did; a read-back failure passes on after that,
  // unless the controller stayed in transfer mode: that is the failure to report.
  {
    ModePair pair = c.transferMode(false);
    if (!c.kindRow().queryLeaveRestores) pair.repair = nullptr;
    ModeGuard transfer(std::move(pair));
    if (!alreadyInTransfer) transfer.Entered();
    auto leave = [&] {
      if (transfer.entered() && !transfer.LeaveQuietly()) Fail(ErrorCode::kExitTransferMode, kSource);
    };
    try {
      const bool optimised =
          !fileName.empty() &&
          c.upLoadOptimizedDibFromSystem(boot, opCode, pia, qvb, starts.boot, starts.opCode,
                                         starts.pia, starts.qvb);
      if (!optimised) c.upLoadDibFromSystem(boot, opCode, pia, qvb);
    } catch (const ResultStatus&) {
      leave();
      throw;
    }
    leave();
  }

  // Only the DIBs the flash really holds are published: a container of an area that was not
  // found would show zeros as if the controller held them.
  const QuorlHexFileParser* model = c.systemImage();
  if (!model) Fail(ErrorCode::kLoadFirmwareConfiguration, kSource);
  unsigned found = 0;
  for (const AreaStartRow& row : kAreaStarts) {
    if ((dibs & row.dib) && PresentIn(*model, row.dib)) found |= row.dib;
  }
  if (found == 0) Fail(ErrorCode::kAreaNotPresent, kSource);
  AddDibContainers(m_tree, infoPath, *model, found);
}

std::string SystemDIB::AddNode(const std::string& parent, const std::string& name) {
  return m_tree.AddNode(parent, name);
}

std::string SystemDIB::InsertLeafXNode(const std::string& parent, const std::string& name,
                                       const std::string& value) {
  return m_tree.AddLeaf(parent, name, value);
}

bool SystemDIB::ResolveQuery(const std::string& path, XAnswerMap& answer) const {
  return Search(path, answer);
}

bool SystemDIB::Search(const std::string& path, XAnswerMap& answer) const {
  return m_tree.ResolveQuery(path, answer);
}

void SystemDIB::PruneResultMap(const std::string& path) { DeleteResultMap(path); }

void SystemDIB::DeleteResultMap(const std::string& path) { m_tree.PruneResultMap(path); }

}  // namespace Module::Update
