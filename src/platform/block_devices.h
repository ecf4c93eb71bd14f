#pragma once
// The host's block devices, as far as the BMC's USB disk needs them: which devices may be it,
// the first bytes of one, where one is mounted, and mounting one on a folder for a while. The
// Linux facilities (sysfs, the device nodes, the mount table, mount and umount) sit behind this
// seam so tests run against a folder of plain files without root.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace Platform {

class BlockDevices {
 public:
  virtual ~BlockDevices() = default;
  // Device paths that may be a removable disk, whole disks and their partitions
  // ("/dev/sdb", "/dev/sdb1"). volumeId, when the system's device manager names volumes by
  // their id ("23FC-F676"), puts the device it names first.
  virtual std::vector<std::string> List(const std::string& volumeId) = 0;
  // The first bytes of the device; false with the reason when it cannot be read.
  virtual bool ReadStart(const std::string& device, size_t bytes, std::vector<uint8_t>& out,
                         std::string& why) = 0;
  // Where the device is mounted now; "" when it is not.
  virtual std::string MountPoint(const std::string& device) = 0;
  // Mounts the device's FAT file system on folder; false with the reason when it cannot.
  virtual bool Mount(const std::string& device, const std::string& folder, std::string& why) = 0;
  virtual bool Unmount(const std::string& folder, std::string& why) = 0;
};

// The parts of Linux's that need no device of their own: the first bytes of any file or device
// node, and the mount point of a device in a mount table (/proc/self/mounts).
bool ReadDeviceStart(const std::string& device, size_t bytes, std::vector<uint8_t>& out, std::string& why);
std::string MountPointIn(std::istream& mountTable, const std::string& device);

// The process's block devices: Linux's, unless a test installed others.
BlockDevices& GetBlockDevices();
// Installs devices (nullptr restores Linux's); returns the previous override.
BlockDevices* SetBlockDevices(BlockDevices* devices);

}  // namespace Platform
