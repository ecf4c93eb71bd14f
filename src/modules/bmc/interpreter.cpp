/*
 * Runs template programs that answer configuration queries of the form "GET:/path" or "SET:/path"
 * by exchanging raw IPMI packets with management controllers. A query enters through router or set
 * and reaches one_way_router. There, subscripts in the key are copied into "$NAME_NUMBER" symbols,
 * the template is found under the key with its subscripts emptied, and the interpreter state is
 * pushed so nested template calls resume their caller. run_without_gc then fetches and executes
 * the program's steps: If, While and For run or skip blocks up to their matching End, and Return
 * stops the program. Steps read and write the shared symbol table, most naming their destination
 * in their last argument, and each finished query leaves its result under "$" plus the key and in
 * the Results map, which swap turns into answer nodes.
 */
#include "modules/bmc/interpreter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "core/error_codes.h"
#include "core/error_mgr.h"
#include "core/lock.h"
#include "core/logger.h"
#include "modules/bmc/interpreter_values.h"
#include "modules/bmc/ipmi_transport.h"
#include "modules/bmc/map_conversions.h"
#include "modules/bmc/platform_family.h"
#include "modules/bmc/throw_names.h"
#include "platform/clock.h"

namespace Module::BMCConfig {
namespace {

// Passed as the last argument of ThrowError with the data, assertion and range failures raised by
// the IPMI, LookupTable and Assert steps below.
constexpr _XCOMMAND kCommandSet = 1;

using namespace Values;
using Common::Text::ForEachPiece;
// Named lock held in swap around each write into the caller's answer map.
const std::string kSwapLock = "GLOBAL_SWAP_LOCK";
// Receives the decimal completion code of every IPMI answer that arrives, so templates can read it
// after either IPMI step.
const std::string kCompletionCodeSymbol = "$BMC_COMPLETION_CODE";
// What a controller that does not answer reads as.
const char kNoAnswer[] = "CC";

// Names of non-zero completion codes, as IPMIResponse leaves them for Throw.
struct CompletionName {
  // Inclusive range of completion codes sharing one name; doIpmiResponse keeps the last matching
  // row, and no rows overlap.
  int first, last;
  const char* name;
};
// Only codes 192 through 214 are named; any other code, or a first element that is not decimal
// such as "CC", reads as kOtherCompletion. For example 210 falls in the last row and reads as
// RESPONSE_ERROR_ILLEGAL_COMMAND.
constexpr CompletionName kCompletionNames[] = {
    {192, 192, "RESPONSE_ERROR_RESOURCE_UNAVAILABLE"},
    {193, 193, "RESPONSE_ERROR_INVALID_COMMAND"},
    {194, 194, "RESPONSE_ERROR_INVALID_COMMAND_FOR_GIVEN_LUN"},
    {195, 195, "RESPONSE_ERROR_TIME_OUT"},
    {196, 196, "RESPONSE_ERROR_OUT_OF_SPACE"},
    {197, 197, "RESPONSE_ERROR_INVALID_RESERVATION_ID"},
    {198, 198, "RESPONSE_ERROR_REQUEST_DATA_TRUNCATED"},
    {199, 199, "RESPONSE_ERROR_REQUEST_DATA_LENGTH_INVALID"},
    {200, 200, "RESPONSE_ERROR_REQUEST_DATA_FIELD_LENGTH_EXCEEDED"},
    {201, 201, "RESPONSE_ERROR_PARAMETER_OUT_OF_RANGE"},
    {202, 202, "RESPONSE_ERROR_NO_OF_REQUESTED_BYTES"},
    {203, 203, "RESPONSE_ERROR_REQUESTED_SENSOR_DATA_NOT_PRESENT"},
    {204, 204, "RESPONSE_ERROR_INVALID_DATA_FIELD_IN_REQUEST"},
    {205, 214, "RESPONSE_ERROR_ILLEGAL_COMMAND"},
};
const char kOtherCompletion[] = "IPMI_RESPONSE_ERROR";

// Subscripts the templates rely on. A controller is named by its IPMB address in decimal
// ("/BMC/CONTROLLER[32]/MODE" is the BMC at 20h), so that subscript must be a decimal byte.
struct SubscriptRule {
  // Matched exactly against the text before '['; the index must parse in radix with no sign and no
  // trailing text, and be at most max.
  std::string_view segment;
  int radix;
  unsigned long max;
};
// Only CONTROLLER subscripts are checked; any other subscript is copied into its symbol as
// written, even when empty.
constexpr SubscriptRule kSubscriptRules[] = {
    {"CONTROLLER", 10, 255},
};

// Bounds of Poll: at most 100 s between tries and 180 tries.
constexpr long kPollMaxInterval = 100;
// Poll clamps its interval and count into 0 up to these limits, so one Poll makes at most 179
// sleeps of 100 s.
constexpr long kPollMaxCount = 180;

// Both flags are read from the logger instance on each call, so a change is seen at the next
// check.
bool Logging() { return LOGGER::Logger::CreateInstance()->enabled == 1; }
bool LockLogging() { return LOGGER::Logger::CreateInstance()->lockLogging == 1; }

}  // namespace

// The executor gets the transport, the clock and whether IsNewerPlatform holds for the family; the
// cache flag decides in doIpmi whether answers are kept by packet text.
Interpreter::Interpreter(SymbolTable& symbols, IPMIFilterDB& filters, TableDB& tables,
                         IPMIPacketDB& packets, TemplateDB& templates, bool responseCache,
                         IpmiTransport& transport, Platform::Clock& clock, PlatformFamily family)
    : m_symbols(symbols),
      m_filters(filters),
      m_templates(templates),
      m_tables(tables),
      m_packets(packets),
      m_responseCache(responseCache),
      m_clock(clock),
      m_executor(transport, clock, IsNewerPlatform(family)) {}

// Strips a leading "GET:/" or "SET:/", so "GET:/BMC/MODE" becomes "BMC/MODE"; any other key is
// returned unchanged.
std::string Interpreter::PathOf(const std::string& key) {
  if (key.rfind("GET:/", 0) == 0 || key.rfind("SET:/", 0) == 0) return key.substr(5);
  return key;
}

// Empties every bracketed subscript but keeps the brackets, so "GET:/BMC/CONTROLLER[32]/MODE"
// becomes "GET:/BMC/CONTROLLER[]/MODE", the form templates are looked up under. Characters after a
// '[' with no closing ']' are dropped.
std::string Interpreter::ReduceSubscripts(const std::string& key) {
  std::string out;
  out.reserve(key.size());
  bool inside = false;
  for (char c : key) {
    if (inside) {
      if (c == ']') {
        out += ']';
        inside = false;
      }
      continue;
    }
    out += c;
    if (c == '[') inside = true;
  }
  return out;
}

// Runs the query into a fresh Results, then converts every entry, the key and all descendants
// reached, into answer nodes.
void Interpreter::router(const std::string& key, XAnswerMap& answer) {
  Results results;
  rerouter(key, results);
  swap(results, answer);
}

// Adds to results without converting, for callers such as RunNested that keep the Results form.
void Interpreter::router(const std::string& key, Results& results) { rerouter(key, results); }

// Answers a key and then, depth first, every child its result lists: a list result holds full
// child paths, each run as "GET:/" plus the path. A child already present in results is not run
// again.
void Interpreter::rerouter(const std::string& key, Results& results) {
  // Only a path whose last name is "@children" needs cutting into names.
  std::string_view last(key);
  while (!last.empty() && last.back() == '/') last.remove_suffix(1);
  // The last name after trailing slashes; when there is no '/', find_last_of returns npos and the
  // +1 wraps to 0, keeping the whole key.
  last = last.substr(last.find_last_of('/') + 1);
  if (last.ends_with("@children")) {
    // An "@children" key runs the template of its parent path instead and returns; the results are
    // stored under that parent key, not under the "@children" key.
    std::vector<std::string> tokens = Common::Text::Split(PathOf(key), '/');
    if (!tokens.empty() && tokens.back() == "@children") {
      tokens.pop_back();
      one_way_router("GET:/" + std::string(tokens.empty() ? "" : "/") + Common::Text::Join(tokens, "/"),
                     results);
      return;
    }
  }
  one_way_router(key, results);
  // A leaf result ends the walk here.
  if (!results[key].isList()) return;
  // A copy, so the loop walks a list that the recursive calls below cannot change while they add
  // entries to results.
  const Symbol result = results[key];
  for (const std::string& child : result.values()) {
    const std::string childKey = "GET:/" + child;
    if (results.count(childKey)) continue;
    m_symbols.stinking_garbage_collector();
    rerouter(childKey, results);
  }
}

// Runs exactly one template for key without following children. extract_and_inject runs first so
// the template can read its subscripts as symbols; an unknown key throws kInvalidQuery.
void Interpreter::one_way_router(const std::string& key, Results& results) {
  extract_and_inject(key);
  const bool subscripted = key.find('[') != std::string::npos;
  const Program* program =
      subscripted ? m_templates.find(ReduceSubscripts(key)) : m_templates.find(key);
  if (!program) {
    if (Logging()) XLOG(1, "%s: %s", key.c_str(), "Invalid query...");
    Common::ThrowError(ErrorCode::kInvalidQuery, key);
  }
  // The state is restored on both return and exception, so when a step inside a running template
  // calls another one, the caller continues at its own program and pc.
  m_stack.push_back(std::move(m_state));  // run sets every field of the state anew
  try {
    run(results, key, program);
  } catch (...) {
    m_state = std::move(m_stack.back());
    m_stack.pop_back();
    throw;
  }
  m_state = std::move(m_stack.back());
  m_stack.pop_back();
}

// Copies each subscript of the key's path into "$" + name + "_NUMBER": CONTROLLER[32] sets
// $CONTROLLER_NUMBER to "32" once the rule check passes. A '[' without ']' throws kNoIndex; a
// CONTROLLER index that is empty, signed, not plain decimal or above 255 throws kNoIndex or
// kOutOfRange before it or any later segment is copied.
void Interpreter::extract_and_inject(const std::string& key) {
  if (key.find('[') == std::string::npos) return;  // no segment carries a subscript
  const std::string path = PathOf(key);
  size_t start = 0;
  // Uses <= so the segment after the last '/' is visited, even when it is empty.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    start = end + 1;
    const size_t open = segment.find('[');
    if (open == std::string::npos) continue;
    const size_t close = segment.find(']', open);
    const std::string name = segment.substr(0, open);
    if (close == std::string::npos) Common::ThrowError(ErrorCode::kNoIndex, name + " has no index given");
    const std::string index = segment.substr(open + 1, close - open - 1);
    for (const SubscriptRule& rule : kSubscriptRules) {
      if (rule.segment != name) continue;
      if (index.empty()) Common::ThrowError(ErrorCode::kNoIndex, name + " has no index given");
      char* stop = nullptr;
      const unsigned long v = std::strtoul(index.c_str(), &stop, rule.radix);
      // strtoul itself accepts a leading sign, so signs are refused separately; "0x20" stops at
      // 'x' and fails the *stop test, while "300" parses and fails the max test.
      if (*stop != '\0' || index[0] == '-' || index[0] == '+' || v > rule.max) {
        Common::ThrowError(ErrorCode::kOutOfRange, name + "[" + index + "] Index Data out of Range");
      }
    }
    m_symbols["$" + name + "_NUMBER"] = index;
  }
}

// Garbage is collected only after the result has been stored under "$" + key and in results.
void Interpreter::run(Results& results, const std::string& key, const Program* program) {
  run_without_gc(results, key, program);
  m_symbols.garbage_collector();
}

// A null program is looked up by the key as given; an empty or unknown one throws kInvalidQuery.
// The loop ends when a Return sets stop or the program runs past its last step.
void Interpreter::run_without_gc(Results& results, const std::string& key,
                                 const Program* program) {
  if (!program) program = m_templates.find(key);
  if (!program || program->empty()) {
    if (Logging()) XLOG(1, "%s: %s", key.c_str(), "Invalid query...");
    Common::ThrowError(ErrorCode::kInvalidQuery, key);
  }
  m_state.program = program;
  m_state.pc = 0;
  m_state.stop = 0;
  m_state.key = key;
  // A template that ends without a result answers nothing, not its predecessor's result.
  m_symbols.erase(kResult);
  while (!m_state.stop) {
    const Function* f = fetch();
    if (!f) break;
    execute(*f);
  }
  Symbol scratch;
  const Symbol* result = &m_symbols.ref(kResult, scratch);
  // A list result names children relative to this key: with key "GET:/BMC" and result ["A","B"],
  // the stored result is ["BMC/A","BMC/B"], which rerouter turns into "GET:/BMC/A" and
  // "GET:/BMC/B".
  if (result->isList()) {
    const std::string base = PathOf(key);
    std::vector<std::string> children;
    for (const std::string& name : result->values()) children.push_back(base + "/" + name);
    scratch = std::move(children);
    result = &scratch;
  }
  // m_name is a reused buffer for the "$" + key symbol name; the same value goes into the symbol
  // table, where later steps can read it, and into results.
  m_name.assign(1, '$').append(key);
  m_symbols[m_name] = *result;
  results[key] = *result;
  m_symbols.mark_as_stinking_garbage(kResult);
}

// Each parameter becomes the symbol "$" + name before the template runs, so the template reads its
// inputs from those symbols; children are not followed.
void Interpreter::set(Results& results, const XParamMap& params, const std::string& key) {
  for (const auto& [name, value] : params) m_symbols["$" + name] = value;
  one_way_router(key, results);
}

// Same as the map overload, with m_name reused for each symbol name.
void Interpreter::set(Results& results, std::span<const QueryParam> params, const std::string& key) {
  for (const QueryParam& p : params) {
    m_name.assign(1, '$').append(p.name);
    m_symbols[m_name].assign(p.value);
  }
  one_way_router(key, results);
}

// A list result becomes a container node and anything else a leaf; node keys drop the GET:/ or
// SET:/ prefix. The lock is taken only around each insertion into answer.
void Interpreter::swap(const Results& results, XAnswerMap& answer) {
  for (const auto& [key, symbol] : results) {
    _XNode node;
    node.kind = symbol.isList() ? XNODE_CONTAINER : XNODE_LEAF;
    node.values = symbol.values();
    Common::ScopedSymLock lock(kSwapLock);
    answer[PathOf(key)] = std::move(node);
  }
}

// Evaluates "a op b" followed by groups of "AND|OR a op b", left to right with no precedence, so
// "A OR B AND C" is (A OR B) AND C. Fewer than three arguments, or a conjunction other than AND or
// OR, yields 0; a trailing group of fewer than four arguments is ignored.
int32_t Interpreter::check_condition(const std::vector<std::string>& args) {
  auto compare = [this](const std::string& a, const std::string& op, const std::string& b) {
    const std::string l = Text(a), r = Text(b);
    long long li = 0, ri = 0;
    int c;
    // Both sides compare by value when both parse as decimal: "10" >= "9" holds, though as text
    // "10" sorts before "9".
    if (ParseDecimal(l, li) && ParseDecimal(r, ri)) {
      c = li < ri ? -1 : (li > ri ? 1 : 0);
    } else {
      c = l.compare(r);
    }
    if (op == "==") return c == 0;
    if (op == "!=") return c != 0;
    if (op == "<=") return c <= 0;
    if (op == ">=") return c >= 0;
    // Only ==, !=, <= and >= are known; any other operator, < and > included, is false.
    return false;
  };
  if (args.size() < 3) return 0;
  bool value = compare(args[0], args[1], args[2]);
  for (size_t i = 3; i + 4 <= args.size(); i += 4) {
    const bool next = compare(args[i + 1], args[i + 2], args[i + 3]);
    if (args[i] == "AND") value = value && next;
    else if (args[i] == "OR") value = value || next;
    else return 0;
  }
  return value ? 1 : 0;
}

// Returns the step at pc and advances pc, so a handler sees pc already at the following step;
// returns null past the end.
const Function* Interpreter::fetch() {
  if (!m_state.program || m_state.pc < 0 ||
      m_state.pc >= static_cast<int32_t>(m_state.program->size())) {
    return nullptr;
  }
  return &(*m_state.program)[m_state.pc++];
}

int32_t Interpreter::execute(const Function& f) { return FunctionalHandler(f); }

// Runs steps until the End closing this block, which is consumed, or until stop or the program's
// end. Nested blocks consume their own End inside their handlers, so the first End seen here is
// this block's.
void Interpreter::Evaluate_Block() {
  while (!m_state.stop) {
    const Function* f = fetch();
    if (!f || f->opcode() == End) return;
    execute(*f);
  }
}

// Advances pc past the End matching the block just entered, counting If, For and While as openers;
// without that End, pc is left at the program's end.
void Interpreter::SkipBlock() {
  int depth = 1;
  while (depth > 0) {
    const Function* f = fetch();
    if (!f) return;
    const int32_t op = f->opcode();
    if (op == If || op == For || op == While) ++depth;
    if (op == End) --depth;
  }
}

// The last argument names the destination for SetDest and SetText; with no arguments nothing is
// written.
void Interpreter::SetDest(const std::vector<std::string>& a, Symbol value) {
  if (a.empty()) return;
  m_symbols.set_garbage(a.back(), std::move(value));
}

void Interpreter::SetText(const std::vector<std::string>& a, std::string&& value) {
  if (a.empty()) return;
  m_symbols.set_garbage(a.back(), std::move(value));
}

// A reference argument is read as its symbol's text; anything else is a literal and returned as
// is.
std::string Interpreter::Text(const std::string& arg) {
  if (!SymbolTable::IsReference(arg)) return arg;
  Symbol scratch;
  return m_symbols.ref(arg, scratch).str();
}

// A list symbol gives its elements; a single value is split at blanks, so "0 5 A0" gives three
// elements; an empty symbol gives none.
std::vector<std::string> Interpreter::Elements(const std::string& arg) {
  Symbol scratch;
  const Symbol& s = m_symbols.ref(arg, scratch);
  if (s.isList()) return s.values();
  return s.empty() ? std::vector<std::string>() : Common::Text::Split(s.values().front(), ' ');
}

// Always returns 0; failures leave through ThrowError. Opcodes outside this switch are looked up
// with FindDataOp and called as member functions on the same arguments; End does nothing here
// because Evaluate_Block and SkipBlock read it themselves.
int32_t Interpreter::FunctionalHandler(const Function& f) {
  // Control flow and the steps that reach controllers and other templates stay here; the data
  // steps are rows of the data-opcode table.
  const std::vector<std::string>& a = f.args();
  switch (f.opcode()) {
    case IPMI: doIpmi(a, true); break;
    case IPMI_Without_Throw: doIpmi(a, false); break;
    case IPMIResponse: doIpmiResponse(a); break;
    case LookupTable: doLookupTable(a); break;
    case Map: doMap(a); break;
    case Template: doTemplate(a, false); break;
    case Template_with_Catch: doTemplate(a, true); break;
    case Poll: doPoll(a); break;
    case Read: doRead(a); break;
    case Assert: doAssert(a); break;
    case If: doIf(a); break;
    case While: doWhile(a); break;
    case For: doFor(a); break;
    case Return: doReturn(a); break;
    case End: break;
    default:
      if (const DataOp op = FindDataOp(f.opcode())) (this->*op)(a);
      break;  // an opcode outside the tables does nothing
  }
  return 0;
}

// There is no else branch: a false condition skips to the matching End.
void Interpreter::doIf(const std::vector<std::string>& a) {
  if (check_condition(a)) {
    Evaluate_Block();
  } else {
    SkipBlock();
  }
}

// body is the step after While; the condition is tested before each pass with the current symbols,
// and pc is rewound to body for each pass. Afterwards pc is rewound once more and the block
// skipped past its End; after a Return, pc is left as is since run stops anyway.
void Interpreter::doWhile(const std::vector<std::string>& a) {
  const int32_t body = m_state.pc;
  while (!m_state.stop && check_condition(a)) {
    m_state.pc = body;
    Evaluate_Block();
  }
  if (m_state.stop) return;
  m_state.pc = body;
  SkipBlock();
}

// Arguments are the loop variable's name without "$", then the first and last values, both
// inclusive: "i", 1 and 3 run the body with $i = "1", "2", "3", leaving $i at "3". With fewer than
// three arguments, from 0 and to -1 give no pass.
void Interpreter::doFor(const std::vector<std::string>& a) {
  const int32_t body = m_state.pc;
  long long from = 0, to = -1;
  if (a.size() >= 3) {
    ParseDecimal(Text(a[1]), from);
    ParseDecimal(Text(a[2]), to);
  }
  std::string name = "$";
  if (!a.empty()) name.append(Text(a[0]));
  for (long long i = from; i <= to && !m_state.stop; ++i) {
    m_symbols[name] = std::to_string(i);
    m_state.pc = body;
    Evaluate_Block();
  }
  if (m_state.stop) return;
  m_state.pc = body;
  SkipBlock();
}

// Copies the named symbol into kResult, or clears it for kNull or no argument, and sets stop,
// which ends the loops of doWhile, doFor, Evaluate_Block and run_without_gc in turn.
void Interpreter::doReturn(const std::vector<std::string>& a) {
  Symbol& result = m_symbols[kResult];
  if (!a.empty() && a[0] != kNull) {
    Symbol scratch;
    result = m_symbols.ref(a[0], scratch);  // into the storage the result holds
  } else {
    result.clear();
  }
  m_symbols.mark_as_stinking_garbage(kResult);
  m_state.stop = 1;
}

// a[0] names a packet whose tokens are literals or symbol references; a.back() receives the answer
// text. With throwOnFailure false, a failed exchange other than kDriverInit answers "CC" instead
// of throwing.
void Interpreter::doIpmi(const std::vector<std::string>& a, bool throwOnFailure) {
  if (a.size() < 2) return;
  const Symbol* tokens = m_packets.find(a[0]);
  if (!tokens) Common::ThrowError(ErrorCode::kInvalidQuery, a[0]);
  // The packet: every value of every token, cut at blanks. Its text (the pieces joined by single
  // blanks) is written only for those who read it.
  std::vector<uint8_t>& bytes = m_request;
  std::vector<std::string_view>& pieces = m_packetPieces;
  bytes.clear();
  pieces.clear();
  for (const std::string& token : tokens->values()) {
    bool any = false, ok = true;
    auto add = [&](const std::string& v) {
      ForEachPiece(v, ' ', [&](std::string_view byte) {
        // A byte the transport cannot read would go out as some other byte: refuse the packet.
        const auto value = byte.size() <= 2 ? Common::Text::ParseNumber(byte, 16) : std::nullopt;
        ok = ok && value.has_value();
        bytes.push_back(static_cast<uint8_t>(value.value_or(0)));
        pieces.push_back(byte);
        any = true;
      });
    };
    if (SymbolTable::IsReference(token)) {
      Symbol unused;
      for (const std::string& v : m_symbols.ref(token, unused).values()) add(v);
    } else {
      add(token);  // a literal token stands for itself
    }
    // A token that yields no byte, such as an empty symbol, also fails the packet.
    if (!any || !ok) Common::ThrowError(ErrorCode::kInvalidData, a[0] + ": " + token, kCommandSet);
  }
  const bool log = Logging();
  std::string packet;
  if (log || m_responseCache || bytes.size() < RawPacketExecutor::kHeaderBytes) {  // a short one fails, naming it
    for (std::string_view piece : pieces) {
      if (!packet.empty()) packet += ' ';
      packet += piece;
    }
  }
  if (log) {
    XLOG(2, "Query = %.*s", static_cast<int>(m_state.key.size()), m_state.key.data());
    // A request whose text contains PASSWORD is left out of the log.
    if (packet.find("PASSWORD") == std::string::npos) XLOG(2, "\tIPMI Request = %s", packet.c_str());
  }
  std::string cacheName;
  if (m_responseCache) {
    // Cached answers are keyed by m_host and packet text, so the same bytes under a different
    // m_host are asked again; a hit writes the kept answer and sends nothing.
    cacheName = "$" + m_host + "@" + packet;
    if (const Symbol* cached = m_symbols.find(cacheName)) {
      SetDest(a, *cached);
      return;
    }
  }
  // Only the log reads the time taken.
  const uint64_t start = log ? m_clock.TickMs() : 0;
  // The answer as the templates read it: the completion code in decimal, then each data byte in
  // upper-case hexadecimal without leading zeros, blank-separated.
  std::string text;
  auto exchange = [&] {
    const RawPacketExecutor::Answer answer = m_executor.Exchange(bytes, packet);
    // A missing controller writes nothing to kCompletionCodeSymbol, so it keeps the previous
    // answer's code.
    if (answer.noController) {
      text = kNoAnswer;
      return;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Example: completion code 0 with data bytes 05 A0 00 gives "0 5 A0 0".
    text = std::to_string(answer.completionCode);
    m_symbols[kCompletionCodeSymbol] = text;  // every answer's, for the templates that read it
    text.reserve(text.size() + 3 * static_cast<size_t>(answer.count));
    for (uint8_t i = 0; i < answer.count; ++i) {
      const uint8_t b = answer.data[i];
      text += ' ';
      if (b >> 4) text += kDigits[b >> 4];
      text += kDigits[b & 0xF];
    }
  };
  if (throwOnFailure) {
    exchange();
  } else {
    try {
      exchange();
    } catch (const ResultStatus& status) {
      // A controller that does not answer reads as "CC"; having no IPMI link at all is not a
      // property of one controller, and swallowing it would let an inventory report success.
      if (status.getval() == ErrorCode::kDriverInit) throw ResultStatus(status);
      text = kNoAnswer;
    }
  }
  if (log) {
    XLOG(2, "\tIPMI Response = %s, %d msec", text.c_str(),
         static_cast<int>(m_clock.TickMs() - start));
  }
  // "CC" answers are cached too, so later identical packets read as "CC" without asking again.
  if (m_responseCache) m_symbols[cacheName] = text;
  SetText(a, std::move(text));
}

// The views point into the resolved symbol, which may be scratch, so the caller must keep scratch
// alive while reading them; m_pieces is reused, so the next Views call overwrites the returned
// list.
const std::vector<std::string_view>& Interpreter::Views(const std::string& arg, Symbol& scratch) {
  const Symbol& source = m_symbols.ref(arg, scratch);
  m_pieces.clear();
  if (source.isList()) {
    m_pieces.assign(source.values().begin(), source.values().end());
  } else if (!source.empty()) {
    ForEachPiece(source.values().front(), ' ', [&](std::string_view p) { m_pieces.push_back(p); });
  }
  return m_pieces;
}

// a[0] is an IPMI answer, a[1] a filter and a.back() the destination. Completion code "0" stores
// the elements the filter picks; any other first element stores a completion name instead of
// throwing, e.g. "193" gives RESPONSE_ERROR_INVALID_COMMAND, and "CC" or an empty answer gives
// IPMI_RESPONSE_ERROR.
void Interpreter::doIpmiResponse(const std::vector<std::string>& a) {
  if (a.size() < 3) return;
  // The response's elements as views: only the picked ones are copied.
  Symbol scratch;
  const std::vector<std::string_view>& list = Views(a[0], scratch);
  if (!list.empty() && list[0] == "0") {
    SetDest(a, FromList(PickByFilter(m_filters.find(a[1]), list)));
    return;
  }
  long long code = -1;
  const char* name = kOtherCompletion;
  if (!list.empty() && ParseDecimal(std::string(list[0]), code)) {
    for (const CompletionName& n : kCompletionNames) {
      if (code >= n.first && code <= n.last) name = n.name;
    }
  }
  SetDest(a, Symbol(name));
}

// The value is upper-cased before lookup, so "on" finds a row keyed "ON". A miss throws
// kInvalidData in a query whose key contains "SET:", and otherwise stores kError.
void Interpreter::doLookupTable(const std::vector<std::string>& a) {
  if (a.size() < 3) return;
  const std::string value = Common::Text::ToUpper(Text(a[0]));
  const TableDB::Table table = m_tables.get(a[1]);
  auto it = table.find(value);
  if (it != table.end()) {
    SetDest(a, Symbol(it->second));
    return;
  }
  if (m_state.key.find("SET:") != std::string::npos) {
    Common::ThrowError(ErrorCode::kInvalidData, "Table Lookup", kCommandSet);
  }
  SetDest(a, Symbol(kError));
}

// a[1] is the map function; its operand a[2] is read only when MapTakesOperand says it takes one
// and there are four arguments. A reference to a symbol that does not exist stores kError instead
// of mapping.
void Interpreter::doMap(const std::vector<std::string>& a) {
  if (a.size() < 3) return;
  const std::string function = Text(a[1]);
  const std::optional<bool> operand = MapTakesOperand(function);
  if (SymbolTable::IsReference(a[0]) && !m_symbols.contains(a[0])) {
    if (Logging()) XLOG(1, "%s: Symbol not Found", a[0].c_str());
    SetDest(a, Symbol(kError));
    return;
  }
  const std::string value = Text(a[0]);
  const std::string op = (operand.value_or(false) && a.size() >= 4) ? Text(a[2]) : "";
  SetDest(a, Symbol(ApplyMap(function, value, op)));
}

// Runs key as a separate query, children included, and returns only its own entry.
Symbol Interpreter::RunNested(const std::string& key) {
  Results results;
  router(key, results);
  return results[key];
}

// A key without a GET:/ or SET:/ prefix is run as GET, so "BMC/MODE" runs "GET:/BMC/MODE". The
// result goes into kResult and "$" + key, so a calling template that ends right after this step
// answers with the nested result. A failure rethrows unless catchFailure is set, in which case
// "FAILURE" is stored.
void Interpreter::doTemplate(const std::vector<std::string>& a, bool catchFailure) {
  if (a.empty()) return;
  std::string key = Text(a[0]);
  if (key.rfind("GET:/", 0) != 0 && key.rfind("SET:/", 0) != 0) key = "GET:/" + key;
  const uint64_t start = m_clock.TickMs();
  auto elapsed = [&] { return static_cast<int>(m_clock.TickMs() - start); };
  Symbol result;
  try {
    result = RunNested(key);
    if (LockLogging()) XLOG(2, "Success: Template \"%s\" exec time is %d msec", key.c_str(), elapsed());
  } catch (const ResultStatus&) {
    if (LockLogging()) XLOG(2, "Failed: Template \"%s\" exec time is %d msec", key.c_str(), elapsed());
    if (!catchFailure) throw;
    result = Symbol("FAILURE");
  }
  m_symbols[kResult] = result;
  m_symbols["$" + key] = result;
}

// Arguments: query, expected text, interval in seconds, count, destination. The query runs up to
// count times until its result text equals expected, with a sleep between tries but not after the
// last: interval 5 and count 3 give at most three tries and two 5000 ms sleeps. A count of 0 makes
// no try and stores "FALSE".
void Interpreter::doPoll(const std::vector<std::string>& a) {
  if (a.size() < 5) return;
  std::string query = Text(a[0]);
  if (query.rfind("GET:/", 0) != 0 && query.rfind("SET:/", 0) != 0) query = "GET:/" + query;
  const std::string expected = Text(a[1]);
  long long interval = 0, count = 0;
  ParseDecimal(Text(a[2]), interval);
  ParseDecimal(Text(a[3]), count);
  interval = std::clamp<long long>(interval, 0, kPollMaxInterval);
  count = std::clamp<long long>(count, 0, kPollMaxCount);
  bool reached = false;
  // Each try asks the controller: an answer kept from before cannot show the change awaited.
  IpmiTransport::AskingAgain askAgain;
  for (long long i = 1; i <= count && !reached; ++i) {
    if (Logging()) {
      XLOG(2, "Polling %d time with sleep of %d second for %s query", static_cast<int>(i),
           static_cast<int>(interval), query.c_str());
    }
    try {
      reached = RunNested(query).str() == expected;
    } catch (const ResultStatus&) {
      reached = false;  // a controller busy changing mode may not answer; try again
    }
    if (!reached && i < count) m_clock.SleepMs(static_cast<uint32_t>(interval) * 1000);
  }
  SetDest(a, Symbol(reached ? "TRUE" : "FALSE"));
}

// a[1] picks elements by position as "N", "N-M" or "N-SIZE", zero-based and inclusive. For "0 5 A0
// 3", "1-2" gives "5 A0", "2-SIZE" gives "A0 3", and "4" gives kError.
void Interpreter::doRead(const std::vector<std::string>& a) {
  if (a.size() < 3) return;
  Symbol scratch;
  const std::vector<std::string_view>& list = Views(a[0], scratch);
  const std::string where = Text(a[1]);
  const size_t dash = where.find('-');
  long long from = -1, to = -1;
  bool ok;
  if (dash == std::string::npos) {
    ok = ParseDecimal(where, from);
    to = from;
  } else {
    const std::string end = where.substr(dash + 1);
    ok = ParseDecimal(where.substr(0, dash), from);
    if (end == "SIZE") to = static_cast<long long>(list.size()) - 1;
    else ok = ok && ParseDecimal(end, to);
  }
  // A position past the end, or a reversed range, reads as "ERROR".
  if (!ok || from < 0 || to < from || static_cast<size_t>(to) >= list.size()) {
    SetDest(a, Symbol(kError));
    return;
  }
  std::string run;
  for (long long i = from; i <= to; ++i) {
    if (i > from) run += ' ';
    run += list[static_cast<size_t>(i)];
  }
  SetText(a, std::move(run));
}

// ASSERT checks the remaining arguments as a condition and throws kInvalidData when it is false.
// RANGE_CHECK value lo hi throws kOutOfRange unless all three are decimal and lo <= value <= hi,
// so "300" against 0 and 255 throws. STR_SIZE_CHECK value max throws when the text is longer than
// max. An unknown kind, or too few arguments, checks nothing.
void Interpreter::doAssert(const std::vector<std::string>& a) {
  if (a.empty()) return;
  const std::string kind = a[0];
  if (kind == "ASSERT") {
    const std::vector<std::string> cond(a.begin() + 1, a.end());
    if (!check_condition(cond)) Common::ThrowError(ErrorCode::kInvalidData, "Assert", kCommandSet);
  } else if (kind == "RANGE_CHECK" && a.size() >= 4) {
    long long v = 0, lo = 0, hi = 0;
    const std::string value = Text(a[1]);
    if (!ParseDecimal(value, v) || !ParseDecimal(Text(a[2]), lo) ||
        !ParseDecimal(Text(a[3]), hi) || v < lo || v > hi) {
      Common::ThrowError(ErrorCode::kOutOfRange, value, kCommandSet);
    }
  } else if (kind == "STR_SIZE_CHECK" && a.size() >= 3) {
    long long max = 0;
    const std::string value = Text(a[1]);
    if (!ParseDecimal(Text(a[2]), max) || static_cast<long long>(value.size()) > max) {
      Common::ThrowError(ErrorCode::kOutOfRange, value, kCommandSet);
    }
  }
}

}  // namespace Module::BMCConfig
