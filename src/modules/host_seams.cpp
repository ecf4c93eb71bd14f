/*
 * Gathers the process's IPMI driver, the clock and this host's block devices, and hands over the
 * family reader uncalled so it runs only when asked.
 */
#include "modules/host_seams.h"

#include "modules/bmc/imb_driver.h"
#include "platform/block_devices.h"
#include "platform/clock.h"

namespace Module {

HostSeams ThisHost() {
  return HostSeams{BMCConfig::ImbDriver::Process(), Platform::GetClock(), Platform::HostBlockDevices(),
                   BMCConfig::CurrentPlatformFamily};
}

}  // namespace Module
