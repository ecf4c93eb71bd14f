// Area bounds come from the image's DIBs: bounds that reach into the boot block, another area or
// its DIB, or beyond any flash, are refused with 1171 before transfer mode is entered.
#include <gtest/gtest.h>

#include "update_fixture.h"

namespace UpdateTest {
namespace {

// Replaces only the first occurrence; an empty from with an empty to leaves text unchanged, as the
// sound cases need.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(AreaBoundsTest, ImplausibleBoundsAreRefusedBeforeAnythingIsSent) {
  const std::string opBounds = "start=0x4000 end=0xDFFF", piaBounds = "start=0xE000 end=0xEFFF";
  const struct {
    const char* what;
    std::string from, to;
    uint32_t areas;
    uint16_t code;
  } cases[] = {
      {"a PIA claiming the whole 64 KiB", piaBounds, "start=0x0 end=0xFFFF", kOptOpCode | kOptPia, 1171},
      {"an op code starting at 0", opBounds, "start=0x0 end=0xDFFF", kOptOpCode, 1171},
      {"a PIA reaching back into the op code", piaBounds, "start=0xD000 end=0xEFFF", kOptOpCode | kOptPia, 1171},
      {"a PIA covering the op code's DIB, op code not chosen", piaBounds, "start=0x4000 end=0xEFFF", kOptPia,
       1171},
      {"a PIA beyond any flash", piaBounds, "start=0xE000 end=0x1000000", kOptPia, 1171},
      {"an area that ends before it starts", piaBounds, "start=0xE000 end=0xD000", kOptPia, 1171},
      {"the boot block chosen with the op code", "", "", kOptBootBlock | kOptOpCode, 0},
      {"sound bounds", "", "", kOptOpCode | kOptPia, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh rig per case, so each starts from the sample flash and an empty transcript.
    TestSupport::SimRig fresh;
    const std::vector<uint8_t> before = fresh.flash(0x20);
    const std::string description = Replaced(BmcDescription(), c.from, c.to);
    // Fails the case if its bounds text was not found, so a broken case cannot pass as sound.
    ASSERT_TRUE(c.from.empty() || description != BmcDescription());
    // Each image is written as a binary file and updated on the classic family.
    const RouteRun run = RunUpdate(fresh, Request(WriteImage("bounds.bin", Build(description), true), c.areas),
                                   Module::BMCConfig::PlatformFamily::kClassic);
    EXPECT_EQ(run.code, c.code) << run.messages;
    if (c.code != 0) {
      // No 08h/00h request, which this test reads as entering transfer mode, may have reached the
      // BMC.
      EXPECT_TRUE(Sent(fresh, 0x08, 0x00).empty()) << "transfer mode entered";
      EXPECT_TRUE(fresh.flash(0x20) == before) << "flash changed";
    }
  }
}

}  // namespace
}  // namespace UpdateTest
