// The virtual BMC's fast routes: its USB interface on an endpoint of its own (through the driver
// library's VM link), the FAT disk it presents and the file it reads from it, and the signed
// image it stages until its status run succeeds.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "fat_image.h"
#include "fat_volume.h"
#include "sim_bmc.h"
#include "vm_link.h"
#include "vm_server.h"

namespace {

using namespace BmcSim;
using Bytes = std::vector<uint8_t>;

// Seeding mt19937 makes every case reproducible: the same seed always gives the same bytes, and
// each byte keeps only the low 8 bits of a 32-bit draw.
Bytes Random(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(g());
  return b;
}

// One request through the simulator's message entry, on the interface given.
Response Call(SimBmc& bmc, uint8_t netFn, uint8_t cmd, const Bytes& data = {}, uint8_t interface = kInterfaceKcs) {
  // The request starts with sequence 11h, then netFn shifted left by two so the LUN bits stay zero
  // (08h becomes 20h), then the command; the data follows.
  Bytes msg{0x11, static_cast<uint8_t>(netFn << 2), cmd};
  msg.insert(msg.end(), data.begin(), data.end());
  const SimBmc::Outcome o = bmc.onVmMessage(msg, interface);
  Response r;
  // An unanswered message becomes completion code FFh with no data, a code none of these cases
  // expects.
  if (!o.answered) return Response{0xFF, {}};
  // The body echoes sequence, netFn and command in bytes 0 to 2, so the completion code is byte 3
  // and the data starts at byte 4.
  r.cc = o.body[3];
  r.data.assign(o.body.begin() + 4, o.body.end());
  return r;
}

// Program requests of each size over each endpoint, through the driver library's link: the USB
// endpoint takes a whole 32 KiB block, the system interface its KCS buffer, and a frame too long
// for an endpoint never reaches the BMC.
TEST(BmcsimUsb, EachEndpointTakesItsOwnBlocks) {
  // linkLimit is the most request data the client link accepts, block is the program payload, and
  // result is what Exchange must return; cc is checked only when the result is Ok.
  struct Case {
    const char* name;
    uint8_t endpoint;
    size_t linkLimit;
    size_t block;
    Imbapi::LinkResult result;
    uint8_t cc;
  };
  const Case cases[] = {
      {"USB, 32 KiB", kInterfaceUsb, Imbapi::VmLink::kUsbRequestData, 32768, Imbapi::LinkResult::Ok, 0x00},
      {"USB, a byte more than 32 KiB", kInterfaceUsb, Imbapi::VmLink::kUsbRequestData + 1, 32769,
       Imbapi::LinkResult::Ok, 0xC7},
      {"KCS, its buffer", kInterfaceKcs, Imbapi::VmLink::kKcsRequestData, 128, Imbapi::LinkResult::Ok, 0x00},
      {"KCS, over its buffer", kInterfaceKcs, Imbapi::VmLink::kKcsRequestData, 129, Imbapi::LinkResult::Ok, 0xC7},
      {"KCS link refuses 32 KiB", kInterfaceKcs, Imbapi::VmLink::kKcsRequestData, 32768,
       Imbapi::LinkResult::Malformed, 0},
      {"KCS endpoint drops a 32 KiB frame", kInterfaceKcs, Imbapi::VmLink::kUsbRequestData, 32768,
       Imbapi::LinkResult::TimedOut, 0},
  };
  // In the last case the link limit is raised to the USB size so the link sends the 32 KiB frame,
  // but the KCS endpoint never hands it to the BMC, so Exchange ends TimedOut.
  for (const Case& c : cases) {
    SimBmc bmc;
    // A blank 64 KiB flash of FFh lets the comparison at offset 0 show whether the random block
    // landed.
    bmc.addController(0x20, Bytes(0x10000, 0xFF));
    VmServer server(bmc, c.endpoint);
    std::string why;
    // Port 0 lets the system pick a free port, which server.port() reports to the link.
    ASSERT_TRUE(server.listenTcp(0, why)) << why;
    server.start();
    Imbapi::VmLink link(Imbapi::MakeSocketStream("127.0.0.1:" + std::to_string(server.port()), why),
                        Imbapi::SteadyLinkClock(), c.linkLimit);
    ASSERT_TRUE(link.Open()) << link.LastError();
    Imbapi::LinkRequest enter;
    enter.rsSa = 0x20;
    enter.netFn = 0x08;
    enter.cmd = 0x00;
    // The KVRTN key enters transfer mode, without which the program request would be refused.
    enter.data = {'K', 'V', 'R', 'T', 'N'};
    Imbapi::LinkResponse rsp;
    ASSERT_EQ(link.Exchange(enter, rsp, 5000), Imbapi::LinkResult::Ok);

    const Bytes block = Random(c.block, 3);
    Imbapi::LinkRequest program = enter;
    program.cmd = 0x01;
    // Offset 0000h comes first, so a 32 KiB block makes 32770 data bytes in the request.
    program.data = {0x00, 0x00};
    program.data.insert(program.data.end(), block.begin(), block.end());
    // The short 300 ms wait keeps the case whose frame is dropped from stalling the run.
    EXPECT_EQ(link.Exchange(program, rsp, 300), c.result) << c.name;
    if (c.result == Imbapi::LinkResult::Ok) {
      EXPECT_EQ(rsp.completionCode, c.cc) << c.name;
    }
    // The flash holds the block only when the link delivered the request and the BMC answered 00h.
    const bool written = c.result == Imbapi::LinkResult::Ok && c.cc == 0;
    const Bytes flash = bmc.view(0x20).flash;
    EXPECT_EQ(std::equal(block.begin(), block.end(), flash.begin()), written) << c.name;
    // The last transcript entry is the program request; its interface must be the endpoint's, and
    // only a USB entry's line carries " if=usb ".
    const auto entries = bmc.transcript().entries();
    ASSERT_FALSE(entries.empty()) << c.name;
    EXPECT_EQ(entries.back().interface, c.endpoint) << c.name;
    EXPECT_EQ(entries.back().line().find(" if=usb ") != std::string::npos, c.endpoint == kInterfaceUsb) << c.name;
    // Stopping and joining here ends this server's thread before the next case builds its own BMC
    // and server.
    server.stop();
    server.join();
  }
}

// The simulator's FAT reader against volumes that mkfs.vfat and mcopy made.
TEST(BmcsimUsb, ReadsTheFileFromFatVolumesOfEachKind) {
  const Bytes image = Random(100000, 5);  // many clusters on every kind
  struct Case {
    int bits;
    unsigned megabytes;
  };
  // Each FAT kind gets a volume size of its own; notes.txt goes in first so the lookup must pass
  // over another root entry before bmc.bin.
  for (const Case c : {Case{12, 4}, Case{16, 20}, Case{32, 40}}) {
    const std::string disk = "fat" + std::to_string(c.bits) + ".img";
    ASSERT_TRUE(TestSupport::MakeFatImage(disk, "23FCF676", c.megabytes, c.bits));
    ASSERT_TRUE(TestSupport::PutFatFile(disk, "notes.txt", Random(3000, 1)));
    ASSERT_TRUE(TestSupport::PutFatFile(disk, "bmc.bin", image));
    Bytes out;
    std::string error;
    EXPECT_TRUE(ReadFatRootFile(disk, "bmc.bin", out, error)) << c.bits << ": " << error;
    EXPECT_EQ(out, image) << c.bits;
    // An upper-case name finds the same file.
    EXPECT_TRUE(ReadFatRootFile(disk, "BMC.BIN", out, error)) << "short names match without case";
    EXPECT_FALSE(ReadFatRootFile(disk, "other.bin", out, error)) << c.bits;
    EXPECT_NE(error.find("no other.bin"), std::string::npos) << error;
    std::filesystem::remove(disk);
  }
  // 4096 bytes of 5Ah are no FAT volume, and a missing file cannot be opened, so both reads fail.
  std::ofstream("random.img", std::ios::binary) << std::string(4096, '\x5A');
  Bytes out;
  std::string error;
  EXPECT_FALSE(ReadFatRootFile("random.img", "bmc.bin", out, error));
  EXPECT_FALSE(ReadFatRootFile("missing.img", "bmc.bin", out, error));
}

// The next-generation BMC with a disk: attached on operation 5, the named file becomes the image,
// and the flash takes it only when the status run succeeds.
TEST(BmcsimUsb, TheNamedFileOnTheDiskBecomesTheFlash) {
  const Bytes image = Random(0x9000, 7);
  ASSERT_TRUE(TestSupport::MakeFatImage("disk.img", "23FCF676", 4));
  ASSERT_TRUE(TestSupport::PutFatFile("disk.img", "bmc.bin", image));
  // The first byte, 0Dh, is the length of the 13-character name that follows.
  const Bytes name = {0x0D, 'u', 's', 'b', ':', '/', '/', 'b', 'm', 'c', '.', 'b', 'i', 'n'};
  struct Case {
    const char* name;
    std::string disk;
    Bytes fileName;
    uint8_t finalStatus;
    // Bit 3 of the first status byte reports the disk attached; with no disk configured it stays
    // 0.
    uint8_t attachedBit;  // status after operation 5
    uint8_t nameCc;
    bool flashed;
  };
  const Case cases[] = {
      {"done", "disk.img", name, 0x05, 0x08, 0x00, true},
      {"power cycle", "disk.img", name, 0x83, 0x08, 0x00, true},
      {"forbidden", "disk.img", name, 0x80, 0x08, 0x00, false},
      {"another name", "disk.img", {0x0D, 'u', 's', 'b', ':', '/', '/', 'x', 'm', 'c', '.', 'b', 'i', 'n'}, 0x05, 0x08, 0xCC, false},
      {"a length that is not the name's", "disk.img", {0x0C, 'u', 's', 'b', ':', '/', '/', 'b', 'm', 'c', '.', 'b', 'i', 'n'}, 0x05, 0x08, 0xCC, false},
      {"no disk", "", name, 0x05, 0x00, 0xD5, false},
  };
  for (const Case& c : cases) {
    SimConfig config;
    config.usbDisk = c.disk;
    config.finalStatus = c.finalStatus;
    SimBmc bmc(config);
    bmc.addController(0x20, Bytes(0x10000, 0xFF));
    // Echoing the key from 26h back in 27h enters update mode, as in the next-generation transfer
    // test.
    const Response key = Call(bmc, 0x08, 0x26);
    ASSERT_EQ(Call(bmc, 0x08, 0x27, key.data).cc, 0x00);
    ASSERT_EQ(Call(bmc, 0x08, 0x29, {0x01}).cc, 0x00);
    // Naming the file before operation 5 has attached the disk is refused with D5h.
    EXPECT_EQ(Call(bmc, 0x08, 0x29, {0x04}).cc, 0xD5) << "not attached yet";
    ASSERT_EQ(Call(bmc, 0x08, 0x29, {0x05}).cc, 0x00);
    EXPECT_EQ(Call(bmc, 0x08, 0x29, {0x00}).data.at(0) & 0x08, c.attachedBit) << c.name;
    EXPECT_EQ(bmc.view(0x20).usbAttached, c.attachedBit != 0) << c.name;
    Bytes op4{0x04};
    op4.insert(op4.end(), c.fileName.begin(), c.fileName.end());
    // Operation 4 carries the length-prefixed file name: a wrong name or a length that isn't the
    // name's gives CCh, and no disk gives D5h.
    EXPECT_EQ(Call(bmc, 0x08, 0x29, op4).cc, c.nameCc) << c.name;
    // Operation 6 detaches the disk, and operation 2 then starts the status run that the loop
    // below polls.
    ASSERT_EQ(Call(bmc, 0x08, 0x29, {0x06}).cc, 0x00);
    EXPECT_FALSE(bmc.view(0x20).usbAttached);
    ASSERT_EQ(Call(bmc, 0x08, 0x29, {0x02}).cc, 0x00);
    uint8_t status = 0;
    // The status run shows three in-progress answers before its final status, so six polls leave
    // room; the loop stops early once the configured status appears.
    for (int i = 0; i < 6 && status != c.finalStatus; ++i) status = Call(bmc, 0x08, 0x29, {0x00}).data.at(0);
    EXPECT_EQ(status, c.finalStatus) << c.name;
    const Bytes flash = bmc.view(0x20).flash;
    // Only the final statuses 05h and 83h, with the right name on an attached disk, put the file
    // into the flash.
    EXPECT_EQ(std::equal(image.begin(), image.end(), flash.begin()), c.flashed) << c.name;
  }
}

// A signed image is staged while armed: the flash takes it only when the status run succeeds,
// and leaving transfer mode before the run drops it.
TEST(BmcsimUsb, ASignedImageIsStagedUntilItsStatusRunSucceeds) {
  const Bytes image = Random(0x100, 9);
  struct Case {
    const char* name;
    uint8_t finalStatus;
    bool exitBeforeStart;
    bool flashed;
  };
  const Case cases[] = {
      {"done", 0x05, false, true},           {"power cycle", 0x83, false, true},
      {"forbidden", 0x80, false, false},     {"incompatible", 0x81, false, false},
      {"not compatible", 0x82, false, false}, {"failed", 0x90, false, false},
      {"left before the start", 0x05, true, false},
  };
  for (const Case& c : cases) {
    SimConfig config;
    config.finalStatus = c.finalStatus;
    SimBmc bmc(config);
    bmc.addController(0x20, Bytes(0x10000, 0xFF));
    ASSERT_EQ(Call(bmc, 0x08, 0x00, {'K', 'V', 'R', 'T', 'N'}).cc, 0x00);
    // With these update options set before the program request, the written block is staged
    // instead of reaching the flash.
    ASSERT_EQ(Call(bmc, 0x08, 0x08, {0x08, 0x08, 0x03, 0x03}).cc, 0x00);
    Bytes program{0x00, 0x00};
    program.insert(program.end(), image.begin(), image.end());
    // The program goes over the USB interface; the check after it shows flash byte 0 still blank.
    ASSERT_EQ(Call(bmc, 0x08, 0x01, program, kInterfaceUsb).cc, 0x00);
    EXPECT_EQ(bmc.view(0x20).flash.at(0), 0xFF) << "staged, not yet written";
    if (c.exitBeforeStart) {
      // Leaving transfer mode before the status run starts drops the staged image, so even a
      // successful run writes nothing.
      ASSERT_EQ(Call(bmc, 0x08, 0x04).cc, 0x00);
    }
    // Options 1, 1, 0, 0 start the status run, which ends at the configured final status.
    ASSERT_EQ(Call(bmc, 0x08, 0x08, {0x01, 0x01, 0x00, 0x00}).cc, 0x00);
    uint8_t status = 0;
    for (int i = 0; i < 6 && status != c.finalStatus; ++i) status = Call(bmc, 0x08, 0x09).data.at(0);
    EXPECT_EQ(status, c.finalStatus) << c.name;
    const Bytes flash = bmc.view(0x20).flash;
    // Only 05h and 83h, with the image still staged, put it in the flash; every failure status
    // leaves it blank.
    EXPECT_EQ(std::equal(image.begin(), image.end(), flash.begin()), c.flashed) << c.name;
  }
}

}  // namespace
