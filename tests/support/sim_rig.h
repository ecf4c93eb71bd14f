#pragma once
// The virtual BMC in the test's own process as the program's IPMI transport, on a fake clock:
// every query, sender and programming call of the program reaches its controllers, and the test
// reads back what was sent (the simulator's transcript) and what the flash holds. While a rig
// lives, the director's modules are registered over its seams, as main registers the host's.
#include <cstdint>
#include <string>
#include <vector>

#include "core/x_director.h"
#include "in_process_transport.h"
#include "modules/bmc/ipmi_transport.h"
#include "modules/host_seams.h"
#include "platform/block_devices.h"
#include "platform/clock.h"
#include "sim_bmc.h"

namespace TestSupport {

// samples/bmc_sample.bin: a BMC flash with boot block 01.15, op code 01.15, PIA 02.07.
std::vector<uint8_t> SampleFlash();

class SimRig {
 public:
  // The BMC at 20h holds flash (the sample by default).
  explicit SimRig(BmcSim::SimConfig config = {}, std::vector<uint8_t> bmcFlash = SampleFlash());
  ~SimRig();
  SimRig(const SimRig&) = delete;
  SimRig& operator=(const SimRig&) = delete;

  BmcSim::SimBmc& bmc() { return m_bmc; }
  BmcSim::InProcessTransport& transport() { return m_transport; }
  Platform::FakeClock& clock() { return m_clock; }

  // What the program's modules and update run over here: the rig's transport, clock, disks and
  // platform family.
  Module::HostSeams seams();
  // The board the seams say the program runs on (by default one of the classic family).
  void useFamily(Module::BMCConfig::PlatformFamily family) { m_family = family; }
  // The update looks for the BMC's USB disk among disks (by default among none) in the seams
  // given from now on; disks must outlive the rig's use of them.
  void useDisks(Platform::BlockDevices& disks) { m_disks = &disks; }
  Platform::BlockDevices& disks() { return *m_disks; }

  // A controller behind the BMC (C0h, C2h, 22h, 2Ch); blank flash when none is given.
  void add(uint8_t addr, std::vector<uint8_t> flash = {});
  // One fault rule in the simulator's language ("at 3 noanswer", "nth 1 06 01 @C0 cc C1").
  void fault(const std::string& rule);

  // What the controllers were sent, as raw packet texts ("20 08 00 02 10 00 03", upper case),
  // from the first exchange on or from exchange number from (1-based).
  std::vector<std::string> sent(size_t from = 1) const;
  std::string lastSent() const;
  size_t exchanges() const;
  std::vector<uint8_t> flash(uint8_t addr) const { return m_bmc.view(addr).flash; }
  bool inTransferMode(uint8_t addr) const { return m_bmc.view(addr).transfer; }

 private:
  // Lists no device.
  class NoDisks : public Platform::BlockDevices {
   public:
    std::vector<std::string> List(const std::string&) override { return {}; }
    bool ReadStart(const std::string&, size_t, std::vector<uint8_t>&, std::string& why) override;
    std::string MountPoint(const std::string&) override { return {}; }
    bool Mount(const std::string&, const std::string&, std::string& why) override;
    bool Unmount(const std::string&, std::string& why) override;
  };

  Platform::FakeClock m_clock;
  // The clock of the waits that are not the update's (the template interpreter's, the director's).
  Platform::ScopedClock m_scopedClock{m_clock};
  BmcSim::SimBmc m_bmc;
  BmcSim::InProcessTransport m_transport{m_bmc};
  NoDisks m_noDisks;
  Platform::BlockDevices* m_disks = &m_noDisks;
  Module::BMCConfig::PlatformFamily m_family = Module::BMCConfig::PlatformFamily::kClassic;
  // The director's modules before the rig's, put back when it ends.
  SDK::ModuleFactories m_previous;
};

}  // namespace TestSupport
