#pragma once
// Tells the director which module answers which root, and SDK::System which update procedure
// runs. The program calls it once at start; tests that go through the director do too.
namespace Module {
void RegisterModules();
}
