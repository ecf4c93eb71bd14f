#pragma once
// What the engine's modules and the firmware update reach the machine through: the IPMI
// transport, the clock every wait goes through, the block devices the BMC's USB disk is looked
// for among, and the board's platform family. Each program's main builds it once from the host's
// own objects (ThisHost); tests build it over the virtual BMC, a fake clock and stand-in disks.
// The objects must outlive every module and update built over them.
#include <functional>

#include "modules/bmc/platform_family.h"

namespace Module::BMCConfig {
class IpmiTransport;
}
namespace Platform {
class BlockDevices;
class Clock;
}  // namespace Platform

namespace Module {

struct HostSeams {
  BMCConfig::IpmiTransport& transport;
  Platform::Clock& clock;
  Platform::BlockDevices& disks;
  // Asked when a BMC module or an update is built, never for a run that reaches no BMC (a file
  // inventory): reading the board's identity is not free.
  std::function<BMCConfig::PlatformFamily()> family;
};

// The driver library, the real clock, this host's block devices and the family read from its
// firmware tables (or the BEXMOND_PLATFORM_FAMILY setting).
HostSeams ThisHost();

}  // namespace Module
