#pragma once
// The engine's hook points, registered in one place: which module answers which root (the file
// module for FILE, the BMC configuration module for BMC, the controller DIB queries for
// "/BMC/CONTROLLER[..]/INFO"), the update procedure SDK::System::Update runs, and the routes the
// update takes by platform family. The program calls it once at start; tests that go through the
// director do too. The shell's side of an update, the update front end, is reached through the
// update routes of its interface layer (src/shell/interface_layer.cpp), which sit above the engine.
namespace Module {
void RegisterModules();
}
