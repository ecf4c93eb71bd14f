#include "platform/block_devices.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <libmount/libmount.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform {
namespace {

// The reason a mount or unmount failed, in libmount's words, with what the operator can do.
std::string ContextFailure(libmnt_context* cxt, int rc) {
  char message[256] = "";
  mnt_context_get_excode(cxt, rc, message, sizeof message);
  std::string why = *message ? message : std::strerror(rc < 0 ? -rc : EINVAL);
  const int error = mnt_context_syscall_called(cxt) ? mnt_context_get_syscall_errno(cxt) : 0;
  if (error == EPERM || (rc == -EPERM)) why += " (mounting needs root)";
  if (error == ENODEV) why += " (the kernel has no FAT file system)";
  return why;
}

// A mount or unmount through libmount: no /sbin/mount helper and no fstab entry is needed.
class MountContext {
 public:
  MountContext() : m_cxt(mnt_new_context()) {
    if (m_cxt) mnt_context_disable_helpers(m_cxt, 1);
  }
  ~MountContext() { mnt_free_context(m_cxt); }
  MountContext(const MountContext&) = delete;
  MountContext& operator=(const MountContext&) = delete;
  libmnt_context* get() const { return m_cxt; }

 private:
  libmnt_context* m_cxt;
};

class LinuxBlockDevices : public BlockDevices {
 public:
  // The devices libblkid finds holding the volume id (a FAT volume's serial, "23FC-F676"),
  // probed afresh rather than from its cache file, so a disk attached a moment ago is seen.
  std::vector<std::string> List(const std::string& volumeId) override {
    std::vector<std::string> devices;
    blkid_cache cache = nullptr;
    if (volumeId.empty() || blkid_get_cache(&cache, "/dev/null") != 0) return devices;
    blkid_probe_all(cache);
    blkid_dev_iterate it = blkid_dev_iterate_begin(cache);
    blkid_dev_set_search(it, "UUID", volumeId.c_str());
    for (blkid_dev dev; blkid_dev_next(it, &dev) == 0;) devices.emplace_back(blkid_dev_devname(dev));
    blkid_dev_iterate_end(it);
    blkid_put_cache(cache);
    return devices;
  }

  bool ReadStart(const std::string& device, size_t bytes, std::vector<uint8_t>& out,
                 std::string& why) override {
    return ReadDeviceStart(device, bytes, out, why);
  }

  std::string MountPoint(const std::string& device) override {
    return MountPointIn("/proc/self/mountinfo", device);
  }

  bool Mount(const std::string& device, const std::string& folder, std::string& why) override {
    MountContext cxt;
    if (!cxt.get()) {
      why = "no mount context";
      return false;
    }
    mnt_context_set_source(cxt.get(), device.c_str());
    mnt_context_set_target(cxt.get(), folder.c_str());
    mnt_context_set_fstype(cxt.get(), "vfat");
    mnt_context_set_mflags(cxt.get(), MS_NOSUID | MS_NODEV | MS_NOEXEC);
    const int rc = mnt_context_mount(cxt.get());
    if (rc == 0 && mnt_context_get_status(cxt.get()) == 1) return true;
    why = ContextFailure(cxt.get(), rc);
    return false;
  }

  bool Unmount(const std::string& folder, std::string& why) override {
    MountContext cxt;
    if (!cxt.get()) {
      why = "no mount context";
      return false;
    }
    mnt_context_set_target(cxt.get(), folder.c_str());
    const int rc = mnt_context_umount(cxt.get());
    if (rc == 0 && mnt_context_get_status(cxt.get()) == 1) return true;
    why = ContextFailure(cxt.get(), rc);
    return false;
  }
};

}  // namespace

bool ReadDeviceStart(const std::string& device, size_t bytes, std::vector<uint8_t>& out, std::string& why) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  out.assign(bytes, 0);
  size_t got = 0;
  errno = 0;
  while (got < bytes) {
    const ssize_t n = ::pread(fd, out.data() + got, bytes - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  const int error = errno;
  ::close(fd);
  out.resize(got);
  if (got == 0) why = error ? std::strerror(error) : "nothing to read";
  return got > 0;
}

// A block device is looked up by its device number, so any of its names (a udev link, a /dev
// alias) finds it; anything else by its path, symbolic links resolved.
std::string MountPointIn(const std::string& mountTable, const std::string& device) {
  libmnt_table* table = mnt_new_table_from_file(mountTable.c_str());
  if (!table) return {};
  libmnt_cache* cache = mnt_new_cache();
  mnt_table_set_cache(table, cache);
  struct stat st {};
  libmnt_fs* fs = ::stat(device.c_str(), &st) == 0 && S_ISBLK(st.st_mode)
                      ? mnt_table_find_devno(table, st.st_rdev, MNT_ITER_BACKWARD)
                      : mnt_table_find_source(table, device.c_str(), MNT_ITER_BACKWARD);
  const char* target = fs ? mnt_fs_get_target(fs) : nullptr;
  std::string folder = target ? target : "";
  mnt_unref_table(table);
  mnt_unref_cache(cache);
  return folder;
}

BlockDevices& HostBlockDevices() {
  static LinuxBlockDevices host;
  return host;
}

}  // namespace Platform
