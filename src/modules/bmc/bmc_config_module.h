#pragma once
// Answers every query whose root is BMC by running the template stored under the query's key.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/result_status.h"
#include "core/x_module.h"
#include "modules/bmc/interpreter.h"
#include "modules/bmc/ipmi_transport.h"
#include "modules/bmc/platform_family.h"
#include "modules/bmc/symbol.h"
#include "modules/bmc/template_databases.h"

namespace Module::BMCConfig {

class BMCConfigModule : public Common::XModule {
 public:
  // Component mask 0 loads every component. transport: where every IPMI exchange of the module
  // goes; clock: every wait of its templates. family: the board's, which decides the attempts a
  // satellite controller gets.
  BMCConfigModule(uint64_t componentMask, IpmiTransport& transport, Platform::Clock& clock,
                  PlatformFamily family = PlatformFamily::kClassic);
  // Its interpreter works on its own tables.
  BMCConfigModule(const BMCConfigModule&) = delete;
  BMCConfigModule& operator=(const BMCConfigModule&) = delete;

  void ProcessXQuery(const std::string& query, XAnswerMap& answer) override;
  void ProcessXQuery(const std::string& query, const XParamMap& params, XAnswerMap& answer,
                     int mode) override;
  void SetXQuery(const std::string& query, const XParamMap& params) override;
  void SetXValue(const std::string& path, const std::string& value, bool perEntry) override;

  // The result of the GET template of query run with params: what ProcessXQuery with these
  // parameters (mode 0) answers under the query's path, without building the maps. Fails as
  // that does.
  Symbol Get(const std::string& query, std::initializer_list<QueryParam> params);

  // The component loading into databases of the caller's.
  static void LoadTables(uint64_t componentMask, bool lanWanted, SymbolTable& symbols,
                         IPMIFilterDB& filters, TableDB& tables, IPMIPacketDB& packets,
                         TemplateDB& templates);

  // The transport entry points of the firmware update.
  IpmiTransport& GetIPMI();
  // True when the transport now uses interface (0 KCS, 1 USB).
  bool SelectIPMIInterface(int interface);
  // The completion code of the module's last in-band answer, in decimal ("" before any).
  std::string LastCompletionCode() const {
    const Symbol* code = m_symbols.find("$BMC_COMPLETION_CODE");
    return code ? code->str() : std::string();
  }

  bool lanWanted() const { return m_lanWanted != 0; }
  bool loaded() const { return m_loaded != 0; }
  const TemplateDB& templates() const { return m_templates; }

 private:
  void Process(const std::string& query, XAnswerMap& answer);
  void LoadDB();
  void SetLanWanted(const std::string& query);
  // Runs a SET or parameterised key (params: an XParamMap or QueryParams); its result is stored
  // under it in results.
  template <class Params>
  void Run(const std::string& key, const std::string& query, const Params& params,
           Results& results, _XCOMMAND failureCommand);
  // The module's interpreter, as freshly built.
  Interpreter& MakeInterpreter();

  SymbolTable m_symbols;
  // The symbols as loaded, with the settings read at load; each query starts from them.
  std::shared_ptr<const SymbolTable> m_freshSymbols;
  IPMIFilterDB m_filters;
  TableDB m_tables;
  IPMIPacketDB m_packets;
  TemplateDB m_templates;
  uint64_t m_componentMask = 0;
  uint8_t m_lanWanted = 0;
  uint8_t m_loaded = 0;
  IpmiTransport& m_transport;
  std::string m_key;  // reused by Get
  // One for every query, so that what it keeps for reuse is kept between queries.
  Interpreter m_interpreter;
};

}  // namespace Module::BMCConfig
