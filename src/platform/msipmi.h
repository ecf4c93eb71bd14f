#pragma once
// Host-side IPMI service set-up that must run before the driver library is loaded. Linux has no
// such service: the kernel driver or the socket link needs no preparation.
namespace Platform {

int MSIPMI_Initialize();

}  // namespace Platform
