#include "platform/block_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Platform {
namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  return names;
}

// The mount table escapes blanks, tabs, newlines and backslashes as three octal digits.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool SameBlockDevice(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISBLK(sa.st_mode) &&
         S_ISBLK(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

class LinuxBlockDevices : public BlockDevices {
 public:
  // udev's name for the volume first, when there is one; then every disk the kernel calls
  // removable or reaches over USB, and its partitions. udev is a hint only: a system without it
  // still finds the disk through sysfs.
  std::vector<std::string> List(const std::string& volumeId) override {
    std::vector<std::string> devices;
    auto add = [&](const std::string& path) {
      if (path.empty()) return;
      for (const std::string& d : devices) {
        if (d == path) return;
      }
      devices.push_back(path);
    };
    if (!volumeId.empty()) add(RealPath("/dev/disk/by-uuid/" + volumeId));
    const std::string sys = "/sys/block/";
    for (const std::string& disk : Entries(sys)) {
      const bool removable = FirstLine(sys + disk + "/removable") == "1";
      const bool usb = RealPath(sys + disk + "/device").find("/usb") != std::string::npos;
      if (!removable && !usb) continue;
      add("/dev/" + disk);
      for (const std::string& part : Entries(sys + disk)) {
        struct stat st {};
        if (::stat((sys + disk + "/" + part + "/partition").c_str(), &st) == 0) add("/dev/" + part);
      }
    }
    return devices;
  }

  bool ReadStart(const std::string& device, size_t bytes, std::vector<uint8_t>& out,
                 std::string& why) override {
    return ReadDeviceStart(device, bytes, out, why);
  }

  std::string MountPoint(const std::string& device) override {
    std::ifstream in("/proc/self/mounts");
    return MountPointIn(in, device);
  }

  bool Mount(const std::string& device, const std::string& folder, std::string& why) override {
    if (::mount(device.c_str(), folder.c_str(), "vfat", MS_NOSUID | MS_NODEV | MS_NOEXEC, "") == 0) return true;
    const int error = errno;
    why = std::strerror(error);
    if (error == EPERM) why += " (mounting needs root)";
    if (error == ENODEV) why += " (the kernel has no FAT file system)";
    return false;
  }

  bool Unmount(const std::string& folder, std::string& why) override {
    if (::umount2(folder.c_str(), 0) == 0) return true;
    why = std::strerror(errno);
    return false;
  }
};

BlockDevices* g_override = nullptr;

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

// A device may be listed under another name of the same node (a udev link, a /dev alias).
std::string MountPointIn(std::istream& mountTable, const std::string& device) {
  for (std::string line; std::getline(mountTable, line);) {
    std::istringstream fields(line);
    std::string source, target;
    if (!(fields >> source >> target)) continue;
    if (SameBlockDevice(Unescape(source), device)) return Unescape(target);
  }
  return {};
}

BlockDevices& GetBlockDevices() {
  static LinuxBlockDevices host;
  return g_override ? *g_override : host;
}

BlockDevices* SetBlockDevices(BlockDevices* devices) {
  BlockDevices* previous = g_override;
  g_override = devices;
  return previous;
}

}  // namespace Platform
