#pragma once
// The BMC's USB interface for the blocks of a classic or signed-image update: asked for at once,
// then after the wait the BMC may need to bring it up, then with three retries; KCS when it
// never comes.
#include "modules/bmc/update/quorl_bmc_fw_controller.h"

namespace Module::Update {

// Tries the USB interface with its retries: the controller then programs 32 KiB blocks on it,
// or stays on KCS with the fallback mark set.
void ChooseUsbInterface(QuorlBMCFWController_NS::QuorlBMCFWController& c);
// The same, announced, when the kind has the interface and the run is not kept on KCS.
void TakeUsbInterfaceIfAny(QuorlBMCFWController_NS::QuorlBMCFWController& c);

}  // namespace Module::Update
