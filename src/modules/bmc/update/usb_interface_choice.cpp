#include "modules/bmc/update/usb_interface_choice.h"

#include "modules/bmc/bmc_config_module.h"
#include "modules/bmc/transport_log.h"
#include "platform/clock.h"

namespace Module::Update {

// The lines of the interface choice go where the transport's own do: the debug log.
void ChooseUsbInterface(QuorlBMCFWController_NS::QuorlBMCFWController& c) {
  auto select = [&c] { return c.module().SelectIPMIInterface(BMCConfig::kInterfaceUsb); };
  auto useUsb = [&c] {
    c.show("Using USB Interface...\n");
    c.useUsbInterface();
  };
  auto usbLog = [](const std::string& line) { BMCConfig::TransportLog(line); };
  // Asked at once: the BMC usually has the interface up already. Only when it has not is it given
  // the time it may need to bring it up, and the retries after that.
  if (select()) {
    useUsb();
    usbLog("Found USB Interface in first try");
    return;
  }
  c.clock().SleepMs(10000);
  if (select()) {
    useUsb();
    usbLog("Found USB Interface in first try");
    return;
  }
  usbLog("Could not find USB Interface, will retry 3 times again");
  for (int retry = 0; retry < 3; ++retry) {
    usbLog("Retry Count is " + std::to_string(retry) + " ");
    c.clock().SleepMs(3000);
    usbLog("Lets Sleep for 3 Seconds");
    if (select()) {
      useUsb();
      usbLog("Found USB Interface while retrying.");
      return;
    }
  }
  usbLog("Could not find USB Interface even after 3 retries .. Lets give up now and use KCS");
  c.markUsbFallback();
  c.module().SelectIPMIInterface(BMCConfig::kInterfaceKcs);
  c.show("Could not Initialize USB Interface using KCS Interface...\n");
}

void TakeUsbInterfaceIfAny(QuorlBMCFWController_NS::QuorlBMCFWController& c) {
  if (!c.kindRow().usbInterface || c.plan().kcsOnly()) return;
  c.show("Querying USB Interface ...\n");
  ChooseUsbInterface(c);
}

}  // namespace Module::Update
