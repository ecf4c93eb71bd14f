#pragma once
// The host's block devices as a folder of plain files, for the tests of the BMC's USB disk: each
// file is a device (read with the program's own first-sector reader), a device may show only
// while a condition holds (the BMC has attached its disk), and mounting is a record of device
// and folder whose unmount copies what was written there into the FAT image with mtools, so the
// image is really written. Tests pass it to what they build.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fat_image.h"
#include "platform/block_devices.h"
#include "platform/clock.h"

namespace UpdateTest {

class FakeBlockDevices : public Platform::BlockDevices {
 public:
  explicit FakeBlockDevices(std::string folder) : m_folder(std::move(folder)) {
    std::filesystem::create_directories(m_folder);
  }
  FakeBlockDevices(const FakeBlockDevices&) = delete;
  FakeBlockDevices& operator=(const FakeBlockDevices&) = delete;

  std::string path(const std::string& name) const { return m_folder + "/" + name; }
  // The device name shows in the list only while shown() says so.
  void showWhen(const std::string& name, std::function<bool()> shown) { m_gates[path(name)] = std::move(shown); }
  // Mounting fails as it does for a run without root.
  void refuseMounts() { m_refuse = true; }
  // The device is already mounted on folder.
  void mountedAt(const std::string& name, const std::string& folder) { m_mounted[path(name)] = folder; }

  std::vector<std::string> List(const std::string& volumeId) override {
    m_listedAt.push_back(Platform::GetClock().TickMs());
    m_volumeIds.push_back(volumeId);
    std::vector<std::string> devices;
    for (const auto& e : std::filesystem::directory_iterator(m_folder)) {
      const std::string p = e.path().string();
      auto gate = m_gates.find(p);
      if (gate == m_gates.end() || gate->second()) devices.push_back(p);
    }
    std::sort(devices.begin(), devices.end());
    return devices;
  }
  bool ReadStart(const std::string& device, size_t bytes, std::vector<uint8_t>& out, std::string& why) override {
    return Platform::ReadDeviceStart(device, bytes, out, why);
  }
  std::string MountPoint(const std::string& device) override {
    auto it = m_mounted.find(device);
    return it == m_mounted.end() ? std::string() : it->second;
  }
  bool Mount(const std::string& device, const std::string& folder, std::string& why) override {
    if (m_refuse) {
      why = "Operation not permitted (mounting needs root)";
      return false;
    }
    m_mounts.emplace_back(device, folder);
    m_active[folder] = device;
    return true;
  }
  bool Unmount(const std::string& folder, std::string& why) override {
    auto it = m_active.find(folder);
    if (it == m_active.end()) {
      why = "not mounted";
      return false;
    }
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (!TestSupport::PutFatFile(it->second, e.path().filename().string(), Bytes(e.path().string()))) {
        why = "mcopy failed";
        return false;
      }
    }
    for (const auto& e : std::filesystem::directory_iterator(folder)) std::filesystem::remove(e.path());
    m_unmounted.push_back(folder);
    m_active.erase(it);
    return true;
  }

  // When each search listed the devices (fake clock), with the volume id it asked for.
  const std::vector<uint64_t>& listedAt() const { return m_listedAt; }
  const std::vector<std::string>& volumeIds() const { return m_volumeIds; }
  const std::vector<std::pair<std::string, std::string>>& mounts() const { return m_mounts; }
  const std::vector<std::string>& unmounted() const { return m_unmounted; }
  bool anyMounted() const { return !m_active.empty(); }

 private:
  static std::vector<uint8_t> Bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string m_folder;
  std::map<std::string, std::function<bool()>> m_gates;
  std::map<std::string, std::string> m_mounted, m_active;
  bool m_refuse = false;
  std::vector<uint64_t> m_listedAt;
  std::vector<std::string> m_volumeIds;
  std::vector<std::pair<std::string, std::string>> m_mounts;
  std::vector<std::string> m_unmounted;
};

}  // namespace UpdateTest
