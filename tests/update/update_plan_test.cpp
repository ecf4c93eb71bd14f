// The request decoded into its plan: option words and addresses as the front end and other
// callers build them, and the codes a request that asks for nothing sensible is refused with.
#include <gtest/gtest.h>

#include "modules/bmc/update/update_plan.h"
#include "result_code.h"

namespace {

using namespace QuorlHexFile_NS;
using Module::Update::DecodeRequest;
using Module::Update::Interface;
using Module::Update::Operation;
using Module::Update::Restore;
using Module::Update::UpdatePlan;

// Holds what DecodeRequest should produce for one request. Rows fill it by position: kind,
// address, alternate address, operation, the four area flags (boot, op code, PIA, qvb3), platform
// check, down-revision, interface, restore.
struct Expected {
  QuorlFwController kind;
  uint8_t address, alternate;
  Operation operation;
  bool boot, opCode, pia, qvb3;
  bool platformCheck, downRevision;
  Interface interface;
  Restore restore;
};

struct Case {
  const char* name;
  uint32_t options;
  // Held as a plain int32_t so that a number with no enumerator, such as 7, can be passed and cast
  // at the request.
  int32_t kind;
  uint8_t ipmbAddress;
  uint16_t transferSize;
  Expected plan;
};

// Primary controller plus update-only is the minimal operation and controller pair that the update
// rows build on. Secondary rows spell out kOptSecondary | kOptUpdateOnly instead, since adding
// kOptSecondary to this would name both controllers.
constexpr uint32_t kUpdate = kOptPrimary | kOptUpdateOnly;

TEST(UpdatePlan, OptionWordsAndAddressesDecodeToPlans) {
  // In these rows only a transfer size of 0xFFFF gives Interface::kAny, while 128, 0 and 0xFFFE
  // give kKcs. A kind of 7 falls back to the BMC at 20h whatever address was given. A primary HSC
  // at C0h gets C2h as its alternate, and an LCP asked for at 20h lands at 22h.
  const Case cases[] = {
      {"BMC, op code and PIA", kOptOpCode | kOptPia | kOptBinary | kUpdate, QUORL_FW_BMC, 0x20, 0xFFFF,
       {QUORL_FW_BMC, 0x20, 0, Operation::kUpdate, false, true, true, false, true, true, Interface::kAny, Restore::kNone}},
      {"update only clears update-and-verify", kOptBootBlock | kOptUpdateAndVerify | kUpdate, QUORL_FW_BMC, 0x20, 128,
       {QUORL_FW_BMC, 0x20, 0, Operation::kUpdate, true, false, false, false, true, true, Interface::kKcs, Restore::kNone}},
      {"update and verify, checks off", kOptQvb3 | kOptPrimary | kOptUpdateAndVerify | kOptNoPlatformCheck | kOptNoDownRevision,
       QUORL_FW_BMC, 0x20, 0xFFFE,
       {QUORL_FW_BMC, 0x20, 0, Operation::kUpdateAndVerify, false, false, false, true, false, false, Interface::kKcs,
        Restore::kNone}},
      {"verify only, full restore wins", kOptPia | kOptPrimary | kOptVerifyOnly | kOptRestore | kOptFullRestore,
       QUORL_FW_BMC, 0x20, 0xFFFF,
       {QUORL_FW_BMC, 0x20, 0, Operation::kVerify, false, false, true, false, true, true, Interface::kAny, Restore::kFull}},
      {"restore", kOptPia | kUpdate | kOptRestore, QUORL_FW_BMC, 0x20, 0xFFFF,
       {QUORL_FW_BMC, 0x20, 0, Operation::kUpdate, false, false, true, false, true, true, Interface::kAny,
        Restore::kConfiguration}},
      {"unknown kind is the BMC", kOptBootBlock | kUpdate, 7, 0x44, 0,
       {QUORL_FW_BMC, 0x20, 0, Operation::kUpdate, true, false, false, false, true, true, Interface::kKcs, Restore::kNone}},
      {"primary HSC, C2h when C0h is silent", kOptBootBlock | kUpdate, QUORL_FW_HSC, 0xC0, 0,
       {QUORL_FW_HSC, 0xC0, 0xC2, Operation::kUpdate, true, false, false, false, true, true, Interface::kKcs,
        Restore::kNone}},
      {"secondary HSC at C2h", kOptBootBlock | kOptSecondary | kOptUpdateOnly, QUORL_FW_HSC, 0xC2, 0,
       {QUORL_FW_HSC, 0xC2, 0, Operation::kUpdate, true, false, false, false, true, true, Interface::kKcs, Restore::kNone}},
      {"secondary HSC at C1h", kOptBootBlock | kOptSecondary | kOptUpdateOnly, QUORL_FW_HSC, 0xC1, 0,
       {QUORL_FW_HSC, 0xC1, 0, Operation::kUpdate, true, false, false, false, true, true, Interface::kKcs, Restore::kNone}},
      {"secondary HSC named at C0h goes to C2h", kOptBootBlock | kOptSecondary | kOptUpdateOnly, QUORL_FW_HSC, 0xC0, 0,
       {QUORL_FW_HSC, 0xC2, 0, Operation::kUpdate, true, false, false, false, true, true, Interface::kKcs, Restore::kNone}},
      {"LCP", kOptBootBlock | kOptOpCode | kUpdate, QUORL_FW_LCP, 0x20, 0,
       {QUORL_FW_LCP, 0x22, 0, Operation::kUpdate, true, true, false, false, true, true, Interface::kKcs, Restore::kNone}},
      {"ME", kOptBootBlock | kOptBinary | kUpdate | kOptNoDownRevision, QUORL_FW_ME, 0x2C, 0,
       {QUORL_FW_ME, 0x2C, 0, Operation::kUpdate, true, false, false, false, true, false, Interface::kKcs, Restore::kNone}},
  };
  for (const Case& c : cases) {
    QuorlHexFile request;
    request.fileName = "image.bin";
    request.options = c.options;
    request.controller = static_cast<QuorlFwController>(c.kind);
    request.ipmbAddress = c.ipmbAddress;
    request.transferSize = c.transferSize;
    UpdatePlan plan;
    // A nonzero code means the request was refused. ASSERT stops the whole test there, rather than
    // comparing a plan that was never assigned.
    ASSERT_EQ(CodeOf([&] { plan = DecodeRequest(request); }), 0) << c.name;
    const Expected& e = c.plan;
    EXPECT_EQ(plan.kind, e.kind) << c.name;
    EXPECT_EQ(plan.address, e.address) << c.name;
    EXPECT_EQ(plan.alternateAddress, e.alternate) << c.name;
    EXPECT_EQ(plan.operation, e.operation) << c.name;
    EXPECT_EQ(plan.areas.boot, e.boot) << c.name;
    EXPECT_EQ(plan.areas.opCode, e.opCode) << c.name;
    EXPECT_EQ(plan.areas.pia, e.pia) << c.name;
    EXPECT_EQ(plan.areas.qvb3, e.qvb3) << c.name;
    EXPECT_EQ(plan.platformCheck, e.platformCheck) << c.name;
    EXPECT_EQ(plan.downRevision, e.downRevision) << c.name;
    EXPECT_EQ(plan.interface, e.interface) << c.name;
    EXPECT_EQ(plan.restore, e.restore) << c.name;
    // Expected has no binary field because the plan's flag simply follows kOptBinary in the
    // request's options.
    EXPECT_EQ(plan.binary, (c.options & kOptBinary) != 0) << c.name;
    EXPECT_EQ(plan.fileName, "image.bin") << c.name;
  }
}

// Each row trips more than one check where it can, so the code expected shows which check runs
// first. The first row also names a secondary BMC, yet it gets 1004 and not 1001. The
// secondary-BMC row has no area bits, yet it gets 1001 and not 1228.
TEST(UpdatePlan, RequestsRefusedInTheOrderTheirFaultsAreChecked) {
  struct Refused {
    const char* name;
    uint32_t options;
    QuorlFwController kind;
    uint16_t code;
  };
  // Code 1172 covers both a bad operation set (none, two, or step-wise without writing) and a bad
  // controller choice (both or neither).
  const Refused cases[] = {
      {"invalid-setting bit first", kOptInvalidSetting | kOptSecondary, QUORL_FW_BMC, 1004},
      {"no operation", kOptBootBlock | kOptPrimary, QUORL_FW_BMC, 1172},
      {"verify only and update only", kOptBootBlock | kOptPrimary | kOptVerifyOnly | kOptUpdateOnly, QUORL_FW_BMC, 1172},
      {"fourth operation and another", kOptBootBlock | kOptFourthOperation | kUpdate, QUORL_FW_BMC, 1172},
      {"step-wise without writing", kOptBootBlock | kOptPrimary | kOptVerifyOnly | kOptStepWise, QUORL_FW_BMC, 1172},
      {"both controllers", kOptBootBlock | kOptSecondary | kUpdate, QUORL_FW_HSC, 1172},
      {"neither controller", kOptBootBlock | kOptUpdateOnly, QUORL_FW_HSC, 1172},
      {"secondary BMC, before the areas", kOptSecondary | kOptUpdateOnly, QUORL_FW_BMC, 1001},
      {"nothing to update", kUpdate, QUORL_FW_BMC, 1228},
      {"nothing to verify", kOptPrimary | kOptVerifyOnly, QUORL_FW_BMC, 1229},
  };
  // Only options and controller are set, so the address and transfer size stay at their defaults
  // and cannot cause a refusal.
  for (const Refused& c : cases) {
    QuorlHexFile request;
    request.options = c.options;
    request.controller = c.kind;
    EXPECT_EQ(CodeOf([&] { DecodeRequest(request); }), c.code) << c.name;
  }
  // The area bit of other front ends counts as a chosen area.
  QuorlHexFile other;
  // No boot, op code, PIA or qvb3 bit is set, so without this bit the request would be refused
  // with 1228 like the "nothing to update" row.
  other.options = kOptArea8000 | kUpdate;
  EXPECT_EQ(CodeOf([&] { DecodeRequest(other); }), 0);
}

}  // namespace
