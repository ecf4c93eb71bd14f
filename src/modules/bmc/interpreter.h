#pragma once
// The machine that runs templates: executes Functions over a symbol table, sends the packets of
// the packet database, cuts responses with the filter database, translates codes with the table
// database, calls other templates, and turns results into answer nodes.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/x_maps.h"
#include "modules/bmc/function.h"
#include "modules/bmc/platform_family.h"
#include "modules/bmc/raw_packet.h"
#include "modules/bmc/symbol.h"
#include "modules/bmc/template_databases.h"

namespace Module::BMCConfig {

// Template key -> the template's result.
using Results = std::map<std::string, Symbol>;

// One parameter of a query, which its template reads as "$" + name.
struct QueryParam {
  std::string_view name;
  std::string_view value;
};

struct _INTERPRETER_STATE {
  // Borrowed from the template database, never copied: the instruction being executed stays
  // where it is while a nested template runs and the caller's state waits on the stack.
  const Program* program = nullptr;
  int32_t pc = 0;
  int32_t stop = 0;
  // The key of the template running, held by its caller for as long as it runs.
  std::string_view key;
};

class Interpreter {
 public:
  // transport: where IPMI steps go; clock: every sleep and poll; family: the board's (see
  // RawPacketExecutor).
  Interpreter(SymbolTable& symbols, IPMIFilterDB& filters, TableDB& tables, IPMIPacketDB& packets,
              TemplateDB& templates, bool responseCache, IpmiTransport& transport, Platform::Clock& clock,
              PlatformFamily family);

  // As freshly built, keeping only storage for reuse: a module runs every query on one.
  void Reset() {
    m_stack.clear();
    m_state = _INTERPRETER_STATE();
    m_retryCount = 3;
    m_executor.Reset();
  }

  // Runs key with its children and converts the results into answer nodes.
  void router(const std::string& key, XAnswerMap& answer);
  void router(const std::string& key, Results& results);
  void rerouter(const std::string& key, Results& results);
  void one_way_router(const std::string& key, Results& results);
  void run(Results& results, const std::string& key, const Program* program = nullptr);
  void run_without_gc(Results& results, const std::string& key, const Program* program = nullptr);
  // SET and SETMAP: each parameter becomes "$" + its key, then key runs.
  void set(Results& results, const XParamMap& params, const std::string& key);
  void set(Results& results, std::span<const QueryParam> params, const std::string& key);
  void extract_and_inject(const std::string& key);
  void swap(const Results& results, XAnswerMap& answer);
  int32_t check_condition(const std::vector<std::string>& args);

  Symbol get(const std::string& name) { return m_symbols.get(name); }
  SymbolTable& get() { return m_symbols; }
  IPMIFilterDB getFilters() const { return m_filters; }
  IPMIPacketDB getPackets() const { return m_packets; }
  TableDB getTables() const { return m_tables; }
  TemplateDB getTemplates() const { return m_templates; }
  void restore(const SymbolTable& s) { m_symbols = s; }
  void restore(const IPMIFilterDB& f) { m_filters = f; }
  void restore(const IPMIPacketDB& p) { m_packets = p; }
  void restore(const TableDB& t) { m_tables = t; }
  void restore(const TemplateDB& t) { m_templates = t; }
  _INTERPRETER_STATE get_state() const { return m_state; }
  void restore_state(const _INTERPRETER_STATE& s) { m_state = s; }

  void SetRetryCount(int32_t count) { m_retryCount = count; }
  int32_t getRetryCount() const { return m_retryCount; }

  // The data steps, one handler per opcode (interpreter_data_ops.cpp).
  using DataOp = void (Interpreter::*)(const std::vector<std::string>& args);
  static DataOp FindDataOp(int32_t opcode);
  void opStore(const std::vector<std::string>& a);
  void opCopy(const std::vector<std::string>& a);
  void opAssign(const std::vector<std::string>& a);
  void opAppend(const std::vector<std::string>& a);
  void opPrepend(const std::vector<std::string>& a);
  void opThrow(const std::vector<std::string>& a);
  void opFormatString(const std::vector<std::string>& a);
  void opSplit(const std::vector<std::string>& a);
  void opJoin(const std::vector<std::string>& a);
  void opPad(const std::vector<std::string>& a);
  void opFlatten(const std::vector<std::string>& a);
  void opExclude(const std::vector<std::string>& a);
  void opFilter(const std::vector<std::string>& a);
  void opSize(const std::vector<std::string>& a);
  void opStringLength(const std::vector<std::string>& a);
  void opIncrement(const std::vector<std::string>& a);
  void opExpression(const std::vector<std::string>& a);
  void opMathematical(const std::vector<std::string>& a);
  void opPrint(const std::vector<std::string>& a);
  void opSleep(const std::vector<std::string>& a);

  // Strips "GET:/" or "SET:/"; other text is returned as it is.
  static std::string PathOf(const std::string& key);
  // Every "[...]" becomes "[]".
  static std::string ReduceSubscripts(const std::string& key);

 private:
  const Function* fetch();
  int32_t execute(const Function& f);
  int32_t FunctionalHandler(const Function& f);
  void Evaluate_Block();
  void SkipBlock();

  // One operation each; a = the instruction's arguments.
  void doIpmi(const std::vector<std::string>& a, bool throwOnFailure);
  void doIpmiResponse(const std::vector<std::string>& a);
  void doLookupTable(const std::vector<std::string>& a);
  void doMap(const std::vector<std::string>& a);
  void doTemplate(const std::vector<std::string>& a, bool catchFailure);
  void doPoll(const std::vector<std::string>& a);
  void doRead(const std::vector<std::string>& a);
  void doAssert(const std::vector<std::string>& a);
  void doIf(const std::vector<std::string>& a);
  void doWhile(const std::vector<std::string>& a);
  void doFor(const std::vector<std::string>& a);
  void doReturn(const std::vector<std::string>& a);

  // Result of a nested template run through the router.
  Symbol RunNested(const std::string& key);
  // Resolved argument i, "" when there is none.
  std::string Arg(const std::vector<std::string>& a, size_t i);
  void AddToList(const std::vector<std::string>& a, bool front);
  // Destination D (the last argument) = value, marked garbage.
  void SetDest(const std::vector<std::string>& a, Symbol value);
  // The same for a single text, kept in the storage the destination holds.
  void SetText(const std::vector<std::string>& a, std::string&& value);
  // The elements of an argument as views (a list's values, or a scalar cut at blanks), in
  // m_pieces; they may point into scratch, which must outlive them.
  const std::vector<std::string_view>& Views(const std::string& arg, Symbol& scratch);
  // The first value of a resolved argument ("" for none).
  std::string Text(const std::string& arg);
  // The values of a resolved argument: a list's elements, or a scalar cut at blanks.
  std::vector<std::string> Elements(const std::string& arg);

  SymbolTable& m_symbols;
  IPMIFilterDB& m_filters;
  TemplateDB& m_templates;
  std::vector<_INTERPRETER_STATE> m_stack;
  _INTERPRETER_STATE m_state;
  TableDB& m_tables;
  IPMIPacketDB& m_packets;
  std::string m_host = "localhost";
  bool m_responseCache;
  int32_t m_retryCount = 3;
  Platform::Clock& m_clock;
  // The newer-platform flag comes from the platform family of the board (platform_family.h).
  RawPacketExecutor m_executor;
  // Reused by IPMIResponse and Read for the pieces of a response.
  std::vector<std::string_view> m_pieces;
  // Reused for the name a template's result is kept under.
  std::string m_name;
  // Reused for the bytes of a request and the pieces of its text.
  std::vector<uint8_t> m_request;
  std::vector<std::string_view> m_packetPieces;
};

}  // namespace Module::BMCConfig
