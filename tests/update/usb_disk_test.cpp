// The BMC's USB disk on this host: found among a folder of stand-in devices by the volume serial
// in its first sector, written through its mount point or a mount of its own that is undone on
// every path; and the Linux pieces that need no device (first-sector reads, the mount table).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "fake_block_devices.h"
#include "modules/bmc/update/bmc_usb_disk.h"
#include "modules/bmc/update/next_gen_route.h"
#include "update_fixture.h"

namespace UpdateTest {
namespace {

namespace fs = std::filesystem;
using Module::QuorlBMCFWController_NS::BmcUsbDisk;
using Bytes = std::vector<uint8_t>;

enum class Kind { kBmc, kOther, kUnreadable, kShort, kSerialOnly };

void MakeDevice(const std::string& path, Kind kind) {
  switch (kind) {
    case Kind::kBmc: ASSERT_TRUE(TestSupport::MakeFatImage(path, "23FCF676", 2)); break;
    case Kind::kOther: ASSERT_TRUE(TestSupport::MakeFatImage(path, "12345678", 2)); break;
    case Kind::kUnreadable: fs::create_directory(path); break;  // opens, but no read succeeds
    // The serial occupies offsets 27h to 2Ah, so a file needs 2Bh bytes to hold it. With 28h bytes
    // only its first byte is present, and the device must not match.
    case Kind::kShort: std::ofstream(path, std::ios::binary) << std::string(0x28, '\0'); break;
    case Kind::kSerialOnly: {
      std::string sector(512, '\0');
      // These four bytes at 27h are the only nonzero content, so a match here comes from those
      // bytes alone and not from any FAT layout around them.
      sector.replace(0x27, 4, "\x76\xF6\xFC\x23");
      std::ofstream(path, std::ios::binary) << sector;
      break;
    }
  }
}

TEST(BmcUsbDiskSearch, FindsTheDiskByItsVolumeSerial) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Kind>> devices;
    const char* found;
    const char* logged;
  };
  // Among equal matches the first device in listed order wins, and devices that fail to read are
  // skipped rather than ending the search.
  const Case cases[] = {
      {"behind another disk and an unreadable one",
       {{"sda", Kind::kOther}, {"sdb", Kind::kUnreadable}, {"sdc", Kind::kBmc}}, "sdc", "cannot read"},
      {"none of them", {{"sda", Kind::kOther}, {"sdb", Kind::kUnreadable}, {"sdc", Kind::kShort}}, "", "cannot read"},
      {"the serial bytes are what counts", {{"sda", Kind::kSerialOnly}}, "sda", "found at"},
      {"the first of two", {{"sda", Kind::kBmc}, {"sdb", Kind::kBmc}}, "sda", "found at"},
      {"no devices", {}, "", ""},
  };
  // Each row gets its own numbered folder, so devices made for earlier rows cannot be found by
  // later ones.
  int n = 0;
  for (const Case& c : cases) {
    FakeBlockDevices devices(fs::absolute("search" + std::to_string(++n)).string());
    for (const auto& [name, kind] : c.devices) MakeDevice(devices.path(name), kind);
    DebugLogCapture log;
    const std::string found = BmcUsbDisk(devices).Find();
    EXPECT_EQ(found, *c.found ? devices.path(c.found) : "") << c.name;
    EXPECT_TRUE(log.has(c.logged)) << c.name;
    // Expected to be identical in every row, the empty folder included.
    EXPECT_EQ(devices.volumeIds(), std::vector<std::string>{"23FC-F676"}) << c.name;

    // The controller's form of the same search: the device into a buffer that must hold it.
    char buffer[256];
    // Four bytes cannot hold any device path, so the search must report failure even when the disk
    // was found, rather than hand back a truncated path.
    char tiny[4];
    TestSupport::SimRig rig;
    Module::BMCConfig::BMCConfigModule module(0, rig.transport(), rig.clock());
    Module::QuorlBMCFWController_NS::QuorlBMCFWController controller(module, 0x20, QuorlHexFile_NS::QUORL_FW_BMC,
                                                                     rig.clock());
    Module::Update::NextGenRoute route(controller, devices);
    // The result is true exactly when a disk was found; on success the buffer holds the same path
    // that BmcUsbDisk::Find returned.
    EXPECT_EQ(route.SearchBmcUsbDevice(buffer, sizeof buffer), *c.found != 0) << c.name;
    if (*c.found) {
      EXPECT_EQ(std::string(buffer), found) << c.name;
    }
    EXPECT_FALSE(route.SearchBmcUsbDevice(tiny, sizeof tiny)) << c.name;
  }
}

TEST(BmcUsbDiskWrite, MountedForTheWriteAndUndoneOnEveryPath) {
  struct Case {
    const char* name;
    bool alreadyMounted;
    bool mayMount;
    const char* file;
    bool written;
    const char* why;
  };
  const Case cases[] = {
      {"mounted for the write", false, true, "bmc.bin", true, ""},
      {"already mounted", true, true, "bmc.bin", true, ""},
      {"may not mount", false, false, "bmc.bin", false, "mounting needs root"},
      {"the write fails", false, true, "no-such-folder/bmc.bin", false, "cannot create"},
  };
  // At 70000 bytes the data is longer than 16 bits can count, and the i*7 pattern, wrapping at
  // 256, makes shifted or truncated data differ from the original.
  Bytes data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = fs::absolute("write" + std::to_string(++n)).string();
    FakeBlockDevices devices(folder);
    MakeDevice(devices.path("sdb"), Kind::kBmc);
    const std::string mountPoint = folder + ".mnt";
    // The device is registered as already mounted at an existing folder. The write must then go
    // through that folder and make no mount of its own, so the mount count expected below is 0.
    if (c.alreadyMounted) {
      fs::create_directories(mountPoint);
      devices.mountedAt("sdb", mountPoint);
    }
    if (!c.mayMount) devices.refuseMounts();
    std::string why;
    EXPECT_EQ(BmcUsbDisk(devices).WriteFile(devices.path("sdb"), c.file, data.data(), data.size(), why), c.written)
        << c.name << ": " << why;
    // An empty expectation matches any message, so rows that succeed put no constraint on why.
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    EXPECT_FALSE(devices.anyMounted()) << c.name;
    // Each mount point the writer made must be removed again, including after a failed write.
    for (const auto& [device, mounted] : devices.mounts()) EXPECT_FALSE(fs::exists(mounted)) << c.name;
    // A mount is made only when the disk was not mounted and mounting is allowed, so the row whose
    // write fails still mounts once.
    EXPECT_EQ(devices.mounts().size(), !c.alreadyMounted && c.mayMount ? 1u : 0u) << c.name;
    // The file is read back from the FAT image only when the writer mounted the disk itself. In
    // the already-mounted row it lands as a plain file under mountPoint, which is checked next.
    if (c.written && !c.alreadyMounted) {
      EXPECT_EQ(TestSupport::FatFile(devices.path("sdb"), "bmc.bin"), data) << c.name;
    }
    if (c.alreadyMounted) {
      std::ifstream in(mountPoint + "/bmc.bin", std::ios::binary);
      EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), data) << c.name;
    }
  }
}

// 512 bytes are asked for: a 100-byte file yields its 100 bytes and still counts as a read, while
// a failed open or read leaves the output empty and puts the system's error text in why.
TEST(LinuxBlockDevices, FirstSectorReads) {
  std::ofstream("short.dev", std::ios::binary) << std::string(100, 'x');
  fs::create_directory("folder.dev");
  struct Case {
    const char* path;
    bool read;
    size_t bytes;
    const char* why;
  };
  for (const Case& c : {Case{"short.dev", true, 100, ""}, Case{"folder.dev", false, 0, "Is a directory"},
                        Case{"missing.dev", false, 0, "No such file"}}) {
    Bytes out;
    std::string why;
    EXPECT_EQ(Platform::ReadDeviceStart(c.path, 512, out, why), c.read) << c.path;
    EXPECT_EQ(out.size(), c.bytes) << c.path;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
  }
}

TEST(LinuxBlockDevices, MountPointsFromTheMountTable) {
  // Both formats the kernel writes: /proc/self/mounts and /proc/self/mountinfo.
  std::ofstream("mounts") << "proc /proc proc rw 0 0\n"
                             "/dev/sda1 / ext4 rw 0 0\n"
                             "/dev/sdb /media/usb\\040stick vfat rw,nosuid 0 0\n"
                             "/dev/sdc1 /mnt/back\\134slash vfat rw 0 0\n";
  std::ofstream("mountinfo") << "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
                                "23 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                "40 23 8:16 / /media/usb\\040stick rw,nosuid - vfat /dev/sdb rw\n"
                                "41 23 8:33 / /mnt/back\\134slash rw - vfat /dev/sdc1 rw\n";
  struct Case {
    const char* device;
    const char* mountPoint;
  };
  // Both tables must give the same answers even though the device sits in the first field of
  // mounts but after the " - " separator in mountinfo. The \040 and \134 octal escapes must come
  // back as a space and a backslash, and a device or table that is absent gives an empty string.
  for (const char* table : {"mounts", "mountinfo"}) {
    for (const Case& c : {Case{"/dev/sdb", "/media/usb stick"}, Case{"/dev/sdc1", "/mnt/back\\slash"},
                          Case{"/dev/sdd", ""}}) {
      EXPECT_EQ(Platform::MountPointIn(table, c.device), c.mountPoint) << table << " " << c.device;
    }
  }
  EXPECT_EQ(Platform::MountPointIn("missing", "/dev/sdb"), "");
}

}  // namespace
}  // namespace UpdateTest
