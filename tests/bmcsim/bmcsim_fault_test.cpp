// Deterministic fault injection: the rule language, and each fault kind as the transcript and
// the controller state show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "fault_plan.h"
#include "platform/clock.h"
#include "sim_bmc.h"

using namespace BmcSim;
using Bytes = std::vector<uint8_t>;

namespace {

// Each case is checked against what the parser should produce. A rule with no @ has addr -1. A hex
// completion code is printed in upper case ("cc c0" becomes "cc C0"). A bare corrupt becomes
// "corrupt 0". Spaces before, after and between words are ignored.
TEST(FaultRules, ParseToCanonicalForm) {
  struct Case {
    const char* text;
    bool byCommand;
    uint32_t nth;
    int addr;
    const char* action;
  } cases[] = {
      {"at 5 noanswer", false, 5, -1, "noanswer"},
      {"at 1 cc c0", false, 1, -1, "cc C0"},
      {"nth 2 08 01 corrupt 3", true, 2, -1, "corrupt 3"},
      {"nth 1 08 01 @C0 corrupt", true, 1, 0xC0, "corrupt 0"},
      {"  nth 1 08 04   stay ", true, 1, -1, "stay"},
      {"at 9 drop", false, 9, -1, "drop"},
      {"nth 3 06 01 delay 1500", true, 3, -1, "delay 1500"},
  };
  for (const Case& c : cases) {
    FaultRule r = parseFaultRule(c.text);
    EXPECT_EQ(r.byCommand, c.byCommand) << c.text;
    EXPECT_EQ(r.nth, c.nth) << c.text;
    EXPECT_EQ(r.addr, c.addr) << c.text;
    EXPECT_EQ(r.actionText(), c.action) << c.text;
  }
  // Each of these must throw std::invalid_argument. They cover empty text, a count of 0 or not a
  // number, an unknown selector or action, and cc with no code or with 1FF, which does not fit a
  // byte. They also cover a command selector missing its cmd, netFn 40, trailing words, a
  // non-numeric delay, and times with no count, a count of 0 or an extra count.
  const char* bad[] = {"", "at", "at 0 drop", "at x drop", "every 2 drop", "at 2 explode", "at 2 cc",
                       "at 2 cc 1FF", "nth 1 08 drop", "nth 1 40 01 drop", "at 2 drop now", "at 2 delay soon",
                       "at 2 drop times", "at 2 drop times 0", "at 2 drop times 2 3"};
  for (const char* b : bad) EXPECT_THROW(parseFaultRule(b), std::invalid_argument) << b;

  FaultPlan plan;
  try {
    plan.addScript("# faults\nat 1 drop\n\nat 2 nonsense\n");
    FAIL() << "script error not reported";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "line 4: unknown action 'nonsense'");
  }
}

TEST(FaultRules, EachRuleFiresOnceAtItsCount) {
  FaultPlan plan;
  // The nth rule counts only 08 01 exchanges at C0. Exchange 2 goes to 20h and is skipped, so
  // exchange 3 is its second and it fires there. Exchange 5 is its third, and nothing fires again.
  // The at rule goes by absolute exchange number.
  plan.addScript("nth 2 08 01 @C0 cc D6   # second program at the HSC\nat 4 noanswer\n");
  std::vector<std::string> fired;
  struct Ex {
    uint8_t addr, netFn, cmd;
  } seq[] = {{0xC0, 8, 1}, {0x20, 8, 1}, {0xC0, 8, 1}, {0xC0, 8, 1}, {0xC0, 8, 1}};
  for (uint32_t i = 0; i < 5; ++i) {
    // Exchange numbers passed to match start at 1.
    auto f = plan.match(i + 1, seq[i].addr, seq[i].netFn, seq[i].cmd);
    fired.push_back(f ? std::to_string(i + 1) + " " + f->actionText() : "");
  }
  EXPECT_EQ(fired, (std::vector<std::string>{"", "", "3 cc D6", "4 noanswer", ""}));
}

// A run of T: the rule's count and the next T - 1 exchanges it counts, other rules untouched
// (one that shares an exchange with an earlier rule still loses that exchange).
TEST(FaultRules, RunsFireOnTheNextMatchingExchanges) {
  FaultPlan plan;
  // This rule counts 20h 08 05 exchanges, which are numbers 1, 2, 3, 6 and 7. It fires on the
  // second (exchange 2) and on the next two it counts (exchanges 3 and 6). Exchange 7 is past the
  // run.
  plan.add(parseFaultRule("nth 2 08 05 @20 cc C0 times 3"));
  // Its run covers exchanges 3 and 4. Exchange 3 already went to the earlier rule, so only
  // exchange 4 shows garble.
  plan.add(parseFaultRule("at 3 garble times 2"));
  // Its only exchange, 3, went to the first rule, so this rule never fires.
  plan.add(parseFaultRule("at 3 noanswer"));
  // A corrupt with no index keeps index 0 even when a times clause follows.
  EXPECT_EQ(parseFaultRule("at 1 corrupt times 2").corruptIndex, 0u);
  std::vector<std::string> fired;
  struct Ex {
    uint8_t addr, netFn, cmd;
  } seq[] = {{0x20, 8, 5}, {0x20, 8, 5}, {0x20, 8, 5}, {0xC0, 8, 5}, {0x20, 8, 1}, {0x20, 8, 5}, {0x20, 8, 5}};
  for (uint32_t i = 0; i < 7; ++i) {
    auto f = plan.match(i + 1, seq[i].addr, seq[i].netFn, seq[i].cmd);
    fired.push_back(f ? f->actionText() : "");
  }
  EXPECT_EQ(fired, (std::vector<std::string>{"", "cc C0", "cc C0", "garble", "", "cc C0", ""}));
}

Bytes keyKvrtn() { return {'K', 'V', 'R', 'T', 'N'}; }

// The same five exchanges under each fault: enter, program at 0, program at 4, exit, device id.
TEST(FaultKinds, ShowInTranscriptAndState) {
  struct Case {
    const char* rule;
    uint32_t entry;     // the exchange the fault lands on
    const char* line;   // its transcript line
    Bytes flash;        // the first 8 flash bytes afterwards
    bool transfer;      // mode afterwards
    uint64_t sleptMs;
    bool dropped;
  } cases[] = {
      {"at 1 noanswer", 1, "1 addr=20 netfn=08 cmd=00 req=[4B 56 52 54 4E] rsp=none fault=noanswer",
       Bytes(8, 0xFF), false, 0, false},
      {"nth 1 08 01 cc C0", 2, "2 addr=20 netfn=08 cmd=01 req=[00 00 11 22 33 44] rsp=[C0] fault=cc C0",
       {0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x66, 0x77, 0x88}, false, 0, false},
      {"nth 2 08 01 corrupt 3", 3, "3 addr=20 netfn=08 cmd=01 req=[04 00 55 66 77 88] rsp=[00] fault=corrupt 3",
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x77}, false, 0, false},
      {"nth 1 08 04 stay", 4, "4 addr=20 netfn=08 cmd=04 req=[] rsp=[00] fault=stay",
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, true, 0, false},
      {"at 3 drop", 3, "3 addr=20 netfn=08 cmd=01 req=[04 00 55 66 77 88] rsp=none fault=drop",
       {0x11, 0x22, 0x33, 0x44, 0xFF, 0xFF, 0xFF, 0xFF}, false, 0, true},
      {"at 5 delay 1500", 5, "5 addr=20 netfn=06 cmd=01 req=[] rsp=[00 21 01 00 00 02 BF 4D 42 00 53 0B 00 00 00 00] fault=delay 1500",
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, false, 1500, false},
  };
  // Every case starts from a fresh FakeClock and SimBmc with one controller at 20h holding 64 KiB
  // of 0xFF. This keeps faults and flash from one case out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Platform::FakeClock clock;
    SimBmc bmc({}, &clock);
    bmc.addController(0x20, Bytes(0x10000, 0xFF));
    bmc.faults().add(parseFaultRule(c.rule));
    struct Rq {
      uint8_t netFn, cmd;
      Bytes data;
    } script[] = {{0x08, 0x00, keyKvrtn()},
                  {0x08, 0x01, {0x00, 0x00, 0x11, 0x22, 0x33, 0x44}},
                  {0x08, 0x01, {0x04, 0x00, 0x55, 0x66, 0x77, 0x88}},
                  {0x08, 0x04, {}},
                  {0x06, 0x01, {}}};
    bool dropped = false;
    for (const Rq& r : script) {
      // The message is the sequence byte, then netFn shifted left by 2 (LUN 0), then cmd, then the
      // request data.
      Bytes msg(3 + r.data.size());
      msg[0] = 0x01;
      msg[1] = static_cast<uint8_t>(r.netFn << 2);
      msg[2] = r.cmd;
      std::copy(r.data.begin(), r.data.end(), msg.begin() + 3);
      SimBmc::Outcome o = bmc.onVmMessage(msg);
      // Drops are gathered over all five exchanges, and a dropped outcome must not also be
      // answered.
      dropped = dropped || o.drop;
      if (o.drop) {
        EXPECT_FALSE(o.answered);
      }
    }
    std::vector<TranscriptEntry> t = bmc.transcript().entries();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[c.entry - 1].line(), c.line);
    // Only the targeted exchange may carry fault text. This shows the rule fired exactly once.
    for (const TranscriptEntry& e : t)
      if (e.number != c.entry) {
        EXPECT_EQ(e.fault, "") << e.line();
      }
    ControllerView v = bmc.view(0x20);
    // The effects show in flash. After noanswer on the enter, neither program takes effect. After
    // cc C0 on the first program, only bytes 4 to 7 are written. With corrupt 3, byte 7 reads 77
    // instead of 88. With drop, bytes 4 to 7 stay FF.
    EXPECT_EQ(Bytes(v.flash.begin(), v.flash.begin() + 8), c.flash);
    EXPECT_EQ(v.transfer, c.transfer);
    // The FakeClock records sleeps, so only the delay case shows 1500 ms.
    EXPECT_EQ(clock.sleptMs(), c.sleptMs);
    EXPECT_EQ(dropped, c.dropped);
  }
}

// Faults aimed at a bridged controller act on the inner request, not on Send Message.
TEST(FaultKinds, ReachBridgedRequests) {
  struct Case {
    const char* rule;
    uint8_t getMessageCc;  // 80h: nothing came back
    uint8_t innerCc;
  } cases[] = {{"nth 1 06 01 @C0 cc D6", 0x00, 0xD6}, {"nth 1 06 01 @C0 noanswer", 0x80, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    SimBmc bmc;
    bmc.addController(0x20, Bytes(0x10000, 0xFF));
    bmc.addController(0xC0, Bytes(0x10000, 0xFF));
    bmc.faults().add(parseFaultRule(c.rule));
    // This is Send Message (06 34) on channel 0 to C0h, wrapping a Get Device ID (06 01). Byte 3
    // of each outcome body is the completion code, after seq, netFn and cmd.
    SimBmc::Outcome sent = bmc.onVmMessage({0x01, 0x18, 0x34, 0x00, 0xC0, 0x18, 0x28, 0x20, 0x14, 0x01, 0xCB});
    EXPECT_EQ(sent.body.at(3), 0x00);
    // When the inner request got no answer, nothing is queued, so Get Message returns 80h.
    SimBmc::Outcome got = bmc.onVmMessage({0x02, 0x18, 0x33});
    ASSERT_EQ(got.body.at(3), c.getMessageCc);
    if (c.getMessageCc == 0x00) {
      // The inner completion code follows channel, netFn, chk1, responder, seq and cmd in the
      // returned message.
      EXPECT_EQ(got.body.at(4 + 6), c.innerCc);
    }
    std::vector<TranscriptEntry> t = bmc.transcript().entries();
    // The transcript holds three exchanges: Send Message at 20h, the bridged request at C0h, and
    // Get Message. The fault is recorded on the middle one.
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].addr, 0xC0);
    EXPECT_EQ(t[1].fault, parseFaultRule(c.rule).actionText());
  }
}

}  // namespace
