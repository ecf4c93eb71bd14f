// A controller that answers "not now" (node busy and its kin) inside transfer mode: the request
// is sent again after a pause and the update goes on; one that stays busy ends the update the
// way any failed request does, after a bounded number of sends.
#include <algorithm>
#include <string>
#include <vector>

#include "command_line_run.h"
#include "modules/module_table.h"
#include "update_fixture.h"

namespace UpdateTest {
namespace {

using TestSupport::SimRig;

class TransientAnswerTest : public ::testing::Test {
 protected:
};

TEST_F(TransientAnswerTest, BusyAnswersAreSentAgainAndBoundedWhenTheyPersist) {
  const std::vector<uint8_t> image = Build(BmcDescription());
  const std::string file = WriteImage("newer.hex", image);
  struct Row {
    const char* name;
    std::string fault;
    int32_t code;           // 0: "Successful Termination"
    bool restored;          // the BMC's configuration was restored to its defaults
    uint8_t cmd;            // the firmware command (netFn 08h) the fault lands on
  };
  // A request the BMC stays busy for is sent 1 + 5 times, a second apart; the next one after it
  // once more before the run ends.
  constexpr size_t kSentAtMost = 7;
  const Row rows[] = {
      {"one C0h to a program block", "nth 3 08 01 cc C0", 0, false, 0x01},
      {"C0h three times to set segment", "nth 1 08 05 cc C0 times 3", 0, false, 0x05},
      {"C3h to a range checksum", "nth 2 08 03 cc C3", 0, false, 0x03},
      {"CEh to the leave", "nth 1 08 04 cc CE", 0, false, 0x04},
      {"D2h twice to a program block", "nth 5 08 01 cc D2 times 2", 0, false, 0x01},
      // The read-back of the running firmware fails; the mode is left, nothing restored.
      {"set segment busy for good", "nth 1 08 05 cc C0 times 100000", 1125, false, 0x05},
      {"program busy for good", "nth 1 08 01 cc C0 times 100000", 1233, true, 0x01},
      {"range checksum busy for good", "nth 1 08 03 cc C0 times 100000", 1232, true, 0x03},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SimRig rig;
    rig.fault(r.fault);
    const CommandRun run = RunCommandLine(rig.seams(), {"-ni", "-u", "-b", "-o", "-pia", file});
    EXPECT_EQ(ErrorNumber(run.code), r.code) << run.screen;
    EXPECT_EQ(run.status, r.code ? ExitStatusForError(r.code) : 0) << run.screen;
    EXPECT_FALSE(rig.inTransferMode(0x20));
    EXPECT_EQ(Sent(rig, 0x30, 0x02).size(), r.restored ? 1u : 0u) << "configuration restores";
    if (r.code == 0) {
      EXPECT_NE(run.screen.find("Successful Termination\n"), std::string::npos) << run.screen;
      // Boot block, op code and PIA as the image has them.
      const std::vector<uint8_t> flash = rig.flash(0x20);
      EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0xF000, flash.begin()));
    } else {
      EXPECT_LE(Sent(rig, 0x08, r.cmd).size(), kSentAtMost);
    }
  }
}

}  // namespace
}  // namespace UpdateTest
