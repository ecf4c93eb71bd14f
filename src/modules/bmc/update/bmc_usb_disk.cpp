/*
 * Finds the BMC's USB disk and writes files onto it. Find goes through the devices listed under
 * the volume id and keeps the first whose first sector carries the serial bytes at their offset.
 * WriteFile writes into the device's existing mount point if it has one; otherwise it mounts the
 * device on a PrivateMount folder made for that one write. WriteAll writes the whole buffer, then
 * flushes and closes the file, and reports each failure as text in why. The PrivateMount is undone
 * on every return.
 */
#include "modules/bmc/update/bmc_usb_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/bmc/transport_log.h"
#include "platform/block_devices.h"

namespace Module::QuorlBMCFWController_NS {
namespace {

using BMCConfig::TransportLog;

// A folder of this process's own, mounted on for the length of one write and removed after it.
class PrivateMount {
 public:
  // On failure, why is set and mounted() stays false, so the caller only has to check mounted().
  // mkdtemp fills in the XXXXXX of pattern in place, which is why the folder name is copied only
  // after it succeeds.
  PrivateMount(Platform::BlockDevices& devices, const std::string& device, std::string& why)
      : m_devices(devices) {
    // An unset or empty TMPDIR falls back to /tmp.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bexmond-usb-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      why = "cannot make a folder to mount " + device + " on: " + std::strerror(errno);
      return;
    }
    m_folder = pattern;
    std::string reason;
    // If the mount fails, the new folder is removed at once, so a failed constructor leaves no
    // folder behind.
    if (!m_devices.Mount(device, m_folder, reason)) {
      why = "cannot mount " + device + " (vfat) on " + m_folder + ": " + reason;
      ::rmdir(m_folder.c_str());
      m_folder.clear();
      return;
    }
    m_mounted = true;
  }
  // WriteFile can return early after a failed write; the destructor still unmounts then, and an
  // unmount failure is only logged.
  ~PrivateMount() { Undo(); }
  PrivateMount(const PrivateMount&) = delete;
  PrivateMount& operator=(const PrivateMount&) = delete;

  bool mounted() const { return m_mounted; }
  const std::string& folder() const { return m_folder; }
  // Unmounts and removes the folder; false with the reason when the unmount fails (the folder
  // is then left as it is).
  bool Undo(std::string* why = nullptr) {
    if (!m_mounted) return true;
    // The flag is cleared before the unmount is tried. A second Undo, such as the destructor's
    // after an explicit call, does nothing even when the first unmount failed.
    m_mounted = false;
    std::string reason;
    if (!m_devices.Unmount(m_folder, reason)) {
      const std::string text = "cannot unmount " + m_folder + ": " + reason;
      TransportLog("BMC USB disk: " + text);
      if (why) *why = text;
      return false;
    }
    ::rmdir(m_folder.c_str());
    return true;
  }

 private:
  Platform::BlockDevices& m_devices;
  std::string m_folder;
  bool m_mounted = false;
};

// Short writes resume at done: a 1000-byte buffer written as 600 and then 400 ends the loop. EINTR
// is tried again. A write of 0 bytes stops with "the disk took no more".
bool WriteAll(const std::string& path, const uint8_t* data, size_t size, std::string& why) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = "cannot write " + path + " (" + std::to_string(done) + " of " + std::to_string(size) +
            " bytes written): " + (n < 0 ? std::strerror(errno) : "the disk took no more");
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The BMC reads the disk itself: the file must be on the device, not in this host's cache.
  if (::fsync(fd) != 0) {
    why = "cannot flush " + path + " to the disk: " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // A failed close is reported as well, after the flush has already succeeded.
  if (::close(fd) != 0) {
    why = "cannot close " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::string BmcUsbDisk::Find() {
  // Listing by volume id only yields candidates; each one is confirmed by its sector bytes.
  for (const std::string& device : m_devices.List(kVolumeId)) {
    std::vector<uint8_t> sector;
    std::string why;
    if (!m_devices.ReadStart(device, kSectorSize, sector, why)) {
      TransportLog("BMC USB disk: cannot read " + device + ": " + why);
      continue;
    }
    // The sector must hold at least 0x27 + 4 = 43 bytes before the serial can be compared.
    if (sector.size() >= kSerialOffset + sizeof kSerial &&
        std::equal(std::begin(kSerial), std::end(kSerial), sector.begin() + kSerialOffset)) {
      TransportLog("BMC USB disk: found at " + device);
      return device;
    }
  }
  return {};
}

bool BmcUsbDisk::WriteFile(const std::string& device, const std::string& name, const uint8_t* data,
                           size_t size, std::string& why) {
  // An empty mount point means the device is not mounted, so a private mount is made.
  std::string folder = m_devices.MountPoint(device);
  std::unique_ptr<PrivateMount> mount;
  if (folder.empty()) {
    mount = std::make_unique<PrivateMount>(m_devices, device, why);
    if (!mount->mounted()) return false;
    folder = mount->folder();
  }
  if (!WriteAll(folder + "/" + name, data, size, why)) return false;
  // Without a private mount the result is true. With one, the result comes from Undo, whose
  // failure reason replaces why.
  return !mount || mount->Undo(&why);
}

}  // namespace Module::QuorlBMCFWController_NS
