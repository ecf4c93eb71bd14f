#pragma once
// The small removable disk the BMC presents to the host on the newest platform family, as this
// host reaches it: found by the FAT volume serial number in its first sector (the BMC's
// 23FC-F676), written through its mount point, or mounted on a private temporary folder for the
// length of the write. The host's devices and mounts come through the Platform::BlockDevices it
// is given.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {
class BlockDevices;
}

namespace Module::QuorlBMCFWController_NS {

class BmcUsbDisk {
 public:
  // Bytes 27h to 2Ah of the first sector: the FAT volume serial number, low byte first.
  static constexpr size_t kSerialOffset = 0x27;
  static constexpr uint8_t kSerial[4] = {0x76, 0xF6, 0xFC, 0x23};
  // The same serial as device managers name the volume.
  static constexpr char kVolumeId[] = "23FC-F676";
  static constexpr size_t kSectorSize = 512;

  explicit BmcUsbDisk(Platform::BlockDevices& devices) : m_devices(devices) {}

  // The device whose first sector carries the serial; "" when there is none. Devices that
  // cannot be read are passed over (each named in the debug log).
  std::string Find();

  // Writes the file name into the root folder of the disk on device, in one piece, and flushes
  // it to the device; a mount made for it is undone before returning, on every path. False
  // with the reason (a run that may not mount says so).
  bool WriteFile(const std::string& device, const std::string& name, const uint8_t* data, size_t size,
                 std::string& why);

 private:
  Platform::BlockDevices& m_devices;
};

}  // namespace Module::QuorlBMCFWController_NS
