#include "modules/bmc/bmc_config_module.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/error_codes.h"
#include "core/error_mgr.h"
#include "modules/bmc/components.h"
#include "modules/bmc/transfer_keys.h"

namespace Module::BMCConfig {
namespace {

constexpr _XCOMMAND kCommandSet = 1;

using ComponentLoader = void (*)(SymbolTable&, IPMIFilterDB&, TableDB&, IPMIPacketDB&,
                                 TemplateDB&);
template <class C>
void Load(SymbolTable& s, IPMIFilterDB& f, TableDB& t, IPMIPacketDB& p, TemplateDB& d) {
  C(s, f, t, p, d);
}

struct ComponentRow {
  uint64_t maskBit;
  ComponentLoader load;  // nullptr: no query of this utility reaches the component
  bool lan;
};

// In loading order for mask 0. The components this utility never reaches hold no rows and are
// not built; their bits stay reserved.
constexpr ComponentRow kComponents[] = {
    {0x1, Load<BmcConfig>, false},
    {0x8, nullptr, true},         // LAN
    {0x200000, nullptr, false},   // SMBIOS
    {0x40, nullptr, false},       // IPMI
    {0x20, nullptr, false},       // channel
    {0x2, Load<InfoConfig>, false},
    {0x4, nullptr, false},        // SDR
    {0x80000, nullptr, false},    // OEM
    {0x80, Load<ChassisConfig>, false},
    {0x100, nullptr, false},      // FRU
    {0x200, nullptr, false},      // SEL
    {0x400, nullptr, false},      // serial
    {0x800, nullptr, false},      // user
    {0x1000, nullptr, false},     // SOL
    {0x2000, nullptr, false},     // sensor
    {0x4000, nullptr, false},     // PEF
    {0x8000, Load<FirmwareConfig>, false},
    {0x10000, nullptr, false},    // node manager
    {0x20000, nullptr, false},    // boot
    {0x40000, Load<ControllerConfig>, false},
    {0x100000, nullptr, false},   // settings file
};

// What the components write depends only on the mask and the LAN choice, so it is built once per
// process; modules take shared copies of it.
struct LoadedTables {
  SymbolTable symbols;
  IPMIFilterDB filters;
  TableDB tables;
  IPMIPacketDB packets;
  TemplateDB templates;
  // symbols with the transfer-key settings of keyValues applied, rebuilt when they change.
  std::vector<std::string> keyValues;
  std::shared_ptr<const SymbolTable> keyed;
};

std::mutex g_loadedGuard;

LoadedTables& Loaded(uint64_t mask, bool lan) {
  static std::map<std::pair<uint64_t, bool>, LoadedTables> loaded;
  auto [it, fresh] = loaded.try_emplace({mask, lan});
  LoadedTables& l = it->second;
  if (fresh) {
    BMCConfigModule::LoadTables(mask, lan, l.symbols, l.filters, l.tables, l.packets, l.templates);
  }
  return l;
}

// The loaded symbols with the settings as they are now.
std::shared_ptr<const SymbolTable> Keyed(LoadedTables& l) {
  std::vector<std::string> values = TransferKeyValues();
  if (!l.keyed || values != l.keyValues) {
    auto keyed = std::make_shared<SymbolTable>(l.symbols);
    ApplyTransferKeyValues(*keyed, values, true);
    keyed->freeze();  // each module's copy shares it
    l.keyed = std::move(keyed);
    l.keyValues = std::move(values);
  }
  return l.keyed;
}

}  // namespace

BMCConfigModule::BMCConfigModule(uint64_t componentMask, IpmiTransport& transport, Platform::Clock& clock,
                                 PlatformFamily family)
    : m_componentMask(componentMask),
      m_transport(transport),
      m_interpreter(m_symbols, m_filters, m_tables, m_packets, m_templates, false, transport, clock,
                    family) {}

IpmiTransport& BMCConfigModule::GetIPMI() { return m_transport; }

bool BMCConfigModule::SelectIPMIInterface(int interface) {
  return GetIPMI().SelectInterface(interface);
}

void BMCConfigModule::LoadTables(uint64_t mask, bool lanWanted, SymbolTable& symbols,
                                 IPMIFilterDB& filters, TableDB& tables, IPMIPacketDB& packets,
                                 TemplateDB& templates) {
  auto load = [&](const ComponentRow& c) {
    if (c.load && (!c.lan || lanWanted)) c.load(symbols, filters, tables, packets, templates);
  };
  if (mask == 0) {
    for (const ComponentRow& c : kComponents) load(c);
    return;
  }
  // A selected set loads in mask-bit order.
  for (uint64_t bit = 1; bit != 0; bit <<= 1) {
    if (!(mask & bit)) continue;
    for (const ComponentRow& c : kComponents) {
      if (c.maskBit == bit) load(c);
    }
  }
}

void BMCConfigModule::LoadDB() {
  if (m_loaded) {
    m_symbols.restore(*m_freshSymbols);  // each query starts from the freshly loaded values
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_loadedGuard);
    LoadedTables& l = Loaded(m_componentMask, lanWanted());
    m_filters = l.filters;
    m_tables = l.tables;
    m_packets = l.packets;
    m_templates = l.templates;
    m_freshSymbols = Keyed(l);  // settings are read when a module loads
  }
  m_symbols = *m_freshSymbols;
  m_loaded = 1;
}

void BMCConfigModule::SetLanWanted(const std::string& query) {
  const bool noLan = query.find("/LAN") == std::string::npos && query != "/BMC" &&
                     query.find("/BMC/CHANNEL") == std::string::npos;
  m_lanWanted = noLan ? 0 : 1;
}

Interpreter& BMCConfigModule::MakeInterpreter() {
  m_interpreter.Reset();
  return m_interpreter;
}

void BMCConfigModule::ProcessXQuery(const std::string& query, XAnswerMap& answer) {
  Process(query, answer);
}

void BMCConfigModule::Process(const std::string& query, XAnswerMap& answer) {
  answer.clear();
  const std::string key = "GET:/" + query;
  SetLanWanted(query);
  LoadDB();
  MakeInterpreter().router(key, answer);
}

Symbol BMCConfigModule::Get(const std::string& query, std::initializer_list<QueryParam> params) {
  m_key.assign("GET:/").append(query);
  Results results;
  Run(m_key, query, std::span<const QueryParam>(params.begin(), params.size()), results, kCommandSet);
  return std::move(results[m_key]);
}

template <class Params>
void BMCConfigModule::Run(const std::string& key, const std::string& query, const Params& params,
                          Results& results, _XCOMMAND failureCommand) {
  SetLanWanted(query);
  LoadDB();
  Interpreter& interpreter = MakeInterpreter();
  try {
    interpreter.set(results, params, key);
  } catch (ResultStatus& status) {
    RStatus record;
    record.code = ErrorCode::kInvalidData;
    record.message = ErrorManager::ErrorMgr::GetInstance().Get(ErrorCode::kInvalidData);
    record.detail = query;
    record.command = kCommandSet;
    status.Insert(record);
    throw;
  }
  const Symbol& result = results[key];
  if (!result.empty() && (result.values().front() == "FAILURE" || result.values().front() == "ERROR")) {
    Common::ThrowError(ErrorCode::kOperationFailed, key, failureCommand);
  }
}

void BMCConfigModule::SetXQuery(const std::string& query, const XParamMap& params) {
  Results results;
  Run("SET:/" + query, query, params, results, 0);
}

void BMCConfigModule::ProcessXQuery(const std::string& query, const XParamMap& params,
                                    XAnswerMap& answer, int mode) {
  answer.clear();
  const std::string key = (mode == 0 ? "GET:/" : "SET:/") + query;
  Results results;
  Run(key, query, params, results, kCommandSet);
  MakeInterpreter().swap(results, answer);
}

void BMCConfigModule::SetXValue(const std::string& path, const std::string& value, bool) {
  // The value reaches the template as "$VALUE" and under the path's last name
  // ("/BMC/CONTROLLER[32]/MODE" = "OPERATIONAL" gives "$MODE").
  XParamMap params;
  std::string name = path.substr(path.find_last_of('/') + 1);
  name = name.substr(0, name.find('['));
  if (!name.empty()) params[name] = value;
  params["VALUE"] = value;
  Results results;
  Run("SET:/" + path, path, params, results, 0);
}

}  // namespace Module::BMCConfig
