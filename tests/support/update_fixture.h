#pragma once
// The update tests' fixture: the virtual BMC in-process (SimRig) holding the sample firmware,
// images built from descriptions and written into the test's folder, and an update run through
// the same module and procedure SDK::System::Update builds, with its messages recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/quorl_hex_file.h"
#include "core/update_callback.h"
#include "image_builder.h"
#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/transport_log.h"
#include "modules/bmc/update/bmc_update.h"
#include "platform/block_devices.h"
#include "platform/clock.h"
#include "result_code.h"
#include "sim_rig.h"

namespace UpdateTest {

using namespace QuorlHexFile_NS;

// The sample BMC firmware (samples/bmc_sample.txt) with the versions and fill given: boot block
// 0-3FFFh, op code 4000h-DFFFh, PIA E000h-EFFFh, QVB3 F000h-FFFFh, all 64 KiB.
inline std::string BmcDescription(const std::string& op = "0x16", const std::string& pia = "0x08",
                                  const std::string& platform = "0x0051", int seed = 7) {
  // Code stands behind each DIB: pseudo-random bytes that differ with the seed.
  char fills[256];
  std::snprintf(fills, sizeof fills,
                "fill at=0x100 bytes=0x3E00 seed=%d\nfill at=0x4100 bytes=0x9E00 seed=%d\n"
                "fill at=0xE100 bytes=0xE00 seed=%d\nfill at=0xF100 bytes=0xE00 seed=%d\n",
                seed, seed + 1, seed + 2, seed + 3);
  return std::string("size bytes=0x10000\n") + fills +
         "boot at=0x0 version=1 platform=QPLAT-S1 acronym=BMC primary=0x20 start=0x0 end=0x3FFF "
         "major=0x01 minor=0x15\n"
         "opcode at=0x4000 version=1 start=0x4000 end=0xDFFF run=0x4100 major=0x01 minor=" + op +
         " build=4712\n"
         "pia at=0xE000 variant=2 revision=0x02 instance=" + pia +
         " start=0xE000 end=0xEFFF platformid=" + platform + " group=0x0001\n"
         "efs at=0xF000 version=1 acronym=QVB primary=0x20 start=0xF000 end=0xFFFF major=0x02 "
         "minor=0x05\n";
}

inline std::vector<uint8_t> Build(const std::string& description) {
  return ImageBuilder::FromDescription(description).bytes();
}

// Writes the image as a hex record file (or binary) in the test's folder; returns its name.
inline std::string WriteImage(const std::string& name, const std::vector<uint8_t>& bytes,
                              bool binary = false) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  if (binary) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  } else {
    out << ImageBuilder::ToHex(bytes, {});
  }
  return name;
}

class RecordingCallback : public UpdateCallBackBase {
 public:
  void notify(int kind, const std::string& text, uint64_t current, uint64_t total) override {
    if (kind == kMessage) messages += text;
    if (kind == kProgress && total) progress.push_back(static_cast<int>(current * 100 / total));
  }
  std::string messages;
  std::vector<int> progress;
};

// A request as the front end builds it for the BMC: update only, primary, the given areas.
inline QuorlHexFile Request(const std::string& file, uint32_t areas,
                            QuorlFwController kind = QUORL_FW_BMC, uint8_t address = 0x20) {
  QuorlHexFile f;
  f.fileName = file;
  f.controller = kind;
  f.ipmbAddress = address;
  f.options = areas | kOptPrimary | kOptUpdateOnly | (kind == QUORL_FW_BMC ? uint32_t{kOptBinary} : 0u);
  f.transferSize = 128;  // KCS
  return f;
}

class UpdateFixture : public ::testing::Test {
 protected:
  // Runs the whole update; the code it fails with, 0 on success.
  uint16_t Run(QuorlHexFile file,
               Module::BMCConfig::PlatformFamily family = Module::BMCConfig::PlatformFamily::kClassic) {
    file.callback = &callback;
    Module::BMCConfig::BMCConfigModule module(0, rig.transport(), rig.clock());
    return CodeOf([&] {
      Module::Update::BMCUpdate update(module, family, rig.clock(), rig.disks());
      update.Update(file);
      acCycle = update.getACCycleFlag();
    });
  }
  // The requests of one netFn/cmd pair the controllers were sent ("08 01").
  size_t Count(const std::string& netFnCmd, uint8_t addr = 0x20) const {
    size_t n = 0;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02X %s", addr, netFnCmd.substr(0, 2).c_str());
    for (const std::string& p : rig.sent()) {
      if (p.rfind(prefix, 0) == 0 && p.substr(9, 2) == netFnCmd.substr(3, 2)) ++n;
    }
    return n;
  }

  TestSupport::SimRig rig;
  RecordingCallback callback;
  bool acCycle = false;
};

// The exchanges of one netFn/cmd at the BMC, in order, as the simulator saw them.
inline std::vector<BmcSim::TranscriptEntry> Sent(TestSupport::SimRig& rig, uint8_t netFn, uint8_t cmd) {
  std::vector<BmcSim::TranscriptEntry> out;
  for (const BmcSim::TranscriptEntry& e : rig.bmc().transcript().entries()) {
    if (e.addr == 0x20 && e.netFn == netFn && e.cmd == cmd) out.push_back(e);
  }
  return out;
}

struct RouteRun {
  uint16_t code = 0;
  bool acCycle = false;
  std::string messages;
};

// A whole update against rig on the platform family given, with a recording callback or none;
// the BMC's USB disk is looked for among disks (the rig's when none are given).
inline RouteRun RunUpdate(TestSupport::SimRig& rig, QuorlHexFile file, Module::BMCConfig::PlatformFamily family,
                          bool withCallback = true, Platform::BlockDevices* disks = nullptr) {
  RecordingCallback callback;
  file.callback = withCallback ? &callback : nullptr;
  Module::BMCConfig::BMCConfigModule module(0, rig.transport(), rig.clock());
  RouteRun run;
  run.code = CodeOf([&] {
    Module::Update::BMCUpdate update(module, family, rig.clock(), disks ? *disks : rig.disks());
    update.Update(file);
    run.acCycle = update.getACCycleFlag();
  });
  run.messages = callback.messages;
  return run;
}

// What the transport and the USB routes write to the debug log, for the length of its scope.
class DebugLogCapture {
 public:
  DebugLogCapture()
      : m_previous(Module::BMCConfig::SetTransportLogHook([this](const std::string& l) { lines.push_back(l); })) {}
  ~DebugLogCapture() { Module::BMCConfig::SetTransportLogHook(m_previous); }
  // Any line holds text ("" is always there).
  bool has(const std::string& text) const {
    if (text.empty()) return true;
    for (const std::string& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;

 private:
  Module::BMCConfig::TransportLogHook m_previous;
};

}  // namespace UpdateTest
