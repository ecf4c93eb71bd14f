#pragma once
// The engine's hook points, in one place: which module answers which root (the file module for
// FILE, the BMC configuration module for BMC, the controller DIB queries for
// "/BMC/CONTROLLER[..]/INFO"), and the update procedure an SDK::System is built with. The program
// calls RegisterModules once at start with the host's seams; tests that go through the director
// do it with the virtual BMC's. The shell's side of an update, the update front end, is reached
// through the update routes of its interface layer (src/shell/interface_layer.cpp), which sit
// above the engine.
#include "core/system.h"
#include "modules/host_seams.h"

namespace Module {

// The modules the director builds reach the BMC through seams.transport, wait on seams.clock and
// give satellite controllers the attempts of seams.family.
void RegisterModules(const HostSeams& seams);

// The update procedure SDK::System::Update runs: a BMC configuration module of its own and a
// BMCUpdate on it, over seams, for the platform family seams give when the update runs.
SDK::System::UpdateRunner BmcUpdateRunner(const HostSeams& seams);

}  // namespace Module
