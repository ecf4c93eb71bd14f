#pragma once
// The host's block devices, as far as the BMC's USB disk needs them: which devices may be it,
// the first bytes of one, where one is mounted, and mounting one on a folder for a while. On
// Linux, libblkid finds a volume by its id and libmount reads the mount table, mounts and
// unmounts; they sit behind this seam so tests run against a folder of plain files without root.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

class BlockDevices {
 public:
  virtual ~BlockDevices() = default;
  // Device paths that may hold the volume whose id is volumeId ("23FC-F676" for a FAT volume's
  // serial), whole disks or partitions ("/dev/sdb", "/dev/sdb1"). The caller still checks each
  // device's first sector.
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
// node, and the mount point of a device in a mount table file (/proc/self/mountinfo, or a file
// in the /proc/self/mounts format); "" when it is not mounted.
bool ReadDeviceStart(const std::string& device, size_t bytes, std::vector<uint8_t>& out, std::string& why);
std::string MountPointIn(const std::string& mountTable, const std::string& device);

// This host's block devices, through libblkid and libmount.
BlockDevices& HostBlockDevices();

}  // namespace Platform
