// The template language on small hand-written templates.
#include "modules/bmc/interpreter.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "core/error_mgr.h"
#include "core/logger.h"
#include "sim_rig.h"
#include "temp_folder.h"

namespace Module::BMCConfig {
namespace {

using Args = std::vector<std::string>;
// One template instruction for the tests: an opcode number and the words of its arguments, which P
// turns into a Symbol.
struct Step {
  int32_t op;
  Args args;
};

// Builds the Program in step order, pairing each opcode with a Symbol made from its arguments; an
// empty step list gives an empty program.
Program P(const std::vector<Step>& steps) {
  Program p;
  for (const Step& s : steps) p.emplace_back(s.op, Symbol(s.args));
  return p;
}

class InterpreterTest : public ::testing::Test {
 protected:
  // A fresh Interpreter is built on every call over the fixture's shared databases, so whatever a
  // test put into symbols, templates, tables, packets or the rig beforehand is what it sees; when
  // waits is set, sleeps go to that clock instead of the rig's so they can be measured.
  Interpreter Make() {
    return Interpreter(symbols, filters, tables, packets, templates, false, rig.transport(),
                       waits ? *waits : rig.clock(), Module::BMCConfig::PlatformFamily::kClassic);
  }
  // Runs the single template "GET://T" and returns its answer value(s).
  std::vector<std::string> RunT(const std::vector<Step>& steps) {
    templates["GET://T"] = P(steps);
    XAnswerMap answer;
    Make().router("GET://T", answer);
    return answer.at("/T").values;
  }
  // Gives the value of a ResultStatus thrown while routing key, or 0 when routing ends without
  // one; exceptions of other types pass through.
  uint16_t CodeOf(const std::string& key) {
    try {
      XAnswerMap answer;
      Make().router(key, answer);
    } catch (const ResultStatus& s) {
      return s.getval();
    }
    return 0;
  }

  SymbolTable symbols;
  IPMIFilterDB filters;
  TableDB tables;
  IPMIPacketDB packets;
  TemplateDB templates;
  TestSupport::SimRig rig;
  Platform::Clock* waits = nullptr;  // the clock the interpreter waits on (the rig's when none)
};

// Applying a comma to a Symbol appends to it, so s ends as the list a, b, c, while a one-element
// Symbol is not a list; "$" alone and a name closed by a second "$" are not references, and get
// returns such a literal unchanged but an unknown reference as empty.
TEST(SymbolTest, ListsScalarsAndReferences) {
  Symbol s = std::string("a");
  s, std::string("b"), std::string("c");
  EXPECT_EQ(s.values(), (Args{"a", "b", "c"}));
  EXPECT_TRUE(s.isList());
  EXPECT_FALSE(Symbol(Args{"one"}).isList());
  EXPECT_TRUE(SymbolTable::IsReference("$RESULT"));
  EXPECT_FALSE(SymbolTable::IsReference("$"));
  EXPECT_FALSE(SymbolTable::IsReference("$packagename$"));
  SymbolTable t;
  EXPECT_EQ(t.get("$packagename$").str(), "$packagename$");
  EXPECT_EQ(t.get("$ABSENT").str(), "");
  EXPECT_TRUE(t.contains("$ABSENT"));  // created on lookup
}

TEST_F(InterpreterTest, ControlFlowSkipsNestedBlocksAndLoops) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Args expected;
  };
  // Worked traces: While starts $N at 0 and increments while $N <= 3, leaving 4; the If with OR is
  // true because "x == x" holds; Read counts from 0, so position 2 of "0 11 22 33" is 22, "1-SIZE"
  // runs to the end and 9 is past it; Pad fills "7" with "-" to width 3, Prepend fills with "0" in
  // front; Exclude drops every "a" before Flatten joins with spaces; dividing by 0 gives ERROR.
  const Case cases[] = {
      {"false If skips nested If/While/For to its own End",
       {{Copy, {"A", "$X"}},
        {If, {"1", "==", "2"}},
        {If, {"1", "==", "1"}}, {Copy, {"B", "$X"}}, {End, {}},
        {While, {"1", "==", "1"}}, {End, {}},
        {For, {"I", "1", "3"}}, {Copy, {"C", "$X"}}, {End, {}},
        {End, {}},
        {Return, {"$X"}}},
       {"A"}},
      {"true If runs its block and continues after End",
       {{If, {"2", ">=", "10", "OR", "x", "==", "x"}}, {Copy, {"B", "$X"}}, {End, {}},
        {FormatString, {"$X", "!", "$X", "$X"}}, {Return, {"$X"}}},
       {"B!B"}},
      {"For runs inclusive bounds",
       {{For, {"I", "1", "3"}}, {Append, {"$I", "$L"}}, {End, {}},
        {Join, {"$L", ":COMMA", "$R"}}, {Return, {"$R"}}},
       {"1,2,3"}},
      {"While re-evaluates its condition",
       {{Copy, {"0", "$N"}}, {While, {"$N", "<=", "3"}}, {Increment, {"$N", "$N"}}, {End, {}},
        {Return, {"$N"}}},
       {"4"}},
      {"Return inside a loop stops the template",
       {{For, {"I", "1", "9"}}, {If, {"$I", "==", "2"}}, {Return, {"$I"}}, {End, {}}, {End, {}},
        {Copy, {"late", "$RESULT"}}},
       {"2"}},
      {"an opcode outside the table is skipped",
       {{99, {"x", "$X"}}, {Copy, {"kept", "$X"}}, {Return, {"$X"}}}, {"kept"}},
      {"literal with a second $", {{Copy, {"$packagename$", "$X"}}, {Return, {"$X"}}},
       {"$packagename$"}},
      {"Store STRING joins, Split and Size count",
       {{Store, {"a b", "STRING", "c", "$S"}}, {Split, {"$S", ":SPACE", "$L"}}, {Size, {"$L", "$N"}},
        {FormatString, {"$S", "=", "$N", "$R"}}, {Return, {"$R"}}},
       {"a b c=3"}},
      {"Read a position, a range to SIZE, and past the end",
       {{Copy, {"0 11 22 33", "$B"}}, {Read, {"$B", "2", "$A"}}, {Read, {"$B", "1-SIZE", "$C"}},
        {Read, {"$B", "9", "$D"}}, {FormatString, {"$A", "|", "$C", "|", "$D", "$R"}},
        {Return, {"$R"}}},
       {"22|11 22 33|ERROR"}},
      {"Pad, Prepend, Exclude, Mathematical",
       {{Pad, {"7", "-", "3", "$P"}}, {Prepend, {"7", "0", "3", "$Q"}},
        {Exclude, {"a b a c", "a", "$E"}}, {Flatten, {"$E", "$F"}},
        {Mathematical, {"7", "DEVIDE", "0", "$M"}}, {Mathematical, {"6", "MULTIPLY", "7", "$N"}},
        {FormatString, {"$P", "|", "$Q", "|", "$F", "|", "$M", "|", "$N", "$R"}}, {Return, {"$R"}}},
       {"7--|007|b c|ERROR|42"}},
  };
  for (const Case& c : cases) {
    symbols = SymbolTable();
    EXPECT_EQ(RunT(c.steps), c.expected) << c.name;
  }
}

// $A holds "$B" and $B holds "end", so Copy follows the chain to "end"; Assign writes $V into the
// variable whose name $NAME holds, here $T; ":NULL" copies an empty list.
TEST_F(InterpreterTest, CopyFollowsReferencesAndAssignNamesItsTarget) {
  symbols["$A"] = std::string("$B");
  symbols["$B"] = std::string("end");
  symbols["$NAME"] = std::string("$T");
  EXPECT_EQ(RunT({{Copy, {"$A", "$X"}}, {Return, {"$X"}}}), Args{"end"});
  EXPECT_EQ(RunT({{Copy, {"v", "$V"}}, {Assign, {"$V", "$NAME"}}, {Return, {"$T"}}}), Args{"v"});
  EXPECT_EQ(RunT({{Copy, {":NULL", "$X"}}, {Return, {"$X"}}}), Args{});
}

// When both sides parse as integers they compare as numbers, so "007" == "7"; otherwise they
// compare as text, and "10" >= "9A" is false because '1' sorts before '9'; AND and OR join
// comparisons, and an unset reference reads as empty.
TEST_F(InterpreterTest, ConditionsCompareNumbersAsIntegersElseAsText) {
  struct Case {
    Args cond;
    int expected;
  };
  const Case cases[] = {
      {{"10", ">=", "9"}, 1},         {{"10", ">=", "9A"}, 0},  // text: "1" < "9"
      {{"007", "==", "7"}, 1},        {{"abc", "!=", "abd"}, 1},
      {{"a", "==", "a", "AND", "1", "!=", "1"}, 0},
      {{"a", "==", "b", "OR", "1", "<=", "1"}, 1},
      {{"1", "<", "2"}, 0},  // not an operator of the language
      {{"$UNSET", "==", ""}, 1},
  };
  // check_condition is called directly, with no template; the failure message shows the first two
  // words of the condition.
  for (const Case& c : cases) EXPECT_EQ(Make().check_condition(c.cond), c.expected) << c.cond[0] << c.cond[1];
}

// Each case copies the value into $V and maps it, placing the operand between function and target
// only when one is given; operands and results are hex, e.g. MASK 8A with 80 gives 80 and BIT_OR
// 0F with 30 gives 3f, HEX2STR drops the 07 byte, and STR2HEX refuses the 7f byte.
TEST_F(InterpreterTest, MapConversions) {
  struct Case {
    const char* function;
    const char* value;
    const char* operand;
    const char* expected;
  };
  const Case cases[] = {
      {"HEX2DEC", "1F", nullptr, "31"},        {"HEX2DEC", "XYZ", nullptr, "ERROR"},
      {"DEC2HEX", "192", nullptr, "c0"},       {"DEC2HEX", "2c", nullptr, "ERROR"},
      {"MASK", "8A", "80", "80"},              {"BIT_OR", "0F", "30", "3f"},
      {"LEFT_SHIFT", "1", "33", "2"},          {"RIGHT_SHIFT", "81", "7", "1"},
      {"STR2HEX", "KVRTN", nullptr, "4b 56 52 54 4e"},
      {"STR2HEX", "a\x7f", nullptr, "ERROR"},  {"HEX2STR", "41 42 07 43", nullptr, "ABC"},
      {"VALIDATE_MAC", "00:1a:2B:3c:4d:5e", nullptr, "00:1a:2B:3c:4d:5e"},
      {"VALIDATE_MAC", "00:1a:2B:3c:4d", nullptr, "FAILURE"},
      {"VALIDATE_IPV6", "fe80::1", nullptr, "fe80::1"},
      {"VALIDATE_IPV6", "fe80:::1", nullptr, "FAILURE"},
      {"NO_SUCH", "1", nullptr, "ERROR"},
  };
  for (const Case& c : cases) {
    symbols = SymbolTable();
    std::vector<Step> steps{{Copy, {c.value, "$V"}}};
    if (c.operand) steps.push_back({Map, {"$V", c.function, c.operand, "$R"}});
    else steps.push_back({Map, {"$V", c.function, "$R"}});
    steps.push_back({Return, {"$R"}});
    EXPECT_EQ(RunT(steps), Args{c.expected}) << c.function << " " << c.value;
  }
  // A never-set source variable maps to ERROR rather than throwing.
  symbols = SymbolTable();
  EXPECT_EQ(RunT({{Map, {"$MISSING", "HEX2DEC", "$R"}}, {Return, {"$R"}}}), Args{"ERROR"});
}

// Filter values are byte positions counted from 0: "F" picks position 1, so "0 21 1" gives 21,
// while "FAR" asks for position 5 of a two-byte answer and gives ERROR; a nonzero first byte is
// named instead, and 215, 255 and a non-number all fall to IPMI_RESPONSE_ERROR.
TEST_F(InterpreterTest, IpmiResponseNamesCompletionCodes) {
  filters["F"] = std::string("1");
  filters["FAR"] = std::string("5");
  struct Case {
    const char* response;
    const char* filter;
    const char* expected;
  };
  const Case cases[] = {
      {"0 21 1", "F", "21"},
      {"0 21", "FAR", "ERROR"},
      {"192", "F", "RESPONSE_ERROR_RESOURCE_UNAVAILABLE"},
      {"201", "F", "RESPONSE_ERROR_PARAMETER_OUT_OF_RANGE"},
      {"203", "F", "RESPONSE_ERROR_REQUESTED_SENSOR_DATA_NOT_PRESENT"},
      {"205", "F", "RESPONSE_ERROR_ILLEGAL_COMMAND"},
      {"214", "F", "RESPONSE_ERROR_ILLEGAL_COMMAND"},
      {"215", "F", "IPMI_RESPONSE_ERROR"},
      {"255", "F", "IPMI_RESPONSE_ERROR"},
      {"CC", "F", "IPMI_RESPONSE_ERROR"},
  };
  for (const Case& c : cases) {
    symbols = SymbolTable();
    EXPECT_EQ(RunT({{Copy, {c.response, "$B"}}, {IPMIResponse, {"$B", c.filter, "$R"}}, {Return, {"$R"}}}),
              Args{c.expected})
        << c.response;
  }
}

// Throw reads the error name from a variable; each known name throws its numeric code, an unknown
// name still throws with code 0, and every throw has command 2 in its first entry.
TEST_F(InterpreterTest, ThrowFailsWithTheNamedCode) {
  struct Case {
    const char* name;
    uint16_t code;
  };
  const Case cases[] = {
      {"RESPONSE_ERROR_RESOURCE_UNAVAILABLE", 2001}, {"RESPONSE_ERROR_TIME_OUT", 2004},
      {"IPMI_RESPONSE_ERROR", 2015},                 {"ERROR_LAN_IP_SET", 1185},
      {"ERROR_MAC_ADDRESS", 1075},                   {"ERROR_INVALID_PARAMETERS", 1172},
      {"NOT_A_NAME", 0},
  };
  for (const Case& c : cases) {
    // The Return after Throw must never run; reaching it leaves router returning normally and
    // triggers ADD_FAILURE.
    templates["GET://T"] = P({{Copy, {c.name, "$N"}}, {Throw, {"$N"}}, {Return, {"unreached"}}});
    try {
      XAnswerMap answer;
      Make().router("GET://T", answer);
      ADD_FAILURE() << c.name << " did not throw";
    } catch (const ResultStatus& s) {
      EXPECT_EQ(s.getval(), c.code) << c.name;
      EXPECT_EQ(s.Get().front().command, 2) << c.name;
    }
  }
}

TEST_F(InterpreterTest, ContainerExpandsChildrenAndChildrenQueryListsOnly) {
  templates["GET://T"] = P({{Append, {"A", "B", "$L"}}, {Return, {"$L"}}});
  templates["GET://T/A"] = P({{Return, {"1"}}});
  // B prefixes "2" to whatever $RESULT holds when it starts; the expected answer of exactly "2"
  // means it held nothing.
  templates["GET://T/B"] = P({{Copy, {"$RESULT", "$SEEN"}}, {FormatString, {"2", "$SEEN", "$R"}}, {Return, {"$R"}}});
  XAnswerMap answer;
  Make().router("GET://T", answer);
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer["/T"].kind, XNODE_CONTAINER);
  EXPECT_EQ(answer["/T"].values, (Args{"/T/A", "/T/B"}));
  EXPECT_EQ(answer["/T/A"].values, Args{"1"});
  EXPECT_EQ(answer["/T/B"].values, Args{"2"});  // the sibling's result was collected
  EXPECT_EQ(answer["/T/A"].kind, XNODE_LEAF);

  // With A now throwing, "@children" lists the child paths without running them, so no throw
  // escapes and only "/T" is answered.
  templates["GET://T/A"] = P({{Throw, {"IPMI_RESPONSE_ERROR"}}});
  answer.clear();
  Make().router("GET://T/@children", answer);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer["/T"].values, (Args{"/T/A", "/T/B"}));
}

// A called template's result lands both in $RESULT and in a variable named after its key, giving
// "inner+inner"; Template_with_Catch turns the callee's throw into the result FAILURE, while plain
// Template lets code 2004 escape.
TEST_F(InterpreterTest, TemplateCallsResumeTheCallerAndCatchTurnsFailureIntoFailure) {
  templates["GET://OK"] = P({{Return, {"inner"}}});
  templates["GET://BAD"] = P({{Throw, {"RESPONSE_ERROR_TIME_OUT"}}});
  EXPECT_EQ(RunT({{Template, {"GET://OK"}}, {FormatString, {"$RESULT", "+", "$GET://OK", "$R"}},
                  {Return, {"$R"}}}),
            Args{"inner+inner"});
  EXPECT_EQ(RunT({{Template_with_Catch, {"GET://BAD"}}, {Return, {"$RESULT"}}}), Args{"FAILURE"});
  templates["GET://T"] = P({{Template, {"GET://BAD"}}, {Return, {"unreached"}}});
  EXPECT_EQ(CodeOf("GET://T"), 2004);
}

// "[]" in a template key matches a numeric subscript, which reaches the template as
// $CONTROLLER_NUMBER or $LAN_NUMBER.
TEST_F(InterpreterTest, SubscriptsAreInjectedAndChecked) {
  templates["GET://BMC/CONTROLLER[]/X"] = P({{Return, {"$CONTROLLER_NUMBER"}}});
  templates["GET://BMC/LAN[]/X"] = P({{Return, {"$LAN_NUMBER"}}});
  XAnswerMap answer;
  // The same answer map is reused, so both paths end up in it.
  Make().router("GET://BMC/CONTROLLER[192]/X", answer);
  EXPECT_EQ(answer["/BMC/CONTROLLER[192]/X"].values, Args{"192"});
  Make().router("GET://BMC/LAN[1]/X", answer);
  EXPECT_EQ(answer["/BMC/LAN[1]/X"].values, Args{"1"});

  struct Case {
    const char* key;
    uint16_t code;
  };
  // An empty or unclosed bracket gives 1105; 256, the hex form C0 and -1 give 1091, so subscripts
  // are decimal up to 255; an unknown key gives 1001.
  const Case cases[] = {
      {"GET://BMC/CONTROLLER[]/X", 1105},   {"GET://BMC/CONTROLLER[32/X", 1105},
      {"GET://BMC/CONTROLLER[256]/X", 1091}, {"GET://BMC/CONTROLLER[C0]/X", 1091},
      {"GET://BMC/CONTROLLER[-1]/X", 1091},  {"GET://BMC/NOWHERE", 1001},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.key), c.code) << c.key;
}

// Keys match without regard to case ("0a" finds "0A"); on a GET a missing key or table yields
// ERROR, but on a SET the same miss throws 1089 with detail "Table Lookup".
TEST_F(InterpreterTest, LookupTableMissesAreErrorOnGetAndFailOnSet) {
  tables["TBL"] = {{"0A", "TEN"}};
  EXPECT_EQ(RunT({{LookupTable, {"0a", "TBL", "$R"}}, {Return, {"$R"}}}), Args{"TEN"});
  EXPECT_EQ(RunT({{LookupTable, {"0b", "TBL", "$R"}}, {Return, {"$R"}}}), Args{"ERROR"});
  EXPECT_EQ(RunT({{LookupTable, {"0a", "NO_TABLE", "$R"}}, {Return, {"$R"}}}), Args{"ERROR"});
  templates["SET://T"] = P({{LookupTable, {"$V", "TBL", "$R"}}, {Return, {"$R"}}});
  Results results;
  try {
    // The set arguments are named without "$", and the template reads this one as $V.
    Make().set(results, {{"V", "0b"}}, "SET://T");
    ADD_FAILURE() << "no throw";
  } catch (const ResultStatus& s) {
    EXPECT_EQ(s.getval(), 1089);
    EXPECT_EQ(s.Get().front().detail, "Table Lookup");
  }
  Make().set(results, {{"V", "0A"}}, "SET://T");
  // The template's result is stored in results under the key that was set.
  EXPECT_EQ(results["SET://T"].str(), "TEN");
}

// The packet P is $ADDR 06 00 $CMD; bytes go out as uppercase two-digit hex, the answer begins
// with completion code 0, and that code is also left in $BMC_COMPLETION_CODE.
TEST_F(InterpreterTest, IpmiResolvesTokensAndRefusesBytesItCannotSend) {
  rig.add(0xC0);
  packets["P"] = std::string("$ADDR");
  packets["P"], std::string("06"), std::string("00"), std::string("$CMD");
  // Get Device ID of the HSC (device id 01h, revision 01h), the command byte from a list.
  const Args answer = RunT({{Copy, {"c0", "$ADDR"}}, {Store, {"01", "$CMD"}}, {IPMI, {"P", "$R"}},
                            {Return, {"$R"}}});
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].rfind("0 1 1 ", 0), 0u) << answer[0];
  EXPECT_EQ(rig.lastSent(), "C0 06 00 01");
  EXPECT_EQ(symbols.get("$BMC_COMPLETION_CODE").str(), "0");

  // A byte that cannot be resolved, whether the literal ERROR or an unset variable, throws 1089
  // before anything is sent, which the unchanged exchange count confirms.
  const size_t before = rig.exchanges();
  templates["GET://T"] = P({{Copy, {"ERROR", "$CMD"}}, {Copy, {"20", "$ADDR"}}, {IPMI, {"P", "$R"}}});
  EXPECT_EQ(CodeOf("GET://T"), 1089);
  templates["GET://T"] = P({{Copy, {"20", "$ADDR"}}, {IPMI, {"P", "$R"}}});  // $CMD unset
  EXPECT_EQ(CodeOf("GET://T"), 1089);
  EXPECT_EQ(rig.exchanges(), before);

  // Three tries without an answer: "CC" without throw, 1026 with.
  for (int i = 1; i <= 6; ++i) rig.fault("at " + std::to_string(before + i) + " noanswer");
  symbols = SymbolTable();
  EXPECT_EQ(RunT({{Copy, {"20", "$ADDR"}}, {Copy, {"01", "$CMD"}}, {IPMI_Without_Throw, {"P", "$R"}},
                  {Return, {"$R"}}}),
            Args{"CC"});
  templates["GET://T"] = P({{Copy, {"20", "$ADDR"}}, {Copy, {"01", "$CMD"}}, {IPMI, {"P", "$R"}}});
  EXPECT_EQ(CodeOf("GET://T"), 1026);
  EXPECT_EQ(rig.exchanges(), before + 6);

  // No IPMI link at all is not one controller's silence: it fails even without throw.
  rig.transport().Release();
  // Releasing the transport and marking it unavailable makes even IPMI_Without_Throw throw, with
  // code 1274.
  rig.transport().setUnavailable(true);
  templates["GET://T"] =
      P({{Copy, {"20", "$ADDR"}}, {Copy, {"01", "$CMD"}}, {IPMI_Without_Throw, {"P", "$R"}}});
  EXPECT_EQ(CodeOf("GET://T"), 1274);
}

// The request is logged with its tokens as resolved ("c0" as copied, "6" as written in the
// packet), although the wire carries "C0 06 00 01".
TEST_F(InterpreterTest, IpmiLogsThePacketAsItsTokensWriteIt) {
  rig.add(0xC0);
  TempFolder folder;
  LOGGER::Logger& log = *LOGGER::Logger::CreateInstance();
  log.enabled = 1;
  log.SetFolder(folder.path());
  packets["P"] = std::string("$ADDR");
  packets["P"], std::string("6"), std::string("00"), std::string("$CMD");
  const Args answer = RunT({{Copy, {"c0", "$ADDR"}}, {Store, {"01", "$CMD"}}, {IPMI, {"P", "$R"}},
                            {Return, {"$R"}}});
  log.enabled = 0;
  const std::string file = log.CurrentFileName();
  log.SetFolder(folder.path() + "/unused");  // closes the file before the folder goes
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(rig.lastSent(), "C0 06 00 01");
  std::vector<std::string> logged;
  // Each line is cut from "IPMI " up to the next ", "; if none follows, find gives npos and substr
  // keeps the rest of the line.
  for (const std::string& line : ReadLines(file)) {
    const size_t at = line.find("IPMI ");
    if (at != std::string::npos) logged.push_back(line.substr(at, line.find(", ", at) - at));
  }
  EXPECT_EQ(logged, (Args{"IPMI Request = c0 6 00 01", "IPMI Response = " + answer[0]}));
}

// Sleep takes seconds, with 0x3 read as hex 3, so the 2 and 3 give 5000 ms and the 1024 adds
// nothing to the measured total.
TEST_F(InterpreterTest, SleepAndPollWaitThroughTheClock) {
  Platform::FakeClock clock;
  waits = &clock;
  RunT({{Sleep, {"2"}}, {Sleep, {"0x3"}}, {Sleep, {"1024"}}, {Return, {"x"}}});
  EXPECT_EQ(clock.sleptMs(), 5000u);

  // The polled template answers completion code 0 from its third run on.
  packets["ASK"] = std::string("20");
  packets["ASK"], std::string("06"), std::string("00"), std::string("01");
  filters["CC"] = std::string("0");
  templates["GET://ASK"] = P({{IPMI, {"ASK", "$B"}}, {Filter, {"$B", "CC", "$C"}}, {Return, {"$C"}}});
  struct Case {
    const char* count;
    const char* interval;
    const char* result;
    uint64_t slept;
  };
  const Case cases[] = {
      {"5", "2", "TRUE", 4000},    // two sleeps before the third try
      {"2", "2", "FALSE", 2000},   // gives up after two tries, no sleep after the last
      {"5", "500", "TRUE", 200000},  // interval bounded to 100 s
  };
  // Each case gets its own fake clock, so sleptMs counts only this poll; Poll's arguments are the
  // key, the awaited value "0", the interval in seconds and the try count.
  for (const Case& c : cases) {
    Platform::FakeClock poll;
    waits = &poll;
    const size_t before = rig.exchanges();
    // These rules hit this case's next two exchanges, so the first two tries answer C0 and only
    // the third can match "0".
    rig.fault("at " + std::to_string(before + 1) + " cc C0");
    rig.fault("at " + std::to_string(before + 2) + " cc C0");
    EXPECT_EQ(RunT({{Poll, {"GET://ASK", "0", c.interval, c.count, "$R"}}, {Return, {"$R"}}}),
              Args{c.result})
        << c.count << "/" << c.interval;
    EXPECT_EQ(poll.sleptMs(), c.slept) << c.count << "/" << c.interval;
  }
}

}  // namespace
}  // namespace Module::BMCConfig
