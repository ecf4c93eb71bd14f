#pragma once
// The engine's hook points, in one place: which module answers which root (the file module for
// FILE, the BMC configuration module for BMC, the controller DIB queries for
// "/BMC/CONTROLLER[..]/INFO"), and the update procedure an SDK::System is built with. The program
// calls RegisterModules once at start; tests that go through the director do too. The shell's
// side of an update, the update front end, is reached through the update routes of its interface
// layer (src/shell/interface_layer.cpp), which sit above the engine.
#include "core/system.h"

namespace Platform {
class BlockDevices;
}

namespace Module {

void RegisterModules();

// The update procedure SDK::System::Update runs: a BMC configuration module of its own and a
// BMCUpdate on it, for the platform family of this host; the BMC's USB disk is looked for among
// disks.
SDK::System::UpdateRunner BmcUpdateRunner(Platform::BlockDevices& disks);

}  // namespace Module
